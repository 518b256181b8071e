// A first installation as the README lays it out: the example parameter file beside the
// program, velarin-prova making the trial user registry and company database it names, then
// the check and a first import of the real executable against a mailbox; and velarin-prova
// --casella changing the mailbox settings of that installation afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <vector>

#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"

namespace {

struct Output {
  int exitCode = -1;
  QString out;
  QString err;
};

// input: what the program reads on descriptor 3 (a pipe), when not null.
Output runIn(const QString& folder, const QString& program, const QStringList& arguments,
             const QList<QPair<QString, QString>>& environment = {},
             const QByteArray& input = QByteArray()) {
  QProcess process;
  int pipe[2] = {-1, -1};
  if (!input.isNull()) {
    if (::pipe2(pipe, O_CLOEXEC) != 0 ||
        ::write(pipe[1], input.constData(), input.size()) != input.size())
      return {};
    ::close(pipe[1]);
    process.setChildProcessModifier([readEnd = pipe[0]] {
      if (readEnd == 3)
        ::fcntl(3, F_SETFD, 0);
      else
        ::dup2(readEnd, 3);
    });
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM", "STATE_DIRECTORY"})
    env.remove(name);
  env.insert("VELARIN_HEADLESS", "1");
  for (const auto& [name, value] : environment) env.insert(name, value);
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(folder);
  process.start(program, arguments);
  process.closeWriteChannel();
  if (pipe[0] >= 0) ::close(pipe[0]);
  if (!process.waitForFinished(180000)) {
    process.kill();
    process.waitForFinished();
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
}

// Runs program on a terminal of its own (a pseudo-terminal), types typed once prompt has been
// shown, and gives everything the terminal showed; exitCode is the program's.
QByteArray runOnTerminal(const QString& program, const QStringList& arguments,
                         const QByteArray& prompt, const QByteArray& typed, int* exitCode) {
  std::vector<QByteArray> words{QFile::encodeName(program)};
  for (const QString& argument : arguments) words.push_back(argument.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return {};
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  QByteArray shown;
  bool answered = false;
  const QDeadlineTimer bound(std::chrono::minutes(2));  // only against a hung program
  for (;;) {
    pollfd ready{terminal, POLLIN, 0};
    if (::poll(&ready, 1, 1000) < 0 || bound.hasExpired()) break;
    if (ready.revents == 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(terminal, buffer, sizeof buffer);
    if (count <= 0) break;  // EIO once the program has closed the terminal
    shown.append(buffer, count);
    if (!answered && shown.contains(prompt)) {
      answered = ::write(terminal, typed.constData(), typed.size()) == typed.size();
    }
  }
  ::close(terminal);
  int status = 0;
  if (bound.hasExpired()) ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return shown;
}

class TrialInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"ditta1", "dati", "posta"}) ASSERT_TRUE(QDir(dir.path()).mkdir(sub));
    ASSERT_TRUE(QFile::copy(velarinExecutable(), installation() + "Velarin"));
    // The example as installed, with the registry's path of this test.
    QFile example(sourcePath("deploy/ParametriVelarin.ini"));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    QByteArray text = example.readAll();
    text.replace("PercorsoDatabase=/srv/velarin/utenti.fdb",
                 "PercorsoDatabase=" + QFile::encodeName(dir.file("dati/utenti.fdb")));
    QFile parameters(installation() + "ParametriVelarin.ini");
    ASSERT_TRUE(parameters.open(QIODevice::WriteOnly));
    parameters.write(text);
    parameters.close();
    dovecot.addUser("ditta1", "segreta");
    dovecot.deliver("ditta1", sampleMessage("dot-lines.eml"));
  }

  QString installation() const { return dir.file("ditta1") + '/'; }
  Output makeTrial(quint16 port = 0, const QString& password = "segreta") {
    return runIn(dir.path(), VELARIN_PROVA_EXECUTABLE,
                 {"--installazione", installation(), "--ditta", dir.file("dati/ditta1.fdb"),
                  "--posta", dir.file("posta"), "--server", "127.0.0.1", "--porta",
                  QString::number(port != 0 ? port : dovecot.port()), "--account", "ditta1"},
                 {{"VELARIN_PROVA_PAROLA_CHIAVE", password}});
  }
  // velarin-prova --casella on the installation; passwordOnFd3: given on descriptor 3.
  Output casella(const QStringList& arguments = {},
                 const QByteArray& passwordOnFd3 = QByteArray()) {
    return runIn(dir.path(), VELARIN_PROVA_EXECUTABLE,
                 QStringList{"--casella", "--installazione", installation()} + arguments, {},
                 passwordOnFd3);
  }
  Output velarin(const QStringList& arguments = {}) {
    return runIn(installation(), installation() + "Velarin", arguments);
  }

  TempDir dir;
  DovecotServer dovecot;
};

TEST_F(TrialInstallation, TheExampleParameterFileWorksWithTheTrialDatabases) {
  const Output trial = makeTrial();
  ASSERT_EQ(trial.exitCode, 0) << trial.err.toStdString();
  EXPECT_TRUE(trial.out.contains("sezione [DITTA1] con Archivio=" + dir.file("dati/ditta1.fdb")))
      << trial.out.toStdString();

  const Output check = velarin({"--controllo"});
  EXPECT_TRUE(withoutPlainTextWarning(check.err).startsWith("Controllo completato: verificati "))
      << check.err.toStdString();
  EXPECT_EQ(dovecot.messages("ditta1").size(), 1);

  // A first import: the message is saved and registered, and stays on the server.
  const Output import = velarin();
  EXPECT_TRUE(withoutPlainTextWarning(import.err).trimmed().isEmpty()) << import.err.toStdString();
  EXPECT_EQ(QDir(dir.file("posta")).entryList({"*.eml"}, QDir::Files).size(), 1);
  EXPECT_EQ(dovecot.messages("ditta1").size(), 1);
  auto company = openDatabase(dir.file("dati/ditta1.fdb"));
  EXPECT_EQ(queryRows(*company, "SELECT COUNT(*) FROM CONTATT"), QStringList{"1"});
}

// A registry or company database that exists is never changed: a trial makes new ones only.
TEST_F(TrialInstallation, AnExistingDatabaseIsLeftAlone) {
  ASSERT_EQ(makeTrial().exitCode, 0);
  const QByteArray registry = [&] {
    QFile file(dir.file("dati/utenti.fdb"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }();
  const Output again = makeTrial();
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.err, "Il database " + dir.file("dati/utenti.fdb") +
                           " esiste già: velarin-prova crea solo database di prova nuovi\n");
  QFile file(dir.file("dati/utenti.fdb"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), registry);
}

// The settings command on an installation made by velarin-prova with a wrong port and password:
// it shows the row (never the password), the port changed makes the log-in refusal say where
// the password is kept and which command changes it, and the password changed makes the next
// check pass. Nothing else of the row changes.
TEST_F(TrialInstallation, TheMailboxSettingsCommandChangesThePortAndThePassword) {
  const quint16 nobodyListens = freeLoopbackPort();
  ASSERT_EQ(makeTrial(nobodyListens, "vecchia").exitCode, 0);
  const QString company = dir.file("dati/ditta1.fdb");
  const QString heading =
      "Casella dell'utente 1, riga VELARIN del database della ditta " + company + ":\n";
  const QString shown = casella().out;
  EXPECT_EQ(shown, heading +
                       QStringLiteral("  server (POP3): 127.0.0.1\n"
                                      "  porta (PORTAPOP3): %1\n"
                                      "  account (NOMEACCOUNT): ditta1\n"
                                      "  parola chiave (PAROLACHIAVE): impostata\n")
                           .arg(nobodyListens) +
                       "  protocollo (ProtocolloPosta in " + installation() +
                       "ParametriVelarin.ini): pop3 (predefinito)\n"
                       "  sicurezza (SicurezzaPOP3 in " +
                       installation() + "ParametriVelarin.ini): auto (predefinita)\n");

  // Nothing listens: a connection failure, which says nothing of the password.
  const QString fixedStart = "Attenzione: Errore durante la connessione al server di posta ";
  Output check = velarin({"--controllo"});
  EXPECT_TRUE(check.err.startsWith(fixedStart)) << check.err.toStdString();
  EXPECT_FALSE(check.err.contains("PAROLACHIAVE")) << check.err.toStdString();

  const Output port = casella({"--porta", QString::number(dovecot.port())});
  ASSERT_EQ(port.exitCode, 0) << port.err.toStdString();
  EXPECT_TRUE(port.out.startsWith("Impostazioni cambiate.\n" + heading)) << port.out.toStdString();
  EXPECT_TRUE(port.out.contains(QStringLiteral("  porta (PORTAPOP3): %1\n").arg(dovecot.port())));

  check = velarin({"--controllo"});
  const QString refused = withoutPlainTextWarning(check.err).section('\n', 0, 0);
  EXPECT_TRUE(refused.startsWith(fixedStart + QStringLiteral("Log-in to the mail server "
                                                             "127.0.0.1:%1 as ditta1 refused: ")
                                                  .arg(dovecot.port())))
      << refused.toStdString();
  EXPECT_TRUE(
      refused.endsWith(". La parola chiave è PAROLACHIAVE della riga VELARIN dell'utente 1 "
                       "nel database della ditta " +
                       company + "; per cambiarla: velarin-prova --casella --installazione " +
                       QDir::cleanPath(installation()) + " --parola-chiave"))
      << refused.toStdString();
  EXPECT_FALSE(check.err.contains("vecchia"));

  const Output password = casella({"--parola-chiave-fd", "3"}, "segreta\n");
  ASSERT_EQ(password.exitCode, 0) << password.err.toStdString();
  EXPECT_FALSE(password.out.contains("segreta"));
  check = velarin({"--controllo"});
  EXPECT_TRUE(withoutPlainTextWarning(check.err).startsWith("Controllo completato: verificati "))
      << check.err.toStdString();
  auto database = openDatabase(company);
  EXPECT_EQ(queryRows(*database,
                      "SELECT POP3, PORTAPOP3, NOMEACCOUNT, PAROLACHIAVE, PERCORSOMAIL, "
                      "NONCANCELLAREMESSAGGI FROM VELARIN"),
            QStringList{QStringLiteral("127.0.0.1|%1|ditta1|segreta|%2/|0")
                            .arg(dovecot.port())
                            .arg(dir.file("posta"))});
}

// What the command refuses changes nothing: a port the program could not use, a password asked
// for without a terminal or given empty, a value the parameter file does not take, the trial's
// own options.
TEST_F(TrialInstallation, TheMailboxSettingsCommandRefusesWhatItCannotUse) {
  ASSERT_EQ(makeTrial().exitCode, 0);
  const QString before = casella().out;
  ASSERT_FALSE(before.isEmpty());
  struct Refusal {
    QStringList arguments;
    QByteArray onFd3;
    QString line;
  };
  const QList<Refusal> refusals{
      {{"--porta", "abc"}, {}, "Porta non valida: \"abc\""},
      {{"--porta", "65536"}, {}, "Porta non valida: \"65536\""},
      {{"--porta", "+995"}, {}, "Porta non valida: \"+995\""},
      {{"--parola-chiave"}, {}, "La parola chiave si chiede solo su un terminale"},
      {{"--parola-chiave-fd", "3"}, "\n", "La parola chiave letta è vuota"},
      {{"--parola-chiave-fd", "250"}, {}, "La parola chiave non si legge da il descrittore 250"},
      {{"--sicurezza", "tls"}, {}, "Valore non valido per SicurezzaPOP3: \"tls\""},
      {{"--server", " "}, {}, "Il server indicato con --server è vuoto"},
      {{"--ditta", dir.file("altra.fdb")}, {}, "Con --casella non si indicano --ditta"}};
  for (const Refusal& refusal : refusals) {
    const Output result =
        casella(QStringList{"--account", "altro"} + refusal.arguments, refusal.onFd3);
    EXPECT_EQ(result.exitCode, 1) << refusal.arguments.join(' ').toStdString();
    EXPECT_TRUE(result.err.startsWith(refusal.line)) << result.err.toStdString();
  }
  EXPECT_EQ(casella().out, before);
}

// The password typed on the terminal is taken without being shown there.
TEST_F(TrialInstallation, ThePasswordTypedOnTheTerminalIsNotShown) {
  ASSERT_EQ(makeTrial(0, "vecchia").exitCode, 0);
  int exitCode = -1;
  const QByteArray shown = runOnTerminal(
      VELARIN_PROVA_EXECUTABLE, {"--casella", "--installazione", installation(), "--parola-chiave"},
      "Nuova parola chiave della casella di posta: ", "nuova-segreta\n", &exitCode);
  EXPECT_EQ(exitCode, 0) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Impostazioni cambiate.")) << shown.toStdString();
  EXPECT_FALSE(shown.contains("nuova-segreta")) << shown.toStdString();
  auto database = openDatabase(dir.file("dati/ditta1.fdb"));
  EXPECT_EQ(queryRows(*database, "SELECT PAROLACHIAVE FROM VELARIN"), QStringList{"nuova-segreta"});
}

}  // namespace
