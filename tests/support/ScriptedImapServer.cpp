/*
 * Builds transcript text for IMAP exchanges: "C:" lines are what the client must send, "S" lines
 * what it gets back. The pieces are joined in the order of the client's commands, and the tag
 * passed to each must continue the client's count: after a login without NAMESPACE, which ends at
 * tag 5, the next piece takes 6.
 */
#include "tests/support/ScriptedImapServer.h"

QString ScriptedImapServer::logIn(const QString& user, const QString& password,
                                  const QString& capabilities, int exists, const QString& open) {
  return logIn(user, password, Server{capabilities, exists, open, QStringLiteral("/"), QString()});
}

QString ScriptedImapServer::logIn(const QString& user, const QString& password,
                                  const Server& server) {
  // The four-string arg fills the places in one pass, so a "%1" inside a value is not taken for a
  // place.
  QString text = QStringLiteral(
                     "S: * OK scripted IMAP server ready\n"
                     "C: 1 CAPABILITY\n"
                     "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN\n"
                     "S: 1 OK done\n"
                     "C: 2 LOGIN %1 %2\n"
                     "S: 2 OK Logged in\n"
                     "C: 3 CAPABILITY\n"
                     "S: * CAPABILITY %3\n"
                     "S: 3 OK done\n"
                     "C: 4 LIST \"\" \"\"\n"
                     "S: * LIST (\\Noselect) \"%4\" \"\"\n"
                     "S: 4 OK done\n")
                     .arg(user, password, server.capabilities, server.delimiter);
  // Tags 1 to 4 are used above; a NAMESPACE exchange takes 5 and moves the open command to 6.
  int tag = 5;
  if (!server.namespaces.isEmpty()) {
    text +=
        QStringLiteral("C: 5 NAMESPACE\nS: * NAMESPACE %1\nS: 5 OK done\n").arg(server.namespaces);
    tag = 6;
  }
  return text + QStringLiteral(
                    "C: %1 %2 INBOX\n"
                    "S: * %3 EXISTS\n"
                    "S: * OK [UIDVALIDITY 1] UIDs valid\n"
                    "S: %1 OK [READ-WRITE] done\n")
                    .arg(tag)
                    .arg(server.open)
                    .arg(server.exists);
}

QString ScriptedImapServer::folderFound(int tag, const QString& name) {
  return QStringLiteral("C: %1 LIST \"\" \"%2\"\nS: * LIST () \"/\" %2\nS: %1 OK done\n")
      .arg(tag)
      .arg(name);
}

QString ScriptedImapServer::listing(int tag, const QList<std::pair<qint64, qint64>>& messages) {
  QString text = QStringLiteral("C: %1 UID FETCH 1:* (UID RFC822.SIZE)\n").arg(tag);
  // Sequence numbers are positions from 1, independent of the UIDs; an empty list leaves just the
  // OK line.
  for (qsizetype i = 0; i < messages.size(); ++i)
    text += QStringLiteral("S: * %1 FETCH (UID %2 RFC822.SIZE %3)\n")
                .arg(i + 1)
                .arg(messages[i].first)
                .arg(messages[i].second);
  return text + QStringLiteral("S: %1 OK done\n").arg(tag);
}

QString ScriptedImapServer::fetch(int tag, qint64 uid, const QByteArray& message) {
  // The literal's length counts raw bytes, not their escaped form: "a" CR LF announces {3}. S%
  // adds no line end, so ")" follows the literal directly. The message is filled in last, so that
  // a "%1" inside it stays as it is.
  return QStringLiteral(
             "C: %1 UID FETCH %2 (UID BODY.PEEK[])\n"
             "S: * 1 FETCH (UID %2 BODY[] {%3}\n"
             "S% %4)\\r\\n\n"
             "S: %1 OK done\n")
      .arg(tag)
      .arg(uid)
      .arg(message.size())
      .arg(escaped(message));
}
