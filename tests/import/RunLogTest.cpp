// The run log, end to end: the real executable with "RegistroEsecuzioni" in its parameter file
// appends one line per run (ISO date and time, UTF-8, LF) with the user, the company, the counts
// and the outcome, whatever ended the run, in whatever locale; run as a systemd service, its
// standard-error lines carry their syslog priorities.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <functional>

#include "platform/IniFile.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestDatabase.h"

namespace {

// Drives the real program against a mailbox server and a fresh installation, then reads back the
// log file and the standard error it left. Each table row prepares the fixture, gives arguments
// and a number of runs, and lists the texts expected, while one shared test body does the running
// and comparing. Plain tests cover a missing key, an absolute path and a log that cannot be
// written. Changes to the fixture's settings reach the program when run() applies them, so they
// must come before it; setParameter writes to the parameter file at once.
constexpr int kExitCode = 1001 & 0xFF;

// The cases of the table below prepare the run through the fixture's members.
class RunLogTest : public ::testing::Test {
 public:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    // The bodies below look for "<3>", "<4>" and "<6>" in front of the lines. SecureImportTest
    // does not set this, and its error line begins with the bare text.
    scenario->asService = true;
    dovecot.addUser("mario", "segreta");
    // A case that brings its own scripted server overwrites this port in its prepare step.
    settings.porta = QString::number(dovecot.port());
    scenario->addBaseFolder(1, dir.path());
    // The first contact then gets 1001, hence the file name 1001.eml expected further down.
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    scenario->exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Cliente Uno')");
  }

  // Writes to the file before run() calls applySettings, so the tests count on applySettings
  // keeping keys that are already there.
  void setParameter(const QString& key, const QString& value) {
    TIniFile(scenario->binFolder() + "ParametriVelarin.ini").WriteString("CONFIG", key, value);
  }
  void deliver(const QStringList& samples) {
    for (const QString& sample : samples) dovecot.deliver("mario", sampleMessage(sample));
  }
  // Applies the settings again at each call. The exit code is the same for completed, stopped and
  // failed runs: 1001 is 3 * 256 + 233, and a process hands back only the low eight bits, so 233
  // is expected. The outcome must therefore be read from the log or the standard error.
  RunResult run(const QStringList& arguments = {}) {
    scenario->applySettings(settings);
    RunResult result = scenario->run(arguments);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode);
    return result;
  }

  // The texts of the log's lines after their date and time; a line in another format fails.
  static QStringList logTexts(const QString& path) {
    QFile file(path);
    // A missing log gives an empty list, which the callers notice as a wrong number of lines.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const QString text = QString::fromUtf8(bytes);
    // Invalid bytes decode to the replacement character, so encoding the text again gives
    // different bytes.
    EXPECT_EQ(text.toUtf8(), bytes) << "not UTF-8";
    // Two spaces part the time from the text. The text may hold no CR, so a line ending in CR LF
    // fails, and so does a last line without its LF.
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  ([^\\r\\n]*)\\n"));
    QStringList texts;
    qsizetype at = 0;
    while (at < text.size()) {
      const auto match = line.match(text.mid(at));
      if (!match.hasMatch()) {
        ADD_FAILURE() << "not a log line: " << text.mid(at).toStdString();
        // Without a match the position would not move, and the loop would never end.
        break;
      }
      texts << match.captured(1);
      // The match includes the LF, so the next search starts at the next line: "2024-01-15
      // 09:10:00  x" and its LF move the position by 19 + 2 + 1 + 1 = 23.
      at += match.capturedLength();
    }
    return texts;
  }

  // Declared first and so destroyed last, after the scenario that was built on its path.
  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
  // Stays null except in the case that plays a fixed POP3 conversation.
  std::unique_ptr<ScriptedPop3Server> scripted;
};

struct RunLogCase {
  const char* name;
  // Called once, before the first run, so in a case with two runs the second meets the mailbox and
  // database as the first left them.
  std::function<void(RunLogTest&)> prepare;
  QStringList arguments;
  int runs;
  // The lines' texts after date and time; a text ending in "..." gives only the beginning.
  QStringList lines;
  // Lines the last run writes to standard error (the journal), priorities included.
  QStringList journal;
};

// GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo(const RunLogCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes WithParamInterface rather than TestWithParam, since RunLogTest already derives from Test
// and a second Test base would clash.
class RunLogCases : public RunLogTest, public ::testing::WithParamInterface<RunLogCase> {};

// Put before each expected text, so the table rows hold only the part that varies.
const QString kHead = QStringLiteral("Utente 1 ditta DEMO: ");

