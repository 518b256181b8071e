/*
 * Builds transcript text for POP3 exchanges, to be joined in the order in which the client sends
 * its commands.
 */
#include "tests/support/ScriptedPop3Server.h"

QString ScriptedPop3Server::logIn(const QString& user, const QString& password,
                                  const QStringList& capabilities) {
  QString extra;
  for (const QString& capability : capabilities) extra += QStringLiteral("S: %1\n").arg(capability);
  return QStringLiteral(
             "S: +OK scripted server ready\n"
             "C: CAPA\n"
             "S: +OK Capability list follows\n"
             "S: TOP\n"
             "S: UIDL\n"
             "S: USER\n"
             "%3"
             "S: .\n"
             "C: USER %1\n"
             "S: +OK\n"
             "C: PASS %2\n"
             "S: +OK Logged in.\n")
      .arg(user, password, extra);
}

QString ScriptedPop3Server::listing(const QList<int>& sizes) {
  QString text = QStringLiteral("C: LIST\nS: +OK %1 messages\n").arg(sizes.size());
  for (qsizetype i = 0; i < sizes.size(); ++i)
    text += QStringLiteral("S: %1 %2\n").arg(i + 1).arg(sizes[i]);
  return text + QStringLiteral("S: .\n");
}

QString ScriptedPop3Server::retrieval(int number, const QByteArray& message) {
  QByteArray wire = message;
  if (!wire.isEmpty() && !wire.endsWith("\r\n")) wire += "\r\n";
  // The first line has no CR LF before it, so its dot is doubled separately: ".a" CR LF ".b" CR LF
  // becomes "..a" CR LF "..b" CR LF.
  if (wire.startsWith('.')) wire.prepend('.');
  wire.replace("\r\n.", "\r\n..");
  // The octet count is the message's size before dots are doubled or a line end is added. The wire
  // text is empty or ends in CR LF, so the closing dot starts a line.
  return QStringLiteral("C: RETR %1\nS: +OK %2 octets\nS% %3.\\r\\n\n")
      .arg(number)
      .arg(message.size())
      .arg(escaped(wire));
}
