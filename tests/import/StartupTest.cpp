// The start-up of the program, run for real: each setting that stops it, the mailbox log-in,
// and the command-line argument that skips the import. The mailbox is never touched.
#include <gtest/gtest.h>

#include <QThread>

#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestDatabase.h"

namespace {

// Runs the real program against a scratch installation and a test mail server, then judges it by
// its exit code, its standard error and what is left in the mailbox, the mail folder and the
// database. The fixture prepares one mail user with one message, and a test may still alter the
// settings before it applies them and starts the run. Two tables drive the parameterised tests,
// one of settings that must stop the run and one of argument lists that must turn it into a check.
// The remaining tests cover the fallback port, a full import, an unknown company and two runs at
// the same time, the last against a scripted server that can hold back its greeting.
constexpr int kExitCode = 1001 & 0xFF;  // what a POSIX parent sees of 1001

class StartupTest : public ::testing::Test {
 protected:
  // Leaves applySettings to the tests: they change settings first, and a change made after that
  // call would not be in what was applied.
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    dovecot.deliver("mario", sampleMessage("latin1-qp-subject.eml"));
    settings.porta = QString::number(dovecot.port());
    scenario->addBaseFolder(1, scenario->mailFolder());
  }

  // The message delivered in SetUp must still be the only one on the server, and neither a saved
  // file nor a CONTATT row may exist, so a partial import shows up too.
  void expectMailboxUntouched() {
    EXPECT_EQ(dovecot.messages("mario").size(), 1);
    EXPECT_TRUE(scenario->emlFiles().isEmpty());
    EXPECT_TRUE(scenario->rows("SELECT CODICE FROM CONTATT").isEmpty());
  }

  // Members are destroyed in reverse order, so the scenario and the mail server are gone before
  // the folder declared first.
  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

struct StopCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(ImportSettings&);
  // Matched as a substring: entries that end in a space or a colon leave the variable rest of the
  // line unchecked.
  const char* line;     // the one message-log line expected
  const char* notLine;  // a line that must not be there
};

