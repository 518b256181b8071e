/*
 * Reads the login from the environment at each call; a variable set but empty counts as unset.
 */
#include "db/Credentials.h"

#include <QtGlobal>

QString defaultDatabaseUser() {
  const QString user = qEnvironmentVariable("ISC_USER");
  return user.isEmpty() ? QStringLiteral("SYSDBA") : user;
}

QString defaultDatabasePassword() {
  const QString password = qEnvironmentVariable("ISC_PASSWORD");
  return password.isEmpty() ? QStringLiteral("masterkey") : password;
}
