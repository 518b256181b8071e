// A mailbox whose mail stays on the server: with MessaggiGiaVisti=salta a run retrieves only what
// no earlier run saw, and whatever happens to that memory, nothing is imported twice or skipped.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;

class KeptMailbox : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    scenario->addBaseFolder(1, dir.path());
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    settings.nonCancellareMessaggi = "0";  // the office reads the mailbox too: mail stays
    settings.parametri = {{"MessaggiGiaVisti", "salta"}};
  }

  RunResult run() {
    scenario->applySettings(settings);
    RunResult result = scenario->run();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode) << result.standardError.toStdString();
    return result;
  }

  QStringList contacts() const { return scenario->rows("SELECT CODICE FROM CONTATT ORDER BY 1"); }
  QStringList stateFiles(const QString& pattern = "visti-*.json") const {
    return QDir(scenario->binFolder() + "stato").entryList({pattern}, QDir::Files);
  }

  TempDir dir;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

TEST_F(KeptMailbox, ASecondRunRetrievesOnlyTheNewMessages) {
  DovecotServer dovecot;
  dovecot.addUser("mario", "segreta");
  settings.porta = QString::number(dovecot.port());
  dovecot.deliver("mario", sampleMessage("utf8-base64-subject.eml"));
  dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
  run();
  ASSERT_EQ(contacts(), (QStringList{"1001", "1002"}));
  const qsizetype before = dovecot.commandsAfterLogIn("mario").size();

  dovecot.deliver("mario", sampleMessage("cp1252-euro.eml"));
  const RunResult second = run();
  QStringList retrievals;
  for (const QString& command : dovecot.commandsAfterLogIn("mario").mid(before))
    if (command.startsWith("RETR")) retrievals << command;
  EXPECT_EQ(retrievals, QStringList{"RETR 3"});
  EXPECT_EQ(contacts(), (QStringList{"1001", "1002", "1003"}));
  EXPECT_FALSE(second.standardError.contains("Trovato contatto già creato"));
  EXPECT_EQ(dovecot.messages("mario").size(), 3);
}

// The memory gone or damaged (also: a crash after a message's last commit, before it was
// written): every message is retrieved again and the duplicate test reports the old ones.
TEST_F(KeptMailbox, ALostOrDamagedMemoryGivesTheSameRowsAsNone) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "lost");
    TempDir root;
    scenario = std::make_unique<ImportScenario>(root.path());
    scenario->addBaseFolder(1, root.path());
    DovecotServer dovecot;
    dovecot.addUser("mario", "segreta");
    settings.porta = QString::number(dovecot.port());
    dovecot.deliver("mario", sampleMessage("utf8-base64-subject.eml"));
    dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
    run();
    ASSERT_EQ(stateFiles().size(), 1);
    const QString file = scenario->binFolder() + "stato/" + stateFiles().first();
    if (damaged) {
      QFile state(file);
      ASSERT_TRUE(state.open(QIODevice::WriteOnly | QIODevice::Truncate));
      state.write("{\"validita\": \"\", \"uid\": [\"00000001");
    } else {
      ASSERT_TRUE(QFile::remove(file));
    }
    dovecot.deliver("mario", sampleMessage("cp1252-euro.eml"));
    const RunResult second = run();
    EXPECT_EQ(second.standardError.count("Trovato contatto già creato"), 2)
        << qPrintable(second.standardError);
    EXPECT_EQ(second.standardError.contains("danneggiato"), damaged);
    EXPECT_EQ(contacts().size(), 3);
    EXPECT_EQ(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC").size(), 3);
    EXPECT_EQ(scenario->emlFiles().size(), 3);
  }
}

// The conversation of a kept mailbox of one session: log-in, STAT, LIST, UIDL (or its refusal).
QString session(const QList<QByteArray>& messages, const QStringList& uids,
                const QList<int>& retrieved) {
  QList<int> sizes;
  for (const QByteArray& message : messages) sizes << int(message.size());
  QString text = ScriptedPop3Server::logIn("mario", "segreta") +
                 QStringLiteral("C: STAT\nS: +OK %1 0\n").arg(messages.size()) +
                 ScriptedPop3Server::listing(sizes) + QStringLiteral("C: UIDL\n");
  if (uids.isEmpty()) {
    text += QStringLiteral("S: -ERR unknown command\n");
  } else {
    text += QStringLiteral("S: +OK\n");
    for (qsizetype i = 0; i < uids.size(); ++i)
      text += QStringLiteral("S: %1 %2\n").arg(i + 1).arg(uids[i]);
    text += QStringLiteral("S: .\n");
  }
  for (int n : retrieved) text += ScriptedPop3Server::retrieval(n, messages[n - 1]);
  return text + QStringLiteral("C: QUIT\nS: +OK bye\n");
}

