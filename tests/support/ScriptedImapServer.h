#pragma once
// The scripted server speaking IMAP: the pieces of IMAP conversations that tests put together
// (see ScriptedServer for the transcript's steps). The client's tags are its own counter, "1"
// for its first command.
#include <QList>
#include <utility>

#include "tests/support/ScriptedServer.h"

class ScriptedImapServer : public ScriptedServer {
 public:
  using ScriptedServer::ScriptedServer;

  // Greeting, CAPABILITY, LOGIN accepted, CAPABILITY again (answered with `capabilities`), the
  // delimiter asked with LIST "" "" ("/"), and the folder opened (SELECT or EXAMINE INBOX) with
  // `exists` messages: tags 1 to 5. user and password must be atoms (letters, digits, "-").
  static QString logIn(const QString& user, const QString& password, const QString& capabilities,
                       int exists, const QString& open = QStringLiteral("SELECT"));
  // The same with the hierarchy delimiter given, and, when `namespaces` is given, NAMESPACE asked
  // (tag 5) and answered with it ("((\"INBOX.\" \".\")) NIL NIL"): then the folder is opened
  // with tag 6. The capabilities must list NAMESPACE for a client to ask.
  struct Server {
    QString capabilities;
    int exists = 0;
    QString open = QStringLiteral("SELECT");
    QString delimiter = QStringLiteral("/");
    QString namespaces;
  };
  static QString logIn(const QString& user, const QString& password, const Server& server);
  // LIST "" "name" answered with that folder (delimiter "/"): the target folder found at once.
  static QString folderFound(int tag, const QString& name);
  // UID FETCH 1:* (UID RFC822.SIZE) answered for messages of the given UIDs and sizes.
  static QString listing(int tag, const QList<std::pair<qint64, qint64>>& messages);
  // UID FETCH uid (UID BODY.PEEK[]) answered with the message's bytes as one literal.
  static QString fetch(int tag, qint64 uid, const QByteArray& message);
};