class StartupStops : public StartupTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StartupStops, WithOneMessageLogLineAndTheMailboxUntouched) {
  GetParam().change(settings);
  scenario->applySettings(settings);
  const RunResult result = scenario->run();
  ASSERT_TRUE(result.finished);
  // 1001 keeps its low eight bits: 1001 - 3 * 256 = 233. A check that passes is expected to end
  // with the same code, so the text tells the outcomes apart, not the code.
  EXPECT_EQ(result.exitCode, kExitCode);
  EXPECT_TRUE(result.standardError.contains(GetParam().line)) << result.standardError.toStdString();
  // The null test is needed: a null pointer becomes an empty QString, which every string contains,
  // and the expectation would fail.
  if (GetParam().notLine) {
    EXPECT_FALSE(result.standardError.contains(GetParam().notLine));
  }
  // Read after the case's change, so for WrongPassword this looks for "sbagliata", the password
  // that was really tried.
  EXPECT_FALSE(result.standardError.contains(settings.password));
  EXPECT_TRUE(result.standardOutput.isEmpty());
  expectMailboxUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupStops,
    ::testing::Values(
        StopCase{"NoOperator", [](ImportSettings& s) { s.operatore = false; },
                 "Errore impostare tabella OPERATOR", nullptr},
        StopCase{"NoSettingsRow", [](ImportSettings& s) { s.rigaImpostazioni = false; },
                 "Errore impostare campo DESTINATARIO tabella VELARIN", "PERCORSOMAIL"},
        StopCase{"RecipientWithoutOperator", [](ImportSettings& s) { s.destinatario = false; },
                 "Errore impostare campo DESTINATARIO tabella VELARIN", "PERCORSOMAIL"},
        StopCase{"NoMailFolder", [](ImportSettings& s) { s.percorsoMail = ""; },
                 "Errore impostare campo PERCORSOMAIL tabella VELARIN", nullptr},
        StopCase{"WrongPassword", [](ImportSettings& s) { s.password = "sbagliata"; },
                 "Attenzione: Errore durante la connessione al server di posta ", "sbagliata"},
        // Letters in the port fall back to 110 without a message, where nothing answers here.
        StopCase{"PortNotANumber", [](ImportSettings& s) { s.porta = "abc"; },
                 "Attenzione: Errore durante la connessione al server di posta ", "abc"},
        StopCase{"MessageLimitNotANumber",
                 [](ImportSettings& s) {
                   // "Attenzione" opens the connection error of the cases above, so its absence
                   // shows that the run stopped before reporting a failed connection.
                   s.parametri = {{"DimensioneMassimaMessaggioMB", "tanti"}};
                 },
                 "Valore non valido per DimensioneMassimaMessaggioMB in ParametriVelarin.ini: "
                 "\"tanti\"",
                 "Attenzione"},
        StopCase{"UnknownSecurity",
                 [](ImportSettings& s) {
                   // A near miss must stop the run and be quoted back, unlike letters in the port,
                   // which fall back silently.
                   s.parametri = {{"SicurezzaPOP3", "tls"}};
                 },
                 "Valore non valido per SicurezzaPOP3 in ParametriVelarin.ini: \"tls\" (valori "
                 "ammessi: auto, ssl, starttls, nessuna)",
                 "Attenzione"},
        StopCase{"CertificatesFileMissing",
                 [](ImportSettings& s) {
                   s.parametri = {{"CertificatiPOP3", "manca.pem"}};
                 },
                 "Il file dei certificati indicato da CertificatiPOP3 in ParametriVelarin.ini non "
                 "si può leggere: ",
                 "Attenzione"},
        StopCase{"UnknownCertifiedMailMode",
                 [](ImportSettings& s) {
                   s.parametri = {{"PostaCertificata", "sì"}};
                 },
                 "Valore non valido per PostaCertificata in ParametriVelarin.ini: \"sì\" (valori "
                 "ammessi: invariata, estrai)",
                 "Attenzione"},
        StopCase{"CertifiedMailProvidersFileMissing",
                 [](ImportSettings& s) {
                   // Extraction is switched on with an admitted value, so the stop comes from the
                   // missing file and not from the mode.
                   s.parametri = {{"PostaCertificata", "estrai"}, {"CertificatiPEC", "manca.pem"}};
                 },
                 "Il file dei certificati indicato da CertificatiPEC in ParametriVelarin.ini non "
                 "si può leggere: ",
                 "Attenzione"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, AnEmptyPortGoesTo110) {
  settings.porta = "";
  scenario->applySettings(settings);
  const RunResult result = scenario->run();
  // The port is visible only through the error text. A run that had used the test server's own
  // port would not name 110.
  EXPECT_TRUE(result.standardError.contains(":110")) << result.standardError.toStdString();
  expectMailboxUntouched();
}

// Any argument at all means check mode, the window toolkit's own options included: the run
// logs in and leaves the mailbox without another command (not even QUIT).
struct ArgumentsCase {
  const char* name;
  QStringList arguments;
};
// GoogleTest finds this by argument-dependent lookup and shows the arguments in a failure instead
// of the raw bytes of the struct.
void PrintTo(const ArgumentsCase& c, std::ostream* out) {
  *out << c.arguments.join(' ').toStdString();
}

class CheckMode : public StartupTest, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(CheckMode, LogsInAndSendsNoOtherCommand) {
  scenario->applySettings(settings);
  const RunResult result = scenario->run(GetParam().arguments);
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  // Only the check's last line, which says what it verified.
  const QString lines = withoutPlainTextWarning(result.standardError);
  EXPECT_TRUE(lines.startsWith("Controllo completato: verificati ")) << lines.toStdString();
  EXPECT_EQ(lines.count('\n'), 1);
  // Without this, the empty command list expected next would also fit a run that never reached the
  // server.
  EXPECT_TRUE(dovecot.log().contains("Login: user=<mario>")) << dovecot.log().toStdString();
  EXPECT_EQ(dovecot.commandsAfterLogIn("mario"), QStringList());
  expectMailboxUntouched();
}

// Qt removes the options it knows from the argument list when the application object is built, so
// a decision based on what remains would see no arguments and start the import.
INSTANTIATE_TEST_SUITE_P(Table, CheckMode,
                         ::testing::Values(ArgumentsCase{"OwnArgument", {"/solo-avvio"}},
                                           ArgumentsCase{"ToolkitReverse", {"-reverse"}},
                                           ArgumentsCase{"ToolkitStyle", {"-style", "Fusion"}},
                                           // Would point the toolkit at a display there is none of.
                                           ArgumentsCase{"ToolkitPlatform", {"-platform", "xcb"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same transcript for a run without arguments: the import's commands are all there.
TEST_F(StartupTest, WithoutArgumentsTheServerSeesTheImport) {
  scenario->applySettings(settings);
  const RunResult result = scenario->run();
  ASSERT_TRUE(result.finished);
  EXPECT_TRUE(withoutPlainTextWarning(result.standardError).isEmpty())
      << result.standardError.toStdString();
  const QStringList commands = dovecot.commandsAfterLogIn("mario");
  EXPECT_TRUE(commands.contains("RETR 1")) << commands.join(", ").toStdString();
  EXPECT_TRUE(commands.contains("DELE 1")) << commands.join(", ").toStdString();
  // value() returns an empty string for index -1, so an empty transcript fails here instead of
  // reading out of range.
  EXPECT_EQ(commands.value(commands.size() - 1), "QUIT");
  // POP3 carries out DELE only at QUIT, so an empty mailbox also confirms that the session ended
  // properly.
  EXPECT_TRUE(dovecot.messages("mario").isEmpty());
}

TEST_F(StartupTest, NoArchiveForTheUserEndsWithTheErrorOfTheFirstTransaction) {
  scenario->applySettings(settings);
  // Replaced after applySettings so that this content is what the run finds. User 1 and the
  // scenario's registry stay as they are, and the company becomes ALTRA instead of DEMO.
  QFile::remove(scenario->binFolder() + "ParametriVelarin.ini");
  QFile ini(scenario->binFolder() + "ParametriVelarin.ini");
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(("[CONFIG]\r\nUtente=1\r\nDitta=ALTRA\r\nPercorsoDatabase=" + scenario->registryPath() +
             "\r\n")
                .toUtf8());
  ini.close();
  const RunResult result = scenario->run();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  // Only asks that something is said; the wording is not pinned.
  EXPECT_FALSE(result.standardError.isEmpty());
  expectMailboxUntouched();
}

// Two runs for the same user and company: the second one, started while the first waits for
// the mail server's greeting, stops at once and touches nothing.
TEST_F(StartupTest, ASecondRunDuringAFirstStopsAtOnceAndTouchesNothing) {
  const QString logIn = ScriptedPop3Server::logIn("mario", "segreta");
  // One script per expected connection: the first run's empty import, then the final check. The
  // held-back greeting must last until the second run has met the lock, or that run would go on to
  // connect itself.
  ScriptedPop3Server server(
      QStringList{QStringLiteral("P: 4000\n") + logIn + QStringLiteral("C: STAT\nS: +OK 0 0\n") +
                      ScriptedPop3Server::listing({}) + QStringLiteral("C: QUIT\nS: +OK\n"),
                  // The run after them, in check mode: logged in, then nothing more.
                  logIn + QStringLiteral("C.\n")});
  settings.porta = QString::number(server.port());
  scenario->applySettings(settings);
  const auto counter = [&] {
    // A step of 0 reads the generator without advancing it, so taking the reading does not disturb
    // the comparison.
    return scenario->rows("SELECT GEN_ID(CODICECONTATTCOUNTER, 0) FROM RDB$DATABASE");
  };
  const QStringList counterBefore = counter();
  auto first = scenario->start();
  // Waits up to 200 * 50 ms = 10 seconds. A connection shows that the first run is past its
  // start-up; starting the second one earlier could let it win the lock.
  for (int i = 0; i < 200 && server.connections() == 0; ++i) QThread::msleep(50);
  ASSERT_EQ(server.connections(), 1);

  const RunResult second = scenario->run({}, 30000);
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, kExitCode);
  // Compared whole, so any further line from the second run fails the test.
  EXPECT_EQ(second.standardError.trimmed(),
            QString::fromUtf8("Importazione della posta già in corso per l'utente 1 e la ditta "
                              "DEMO: questa esecuzione termina senza fare nulla"));

  const RunResult firstResult = ImportScenario::finish(*first);
  EXPECT_TRUE(withoutPlainTextWarning(firstResult.standardError).isEmpty())
      << firstResult.standardError.toStdString();
  // Must come before the third run, which makes a connection of its own. A count still at 1 shows
  // that the second run never reached the server.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(counter(), counterBefore);
  EXPECT_TRUE(scenario->emlFiles().isEmpty());
  // The lock goes with the run: the next one works.
  const RunResult third = scenario->run({"/solo-avvio"});
  EXPECT_TRUE(withoutPlainTextWarning(third.standardError).startsWith("Controllo completato: "))
      << third.standardError.toStdString();
  // Asked last, once the third run has had its turn with the second script.
  EXPECT_EQ(server.finish(), QStringList());
}

}  // namespace
