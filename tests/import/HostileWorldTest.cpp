// What a lying server, a planted file, a failing disk or someone on the network can do to a run,
// against the real executable: the run ends with a line, and no message is lost or imported twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/Sincro.h"
#include "params/OrbIni22.h"
#include "platform/RunLock.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/ManInTheMiddle.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;

const QStringList kSamples = {"utf8-base64-subject.eml", "dot-lines.eml", "cp1252-euro.eml"};

class HostileWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    scenario->addBaseFolder(1, dir.path());
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
  }

  RunResult run(const QStringList& arguments = {}) {
    scenario->applySettings(settings);
    RunResult result = scenario->run(arguments);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode) << result.standardError.toStdString();
    return result;
  }

  QStringList imported() const { return scenario->rows("SELECT CODICE FROM CONTATT ORDER BY 1"); }

  TempDir dir;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

// A server that claims more messages than it lists: the run takes those listed, once each, says
// so in one line and ends, with or without pipelining.
class LyingServer : public HostileWorld, public testing::WithParamInterface<bool> {};

TEST_P(LyingServer, GetsOnlyItsListedMessagesImported) {
  const bool pipelining = GetParam();
  {
    QList<QByteArray> messages;
    QList<int> sizes;
    for (const QString& sample : kSamples) {
      messages << sampleMessage(sample);
      sizes << int(messages.last().size());
    }
    const auto reply = [&](int n) {  // the server's side of a retrieval
      return ScriptedPop3Server::retrieval(n, messages[n - 1]).section(QLatin1Char('\n'), 1);
    };
    QString transcript =
        ScriptedPop3Server::logIn("mario", "segreta",
                                  pipelining ? QStringList{"PIPELINING"} : QStringList{}) +
        QStringLiteral("C: STAT\nS: +OK 2147483647 0\n") + ScriptedPop3Server::listing(sizes);
    if (pipelining)
      transcript += ScriptedPop3Server::retrieval(1, messages[0]) +
                    QStringLiteral("C: RETR 2\nC: RETR 3\n") + reply(2) + reply(3) +
                    QStringLiteral("C: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\nC: DELE 3\nS: +OK\n");
    else
      for (int n = 1; n <= 3; ++n)
        transcript += ScriptedPop3Server::retrieval(n, messages[n - 1]) +
                      QStringLiteral("C: DELE %1\nS: +OK\n").arg(n);
    transcript += QStringLiteral("C: QUIT\nS: +OK bye\n");
    ScriptedPop3Server server(transcript);
    settings.porta = QString::number(server.port());
    const RunResult result = run();
    EXPECT_EQ(server.finish(), QStringList());
    EXPECT_EQ(imported(), (QStringList{"1001", "1002", "1003"}));
    EXPECT_EQ(result.standardError.count("dichiara 2147483647 messaggi ma ne elenca 3"), 1)
        << result.standardError.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(HostileWorld, LyingServer, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Pipelining" : "OneCommandAtATime");
                         });

// Whatever another account puts at the run lock's name stops the run at once with a line naming
// it, and is left as it was; the mailbox is not contacted.
TEST_F(HostileWorld, ALockFilePlantedByAnotherAccountStopsTheRunUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting another account's file needs root";
  struct Plant {
    const char* what;
    void (*plant)(const QByteArray& path);
  };
  const Plant plants[] = {
      {"a FIFO", [](const QByteArray& path) { ::mkfifo(path.constData(), 0666); }},
      {"a symbolic link",
       [](const QByteArray& path) { (void)!::symlink("/etc/passwd", path.constData()); }},
      {"another account's file", [](const QByteArray& path) {
         QFile(QFile::decodeName(path)).open(QIODevice::WriteOnly);
         (void)!::chown(path.constData(), 65534, 65534);
       }}};
  ScriptedPop3Server server(QStringList{});  // must see no connection
  settings.porta = QString::number(server.port());
  scenario->applySettings(settings);
  TOrbIni22 parametri(nullptr, scenario->binFolder(), "ParametriVelarin.ini");
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    QTemporaryDir runtime;
    ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 01777), 0);
    EnvironmentScope environment;
    environment.set("RUNTIME_DIRECTORY", runtime.path().toUtf8());
    const QString path = TRunLock::filePath(chiaveEsecuzione(parametri));
    const QByteArray encoded = QFile::encodeName(path);
    plant.plant(encoded);
    struct stat before {};
    ASSERT_EQ(::lstat(encoded.constData(), &before), 0);

    const RunResult result = run();
    EXPECT_TRUE(result.standardError.contains("Importazione non avviata"))
        << qPrintable(result.standardError);
    EXPECT_TRUE(result.standardError.contains(path)) << qPrintable(result.standardError);
    struct stat after {};
    ASSERT_EQ(::lstat(encoded.constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(imported().isEmpty());
}

// The contact counter behind the saved files (a database restored from a backup): the next
// message's name is taken, by a file or a link. Neither is touched or followed, nothing is
// written and the message stays on the server.
TEST_F(HostileWorld, AnEmlNameAlreadyTakenStopsTheRunBeforeAnyRow) {
  DovecotServer dovecot;
  dovecot.addUser("mario", "segreta");
  dovecot.deliver("mario", sampleMessage(kSamples[0]));
  settings.porta = QString::number(dovecot.port());
  const QString taken = scenario->mailFolder() + "1001.eml";
  const QString elsewhere = dir.file("altrove.eml");
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a file");
    QFile::remove(taken);
    QFile older(link ? elsewhere : taken);
    ASSERT_TRUE(older.open(QIODevice::WriteOnly | QIODevice::Truncate));
    older.write("il messaggio di prima\r\n.\r\n");
    older.close();
    if (link) {
      ASSERT_TRUE(QFile::link(elsewhere, taken));
    }
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);

    const RunResult result = run();
    EXPECT_TRUE(result.standardError.contains("esiste già")) << qPrintable(result.standardError);
    EXPECT_TRUE(result.standardError.contains(taken)) << qPrintable(result.standardError);
    EXPECT_TRUE(result.standardError.contains("CODICECONTATTCOUNTER"));
    EXPECT_EQ(QFileInfo(taken).isSymLink(), link);
    QFile kept(link ? elsewhere : taken);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("il messaggio di prima\r\n.\r\n"));
    EXPECT_TRUE(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC").isEmpty());
    EXPECT_TRUE(imported().isEmpty());
    EXPECT_EQ(dovecot.messages("mario").size(), 1);
  }
}

