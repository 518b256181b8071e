#pragma once
// The scripted server speaking POP3: the pieces of POP3 conversations that tests put together
// (see ScriptedServer for the transcript's steps).
#include "tests/support/ScriptedServer.h"

class ScriptedPop3Server : public ScriptedServer {
 public:
  using ScriptedServer::ScriptedServer;

  // Transcript pieces of the conversations that the client holds.
  // Greeting, CAPA (answered with a capability list) and USER/PASS accepted.
  // Further capability lines (such as "PIPELINING") go into the CAPA answer.
  static QString logIn(const QString& user, const QString& password,
                       const QStringList& capabilities = {});
  // LIST, sent once before the first retrieval, for messages of the given sizes.
  static QString listing(const QList<int>& sizes);
  // A positive RETR reply carrying the message's bytes exactly (dot-stuffed at the start of
  // every CR LF line, terminated by "."; a message without a final CR LF gets one).
  static QString retrieval(int number, const QByteArray& message);
};
