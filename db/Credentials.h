#pragma once
// Default administrator credentials of the database server: ISC_USER and ISC_PASSWORD from
// the environment (Firebird's own convention), else SYSDBA and masterkey. Never log them.
#include <QString>

QString defaultDatabaseUser();
QString defaultDatabasePassword();