TEST_P(RunLogCases, OneLinePerRunWithCountsAndOutcome) {
  const RunLogCase& c = GetParam();
  setParameter("RegistroEsecuzioni", "velarin.log");  // beside the executable
  c.prepare(*this);
  RunResult last;
  for (int i = 0; i < c.runs; ++i) last = run(c.arguments);
  if (scripted) {
    EXPECT_TRUE(scripted->finish().isEmpty());
  }

  const QStringList texts = logTexts(scenario->binFolder() + "velarin.log");
  // Must be an ASSERT: the loop indexes c.lines by the position in texts and would run past its
  // end.
  ASSERT_EQ(texts.size(), c.lines.size()) << texts.join('\n').toStdString();
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QString expected = kHead + c.lines.at(i);
    if (expected.endsWith("...")) {
      // Drops only the three dots: "di posta ..." leaves "di posta " with its space, and what
      // follows may vary.
      EXPECT_TRUE(texts.at(i).startsWith(expected.chopped(3))) << texts.at(i).toStdString();
    } else {
      EXPECT_EQ(texts.at(i), expected);
    }
  }
  const QStringList errorLines = last.standardError.split('\n', Qt::SkipEmptyParts);
  for (const QString& line : c.journal) {
    const bool found = std::any_of(errorLines.begin(), errorLines.end(),
                                   [&](const QString& l) { return l.startsWith(line); });
    EXPECT_TRUE(found) << line.toStdString() << " not in\n" << last.standardError.toStdString();
  }
  // Compares the number of line ends with the number of priority marks in the last run: two lines
  // with one mark give 2 against 1 and fail.
  EXPECT_EQ(last.standardError.count('\n'), last.standardError.count(QRegularExpression("<[346]>")))
      << "a line without priority:\n"
      << last.standardError.toStdString();
  EXPECT_FALSE(QFile::exists(dir.file("velarin.log")));  // not in the working folder
}

