#pragma once
// What a server says is repeated in lines an administrator reads (standard error, the run log,
// the status file, the journal, the window), and a server may echo what it was sent: a password
// or a token must not reach any of them in any form it took on the wire. A secret is masked as
// typed, as IMAP quotes it (backslash before '"' and '\'), and in base64 (a SASL response
// echoed); responses sent whole (a SASL exchange's base64 line) are masked as sent.
#include <QString>
#include <QStringList>

// The forms of secret that can come back from a server, longest first.
QStringList secretForms(const QString& secret);

// text with every form of every secret replaced by "****".
QString maskSecrets(QString text, const QStringList& secrets);
