// What a lying server, a planted file, a failing disk or someone on the network can do to a run,
// against the real executable: the run ends with a line, and no message is lost or imported twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "app/Sincro.h"
#include "params/OrbIni22.h"
#include "platform/FolderAccess.h"
#include "platform/RunLock.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/ManInTheMiddle.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedImapServer.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;

const QStringList kSamples = {"utf8-base64-subject.eml", "dot-lines.eml", "cp1252-euro.eml"};
// The wait for a run that a planted file could hang: such a run fails the test instead of
// blocking it (a run takes seconds).
constexpr int kBoundedRunMs = 90000;
// The data memory of a run that a planted file could make read without end.
constexpr qint64 kMemoryBound = 1024LL * 1024 * 1024;

// What lies at a path, to tell that it was left as it was.
struct stat lstatOf(const QString& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(encoded(path).constData(), &status), 0) << path.toStdString();
  return status;
}

void expectUnchanged(const struct stat& before, const struct stat& after) {
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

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

// A FIFO or a link at the name of the status file or of the run log, both written after the
// import while the run lock is held: a line names the file and what lies there, nothing waits
// on the FIFO, what the link points to (here an .eml) is left as it was, and the import stands.
struct PlantedOutput {
  const char* name;
  const char* key;   // of the parameter file
  const char* line;  // how the line that reports it begins
  bool link;         // a symbolic link, else a FIFO
};

void PrintTo(const PlantedOutput& c, std::ostream* os) {
  *os << c.name;
}

class PlantedOutputs : public HostileWorld, public testing::WithParamInterface<PlantedOutput> {};

TEST_P(PlantedOutputs, AreRefusedWithALineAndNeverWaitedOn) {
  const PlantedOutput& c = GetParam();
  DovecotServer dovecot;
  dovecot.addUser("mario", "segreta");
  dovecot.deliver("mario", sampleMessage(kSamples[0]));
  settings.porta = QString::number(dovecot.port());
  settings.parametri = {{c.key, "velarin.out"}};
  const QString path = scenario->binFolder() + "velarin.out";
  const QString target = dir.file("altrove.eml");
  writeFile(target, "il messaggio di prima\r\n");
  if (c.link) {
    ASSERT_TRUE(QFile::link(target, path));
  } else {
    ASSERT_EQ(::mkfifo(encoded(path).constData(), 0666), 0);
  }
  const struct stat before = lstatOf(path);

  scenario->applySettings(settings);
  const RunResult result = scenario->run({}, kBoundedRunMs);
  ASSERT_TRUE(result.finished) << "the run waited on " << path.toStdString();
  EXPECT_TRUE(
      result.standardError.contains(QStringLiteral("%1 %2 non scritto: ").arg(c.line, path)))
      << qPrintable(result.standardError);
  EXPECT_TRUE(result.standardError.contains(c.link ? "it is a symbolic link" : "it is a FIFO"))
      << qPrintable(result.standardError);
  expectUnchanged(before, lstatOf(path));
  EXPECT_EQ(fileContent(target), "il messaggio di prima\r\n");
  EXPECT_EQ(imported(), QStringList{"1001"});
  EXPECT_TRUE(dovecot.messages("mario").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    HostileWorld, PlantedOutputs,
    testing::Values(
        PlantedOutput{"StatusFileFifo", "FileStato", "File di stato", false},
        PlantedOutput{"StatusFileLink", "FileStato", "File di stato", true},
        PlantedOutput{"RunLogFifo", "RegistroEsecuzioni", "Registro delle esecuzioni", false},
        PlantedOutput{"RunLogLink", "RegistroEsecuzioni", "Registro delle esecuzioni", true}),
    [](const testing::TestParamInfo<PlantedOutput>& info) { return std::string(info.param.name); });

// A state folder that another account owns or can write to may hold a token or a list of
// servers planted there: the run stops before the mailbox with a line that names the folder and
// the way out, and reads and writes nothing there. The check names the step.
TEST_F(HostileWorld, AStateFolderOthersCanWriteToStopsTheRunUntouched) {
  struct Case {
    const char* name;
    mode_t mode;
    bool anotherAccount;
    const char* reason;
  };
  const Case cases[] = {
      {"writable by all", 0777, false, "every account can write to it (mode 0777)"},
      {"writable by its group", 0770, false,
       "the accounts of its group can write to it (mode 0770)"},
      {"another account's", 0700, true, "it belongs to another account (user id 65534)"},
  };
  ScriptedPop3Server server(QStringList{});  // must see no connection
  settings.porta = QString::number(server.port());
  const QString folder = dir.file("stato");
  settings.parametri = {{"CartellaStato", folder}};
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString known = folder + "/server-tls.json";
  writeFile(known, "{\"pop3://127.0.0.1:" + settings.porta.toUtf8() + "\":\"2024-01-01\"}");
  const QByteArray content = fileContent(known);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.anotherAccount && ::geteuid() != 0) continue;  // chown needs root
    ASSERT_EQ(::chown(encoded(folder).constData(), c.anotherAccount ? 65534 : ::geteuid(), -1), 0);
    ASSERT_EQ(::chmod(encoded(folder).constData(), c.mode), 0);

    const RunResult result = run();
    const QString line = QStringLiteral(
                             "La cartella di stato %1 (CartellaStato in ParametriVelarin.ini) non "
                             "si può usare: %2. ")
                             .arg(folder, c.reason);
    EXPECT_TRUE(result.standardError.contains(line)) << qPrintable(result.standardError);
    EXPECT_TRUE(result.standardError.contains(
        QStringLiteral("chown %1 %2 && chmod 700 %2").arg(currentAccount(), folder)))
        << qPrintable(result.standardError);
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"server-tls.json"});
    EXPECT_EQ(fileContent(known), content);
  }
  const RunResult check = run({"--controllo"});
  EXPECT_TRUE(check.standardError.contains(
      QStringLiteral("Controllo non riuscito: cartella di stato %1 (CartellaStato in "
                     "ParametriVelarin.ini) scrivibile dall'utente %2 e da nessun altro; ")
          .arg(folder, currentAccount())))
      << qPrintable(check.standardError);
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(imported().isEmpty());
}

