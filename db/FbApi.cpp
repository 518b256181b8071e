/*
 * Fetches the Firebird client's shared interfaces and turns its failures into EIBError. master()
 * comes first, since util() and provider() get theirs from it; each is obtained once and kept in a
 * static. fb::call passes a caught FbException to raise(), which takes the codes from the status
 * vector and the text from formatStatus().
 */
#include "db/FbApi.h"

#include <ibase.h>

#include <QFile>
#include <QStringList>

#include "platform/CodePage.h"

namespace fb {

Firebird::IMaster* master() {
  static Firebird::IMaster* instance = Firebird::fb_get_master_interface();
  return instance;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* instance = master()->getUtilInterface();
  return instance;
}

Firebird::IProvider* provider() {
  // One dispatcher for the whole process; the client library keeps it until exit.
  static Firebird::IProvider* instance = master()->getDispatcher();
  return instance;
}

QString formatStatus(const Firebird::IStatus* status) {
  char buffer[4096];
  util()->formatStatus(buffer, sizeof buffer, const_cast<Firebird::IStatus*>(status));
  // The server writes data values into its messages in the connection's character set NONE.
  return fromAnsi(QByteArrayView(buffer, static_cast<qsizetype>(qstrlen(buffer)))).trimmed();
}

QString oneLine(const QString& message) {
  QStringList lines = message.split(u'\n', Qt::SkipEmptyParts);
  for (QString& line : lines) {
    line = line.trimmed();
    if (line.startsWith(u'-')) line = line.mid(1).trimmed();
  }
  return lines.join(QStringLiteral(" - "));
}

void raise(const Firebird::FbException& error) {
  const Firebird::IStatus* status = error.getStatus();
  const intptr_t* vector = const_cast<Firebird::IStatus*>(status)->getErrors();
  const int sqlCode = static_cast<int>(isc_sqlcode(reinterpret_cast<const ISC_STATUS*>(vector)));
  // The vector is a run of tagged entries: its second element is an error code only when the first
  // is isc_arg_gds, otherwise the code stays 0.
  const long gdsCode = vector && vector[0] == isc_arg_gds ? static_cast<long>(vector[1]) : 0;
  throw EIBError(formatStatus(status), sqlCode, gdsCode);
}

QByteArray connectionString(const QString& name) {
  return QFile::encodeName(name);
}

bool isLocalPath(const QString& name) {
  const qsizetype colon = name.indexOf(':');
  // "C:\a.fdb" has its colon at index 1 after a letter, so it is a drive; "srv:/a.fdb" has it at
  // 3, so it names a server.
  return colon < 0 || (colon == 1 && name.size() > 2 && name[0].isLetter());
}

}  // namespace fb
