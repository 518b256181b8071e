// velarin-scripted-pop3 FILE: plays the conversation written in FILE (the transcript format of
// tests/support/ScriptedPop3Server.h) to one client on a free loopback port. Prints PORT=<port>
// as soon as it listens, then waits for the conversation to end and prints what departed from it.
#include <QFile>
#include <cstdio>

#include "tests/support/ScriptedPop3Server.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velarin-scripted-pop3 TRANSCRIPT_FILE\n");
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  ScriptedPop3Server server(QString::fromUtf8(file.readAll()));
  std::printf("PORT=%u\n", static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  const QStringList departures = server.finish();
  for (const QString& departure : departures) std::fprintf(stderr, "%s\n", qPrintable(departure));
  return departures.isEmpty() ? 0 : 1;
}