// What lies at server-tls.json in the account's own state folder instead of a file: a FIFO, on
// which a read would wait for ever, or a link to a device, which a read would never finish. It
// is not read: a line says it is not considered, and the run imports.
TEST_F(HostileWorld, APlantedServerListIsNotReadAndTheRunImports) {
  struct Case {
    const char* name;
    std::function<void(const QString& path)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a FIFO",
       [](const QString& path) { ASSERT_EQ(::mkfifo(encoded(path).constData(), 0600), 0); },
       "it is a FIFO"},
      {"a link to /dev/zero",
       [](const QString& path) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
       "it is a symbolic link"},
  };
  DovecotServer dovecot;
  dovecot.addUser("mario", "segreta");
  settings.porta = QString::number(dovecot.port());
  const QString folder = scenario->binFolder() + "stato";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(encoded(folder).constData(), 0700), 0);
  const QString path = folder + "/server-tls.json";
  scenario->memoryLimit = kMemoryBound;
  for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    c.plant(path);
    dovecot.deliver("mario", sampleMessage(kSamples[i]));

    scenario->applySettings(settings);
    const RunResult result = scenario->run({}, kBoundedRunMs);
    ASSERT_TRUE(result.finished) << "the run waited on " << path.toStdString();
    EXPECT_EQ(result.exitCode, kExitCode) << qPrintable(result.standardError);
    EXPECT_TRUE(result.standardError.contains(
        QStringLiteral("Il file di stato %1 è danneggiato e non viene considerato: %2")
            .arg(path, c.reason)))
        << qPrintable(result.standardError);
    EXPECT_EQ(imported().size(), i + 1);
    EXPECT_TRUE(dovecot.messages("mario").isEmpty());
  }
}

// A list of messages already seen that another account has put in place of the run's own: it
// is not trusted, and the messages it names are retrieved and imported.
TEST_F(HostileWorld, ASeenMessageFileOfAnotherAccountSkipsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another account needs root";
  DovecotServer dovecot;
  dovecot.addUser("mario", "segreta");
  dovecot.deliver("mario", sampleMessage(kSamples[0]));
  dovecot.deliver("mario", sampleMessage(kSamples[1]));
  settings.porta = QString::number(dovecot.port());
  settings.nonCancellareMessaggi = "0";  // kept on the server
  settings.parametri = {{"MessaggiGiaVisti", "salta"}};
  run();
  ASSERT_EQ(imported(), (QStringList{"1001", "1002"}));
  // The list this run wrote, now another account's; the rows go, so the messages can be imported
  // again once they are retrieved.
  const QString folder = scenario->binFolder() + "stato/";
  const QStringList seen = QDir(folder).entryList({"visti-*.json"}, QDir::Files);
  ASSERT_EQ(seen.size(), 1);
  ASSERT_EQ(::chown(encoded(folder + seen[0]).constData(), 65534, 65534), 0);
  scenario->exec("DELETE FROM CONTATT");
  scenario->exec("DELETE FROM POSTARIC");

  const RunResult second = run();
  EXPECT_TRUE(second.standardError.contains(
      QStringLiteral("Il file di stato %1 è danneggiato e non viene considerato: it belongs to "
                     "another account (user id 65534)")
          .arg(folder + seen[0])))
      << qPrintable(second.standardError);
  EXPECT_EQ(imported(), (QStringList{"1003", "1004"}));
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
  EXPECT_TRUE(first.standardError.startsWith("Controllo completato: "))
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

// An IMAP server that echoes the LOGIN it refused: the password, quoted and escaped as it went
// out, reaches neither standard error nor the run log nor the status file.
TEST_F(HostileWorld, APasswordEchoedByTheServerInItsQuotedFormReachesNoOutput) {
  ScriptedImapServer server(
      QStringLiteral("S: * OK scripted IMAP server ready\n"
                     "C: 1 CAPABILITY\n"
                     "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN\n"
                     "S: 1 OK done\n"
                     "C: 2 LOGIN mario \"Vel\\\"ar\\\\ino 7\"\n"
                     "S: 2 NO [AUTHENTICATIONFAILED] you sent: 2 LOGIN "
                     "mario \"Vel\\\"ar\\\\ino 7\"\n"));
  settings.porta = QString::number(server.port());
  settings.password = QStringLiteral("Vel\"ar\\ino 7");
  settings.parametri = {{"ProtocolloPosta", "imap"},
                        {"SicurezzaPOP3", "nessuna"},
                        {"RegistroEsecuzioni", dir.file("esecuzioni.log")},
                        {"FileStato", dir.file("velarin.prom")}};
  const RunResult result = run();
  server.finish();
  const QString runLog = QString::fromUtf8(fileContent(dir.file("esecuzioni.log")));
  const QString status = QString::fromUtf8(fileContent(dir.file("velarin.prom")));
  ASSERT_TRUE(result.standardError.contains(QLatin1String("you sent: 2 LOGIN mario")))
      << result.standardError.toStdString();
  ASSERT_FALSE(runLog.isEmpty());
  ASSERT_FALSE(status.isEmpty());
  for (const QString& output : {result.standardError, runLog, status}) {
    EXPECT_FALSE(output.contains(QLatin1String("ar\\"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QLatin1String("ino 7"))) << output.toStdString();
  }
  EXPECT_TRUE(imported().isEmpty());
}