// The name of each row becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RunLogCases,
    ::testing::Values(
        RunLogCase{"Imported",
                   [](RunLogTest& t) {
                     t.deliver({"utf8-base64-subject.eml", "dot-lines.eml"});
                   },
                   {},
                   1,
                   {"importati 2, doppioni 0, lasciati sul server 0; esito: completata"},
                   {}},
        RunLogCase{"DuplicatesOnTheSecondRun",
                   [](RunLogTest& t) {
                     // Keeps the messages on the server, so the second run fetches the same two
                     // and finds their contacts already in the database.
                     t.settings.nonCancellareMessaggi = "0";
                     t.deliver({"utf8-base64-subject.eml", "dot-lines.eml"});
                   },
                   {},
                   2,
                   {"importati 2, doppioni 0, lasciati sul server 0; esito: completata",
                    "importati 0, doppioni 2, lasciati sul server 0; esito: completata"},
                   {"<6>Trovato contatto già creato, ignoro email "}},
        RunLogCase{"RefusedRetrievalLeftOnTheServer",
                   [](RunLogTest& t) {
                     const QByteArray one = sampleMessage("utf8-base64-subject.eml");
                     const QByteArray two = sampleMessage("dot-lines.eml");
                     // The conversation is fixed: STAT announces the sum of both sizes, RETR 1 is
                     // refused, and DELE follows for message 2 alone. Deleting message 1 as well
                     // would depart from the script.
                     t.scripted = std::make_unique<ScriptedPop3Server>(
                         ScriptedPop3Server::logIn("mario", "segreta") + "C: STAT\nS: +OK 2 " +
                         QString::number(one.size() + two.size()) + "\n" +
                         ScriptedPop3Server::listing({int(one.size()), int(two.size())}) +
                         "C: RETR 1\nS: -ERR [IN-USE] message locked\n" +
                         ScriptedPop3Server::retrieval(2, two) +
                         "C: DELE 2\nS: +OK\nC: QUIT\nS: +OK bye\n");
                     t.settings.porta = QString::number(t.scripted->port());
                   },
                   {},
                   1,
                   {"importati 1, doppioni 0, lasciati sul server 1; esito: completata"},
                   {"<4>Messaggio 1 non scaricato, lasciato sul server: "}},
        RunLogCase{"CheckMode",
                   [](RunLogTest& t) { t.deliver({"dot-lines.eml"}); },
                   {"x"},
                   1,
                   {"controllo; esito: completato"},
                   {"<6>Controllo completato: verificati file dei parametri "}},
        RunLogCase{"CheckModeStopped",
                   [](RunLogTest& t) { t.settings.operatore = false; },
                   {"x"},
                   1,
                   {"controllo; esito: Errore impostare tabella OPERATOR"},
                   {"<3>Errore impostare tabella OPERATOR"}},
        RunLogCase{"KeptMailboxCountsWhatItSaw",
                   [](RunLogTest& t) {
                     t.settings.nonCancellareMessaggi = "0";
                     // With this key the line gains a fourth count, and the second run reports two
                     // messages as already seen where the row without it reports two duplicates.
                     t.setParameter("MessaggiGiaVisti", "salta");
                     // As cron starts it: the C locale, which writes no "à" of its own.
                     t.scenario->environment << qMakePair(QByteArray("LC_ALL"), QString("C"));
                     t.deliver({"utf8-base64-subject.eml", "dot-lines.eml"});
                   },
                   {},
                   2,
                   {"importati 2, doppioni 0, lasciati sul server 0, già visti 0; esito: "
                    "completata",
                    "importati 0, doppioni 0, lasciati sul server 0, già visti 2; esito: "
                    "completata"},
                   {}},
        RunLogCase{"StartUpStop",
                   [](RunLogTest& t) { t.settings.operatore = false; },
                   {},
                   1,
                   {"importati 0, doppioni 0, lasciati sul server 0; esito: Errore impostare "
                    "tabella OPERATOR"},
                   {"<3>Errore impostare tabella OPERATOR"}},
        RunLogCase{"MailboxLogIn",
                   [](RunLogTest& t) { t.settings.password = "sbagliata"; },
                   {},
                   1,
                   {"importati 0, doppioni 0, lasciati sul server 0; esito: Attenzione: Errore "
                    "durante la connessione al server di posta ..."},
                   // A refused password went in the clear all the same: the warning says so.
                   {"<4>Attenzione: la password della casella di posta è stata inviata in chiaro",
                    "<3>Attenzione: Errore durante la connessione al server di posta "}},
        RunLogCase{"FailureAfterTheFirstRows",
                   [](RunLogTest& t) {
                     // Makes the run fail while it registers the attachment. The counts stay at 0
                     // although two messages were waiting, so a contact begun but not finished is
                     // not counted.
                     t.scenario->exec("DELETE FROM PERCORSIBASESITUAZIONI");
                     t.deliver({"utf8-base64-subject.eml", "dot-lines.eml"});
                   },
                   {},
                   1,
                   {"importati 0, doppioni 0, lasciati sul server 0; esito: Fallita "
                    "registrazione allegato contatto"},
                   {"<3>Fallita registrazione allegato contatto Non è stato trovato"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunLogTest, WithoutTheKeyNoRunLeavesAFile) {
  deliver({"dot-lines.eml"});
  run();
  run({"x"});
  // Compares the whole list of files, so a log under whatever name would show up, after an import
  // as well as after a check.
  EXPECT_EQ(QDir(scenario->binFolder()).entryList(QDir::Files),
            (QStringList{"ParametriVelarin.ini", "Velarin"}));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{});
}

// The path lies outside the program's folder, unlike the relative name in the table. The mailbox
// is empty, and a run that finds nothing still writes its line, with zero counts.
TEST_F(RunLogTest, AnAbsolutePathIsTakenAsItIs) {
  setParameter("RegistroEsecuzioni", dir.file("esecuzioni.log"));
  run();
  EXPECT_EQ(
      logTexts(dir.file("esecuzioni.log")),
      QStringList{kHead + "importati 0, doppioni 0, lasciati sul server 0; esito: completata"});
}

// A log that cannot be written is reported as an error, and the run's work stands.
TEST_F(RunLogTest, ALogThatCannotBeWrittenIsReported) {
  setParameter("RegistroEsecuzioni", "velarin.log");
  // Opening a folder for writing fails even for root, whom file permissions would not stop.
  ASSERT_TRUE(QDir(scenario->binFolder()).mkdir("velarin.log"));  // a folder in its place
  deliver({"dot-lines.eml"});
  const RunResult result = run();
  // The plain-text log-in puts its own warning on standard error; it is taken out first so that
  // the log's error can be matched at the beginning.
  EXPECT_TRUE(withoutPlainTextWarning(result.standardError)
                  .startsWith("<3>Registro delle esecuzioni " + scenario->binFolder() +
                              "velarin.log non scritto: "))
      << result.standardError.toStdString();
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
  EXPECT_TRUE(dovecot.messages("mario").isEmpty());
}

}  // namespace