// A disk, share or quota that fails a write or a sync: the message whose file may not be on disk
// is not deleted, nor is any other of the run.
TEST_F(HostileWorld, AFailedSyncOrWriteOfTheMailFolderDeletesNothing) {
  for (const char* calls : {"fsync", "foldersync", "write"}) {
    SCOPED_TRACE(calls);
    DovecotServer dovecot;
    dovecot.addUser("mario", "segreta");
    for (const QString& sample : kSamples) dovecot.deliver("mario", sampleMessage(sample));
    settings.porta = QString::number(dovecot.port());
    EnvironmentScope environment;
    environment.set("LD_PRELOAD", VELARIN_FAILSYNC_LIBRARY);
    environment.set("VELARIN_FAIL_FOLDER",
                    QFile::encodeName(QDir(scenario->mailFolder()).absolutePath()));
    environment.set("VELARIN_FAIL_CALLS", calls);
    const RunResult result = run();
    EXPECT_TRUE(result.standardError.contains("Input/output error"))
        << qPrintable(result.standardError);
    EXPECT_EQ(dovecot.messages("mario").size(), kSamples.size());
    EXPECT_TRUE(scenario->emlFiles().isEmpty()) << qPrintable(scenario->emlFiles().join(' '));
    EXPECT_TRUE(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC").isEmpty());
  }
}

// Someone on the network takes STLS out of the capabilities of a server that spoke TLS before:
// the run stops before the user name is sent.
TEST_F(HostileWorld, AServerThatStopsOfferingTlsIsNotSentThePassword) {
  const TestCertificates::Pair certificate = TestCertificates::instance().server();
  DovecotServer dovecot(DovecotServer::Tls{certificate.certificate, certificate.key});
  dovecot.addUser("mario", "segreta");
  dovecot.deliver("mario", sampleMessage(kSamples[0]));
  ManInTheMiddle middle(dovecot.port());
  settings.porta = QString::number(middle.port());
  settings.parametri = {{"CertificatiPOP3", TestCertificates::instance().authority()}};

  // The first session is encrypted (STLS, as auto finds it), and the program remembers it.
  const RunResult first = run({"--controllo"});
  EXPECT_TRUE(withoutPlainTextWarning(first.standardError).trimmed().isEmpty())
      << qPrintable(first.standardError);
  ASSERT_TRUE(QFileInfo::exists(scenario->binFolder() + "stato/server-tls.json"));

  middle.dropServerLine("STLS");
  const RunResult second = run();
  EXPECT_TRUE(second.standardError.contains("no longer offers STLS"))
      << qPrintable(second.standardError);
  EXPECT_TRUE(second.standardError.contains("server-tls.json")) << qPrintable(second.standardError);
  EXPECT_FALSE(second.standardError.contains("inviata in chiaro"));
  // The server saw one log-in, the first one's, over TLS.
  EXPECT_EQ(dovecot.log().count("Login: user=<mario>"), 1) << qPrintable(dovecot.log());
  EXPECT_EQ(dovecot.messages("mario").size(), 1);
  EXPECT_TRUE(imported().isEmpty());
}

// A connection reset while the program pipelines its commands over TLS: a lost connection like
// any other, with a line that names the server, and the process ends normally.
TEST_F(HostileWorld, AResetDuringAPipelinedWriteOverTlsEndsTheRunWithALine) {
  const TestCertificates::Pair certificate = TestCertificates::instance().server();
  DovecotServer dovecot(DovecotServer::Tls{certificate.certificate, certificate.key});
  dovecot.addUser("mario", "segreta");
  // A first message large enough that its retrieval passes the relay's mark.
  QByteArray large = sampleMessage(kSamples[0]);
  large.chop(2);
  while (large.size() < 200 * 1024) large += "\r\nriga di testo del messaggio grande";
  large += "\r\n";
  dovecot.deliver("mario", large);
  for (const QString& sample : kSamples) dovecot.deliver("mario", sampleMessage(sample));
  ManInTheMiddle middle(dovecot.tlsPort());
  // After half of the first message the next bytes the program sends (the retrievals it sends
  // ahead) meet a reset connection; its next write is the deletion of the first message.
  middle.resetAfterServerBytes(100 * 1024);
  settings.porta = QString::number(middle.port());
  settings.parametri = {{"SicurezzaPOP3", "ssl"},
                        {"CertificatiPOP3", TestCertificates::instance().authority()}};
  const RunResult result = run();
  EXPECT_EQ(middle.resets(), 1);
  EXPECT_TRUE(result.standardError.contains(
      QStringLiteral("Connection to the mail server 127.0.0.1:%1 lost during").arg(middle.port())))
      << qPrintable(result.standardError);
  EXPECT_EQ(dovecot.messages("mario").size(), kSamples.size() + 1);
}

}  // namespace