TEST_F(KeptMailbox, AServerWithoutUidlHasEveryMessageRetrievedWithOneLine) {
  const QList<QByteArray> messages = {sampleMessage("utf8-base64-subject.eml"),
                                      sampleMessage("dot-lines.eml")};
  ScriptedPop3Server server({session(messages, {}, {1, 2}), session(messages, {}, {1, 2})});
  settings.porta = QString::number(server.port());
  run();
  const RunResult second = run();
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_EQ(second.standardError.count("non dà ai messaggi un identificativo (UIDL)"), 1)
      << qPrintable(second.standardError);
  EXPECT_EQ(second.standardError.count("Trovato contatto già creato"), 2);
  EXPECT_EQ(contacts(), (QStringList{"1001", "1002"}));
}

// A name the server gave a message that is gone, and gives a new one later: the new message is
// retrieved and imported.
TEST_F(KeptMailbox, ANameReusedAfterItsMessageWasDeletedIsImported) {
  const QByteArray first = sampleMessage("utf8-base64-subject.eml");
  const QByteArray other = sampleMessage("dot-lines.eml");
  const QByteArray reused = sampleMessage("cp1252-euro.eml");
  ScriptedPop3Server server({session({first}, {"uid-A"}, {1}),
                             // uid-A is gone: it is forgotten at the end of this session.
                             session({other}, {"uid-B"}, {1}),
                             session({other, reused}, {"uid-B", "uid-A"}, {2})});
  settings.porta = QString::number(server.port());
  run();
  run();
  const RunResult third = run();
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_EQ(contacts(), (QStringList{"1001", "1002", "1003"}));
  EXPECT_FALSE(third.standardError.contains("Trovato contatto già creato"));
}

// Between two runs the message under a name is deleted (by the office's mail program) and the
// server gives its name to a new message of another size: the new one is retrieved and imported.
TEST_F(KeptMailbox, ANameReusedBetweenTwoRunsWithAnotherSizeIsImported) {
  const QByteArray first = sampleMessage("utf8-base64-subject.eml");
  const QByteArray reused = sampleMessage("cp1252-euro.eml");
  ASSERT_NE(first.size(), reused.size());
  ScriptedPop3Server server({session({first}, {"uid-A"}, {1}), session({reused}, {"uid-A"}, {1})});
  settings.porta = QString::number(server.port());
  run();
  const RunResult second = run();
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_EQ(contacts(), (QStringList{"1001", "1002"}));
  EXPECT_FALSE(second.standardError.contains("Trovato contatto già creato"));
}

// A run that stops half-way (here the connection is lost at the third message) has written no
// memory file, only a line a message in the journal; the next run knows those messages from it,
// retrieves only the third, and writes the file at its end.
TEST_F(KeptMailbox, ARunThatStoppedHalfWayLeavesWhatItSawInTheJournal) {
  const QList<QByteArray> messages = {sampleMessage("utf8-base64-subject.eml"),
                                      sampleMessage("dot-lines.eml"),
                                      sampleMessage("cp1252-euro.eml")};
  const QStringList uids = {"uid-A", "uid-B", "uid-C"};
  QString stopped = session(messages, uids, {1, 2});
  stopped.chop(QStringLiteral("C: QUIT\nS: +OK bye\n").size());
  stopped += QStringLiteral("C: RETR 3\nS.\n");
  ScriptedPop3Server server({stopped, session(messages, uids, {3})});
  settings.porta = QString::number(server.port());
  run();
  ASSERT_EQ(contacts(), (QStringList{"1001", "1002"}));
  EXPECT_TRUE(stateFiles().isEmpty());
  EXPECT_EQ(stateFiles("visti-*.jsonl").size(), 1);

  const RunResult rerun = run();
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_EQ(contacts(), (QStringList{"1001", "1002", "1003"}));
  EXPECT_FALSE(rerun.standardError.contains("Trovato contatto già creato"))
      << qPrintable(rerun.standardError);
  EXPECT_EQ(stateFiles().size(), 1);
  EXPECT_TRUE(stateFiles("visti-*.jsonl").isEmpty());
}

// Without the memory (the default), every run retrieves and reports each kept message, and a
// duplicate's line on standard error carries the beginning of its body only.
TEST_F(KeptMailbox, ReloadingReportsEachDuplicateWithTheBeginningOfItsBody) {
  settings.parametri.clear();
  DovecotServer dovecot;
  dovecot.addUser("mario", "segreta");
  settings.porta = QString::number(dovecot.port());
  QByteArray large =
      "From: cliente@example.it\r\nSubject: Corpo lungo\r\n"
      "Date: Mon, 15 Jan 2024 10:00:00 +0100\r\n\r\n";
  while (large.size() < 20000) large += "una riga del corpo che si ripete\r\n";
  dovecot.deliver("mario", large);
  run();
  const RunResult second = run();
  const QString line =
      second.standardError.split('\n').filter("Trovato contatto già creato").value(0);
  EXPECT_TRUE(line.contains("Corpo lungo una riga del corpo")) << qPrintable(line);
  EXPECT_LT(line.size(), 400) << qPrintable(line);
  EXPECT_TRUE(stateFiles().isEmpty());
  EXPECT_EQ(contacts(), QStringList{"1001"});
}

}  // namespace
