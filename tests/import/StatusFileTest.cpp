// The status file, end to end: the real executable with "FileStato" in its parameter file
// replaces the file after every run, and what a run before it wrote carries over: an import, a
// run that finds only duplicates, a stopped and a failed run, a check. The file is read the way
// a collector reads the text format, line by line, without the program's own reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <algorithm>

#include "platform/IniFile.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;
const QString kLabels = QStringLiteral("utente=\"1\",ditta=\"DEMO\"");

// The samples of a file in the text format, "name{labels}" to value; HELP and TYPE must come
// before a family's samples, and no sample carries a timestamp (the collector refuses them).
QMap<QString, QString> samples(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "no status file " << path.toStdString();
    return {};
  }
  static const QRegularExpression sample(
      QStringLiteral("^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{[^\\n]*\\})? ([^ ]+)$"));
  QMap<QString, QString> values;
  QStringList typed;
  for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
    if (line.startsWith("# TYPE ")) {
      typed << line.section(' ', 2, 2);
      EXPECT_TRUE(line.endsWith(" gauge")) << line.toStdString();
      continue;
    }
    if (line.startsWith("# HELP ")) continue;
    const auto match = sample.match(line);
    if (!match.hasMatch()) {
      ADD_FAILURE() << "not a sample: " << line.toStdString();
      continue;
    }
    EXPECT_TRUE(typed.contains(match.captured(1))) << "no TYPE before " << line.toStdString();
    values.insert(match.captured(1) + match.captured(2), match.captured(3));
  }
  return values;
}

// deploy/velarin-status-check.sh on a status file: its exit status and error output.
QPair<int, QString> statusCheck(const QString& file, const QString& minutes) {
  QProcess check;
  check.start("bash", {sourcePath("deploy/velarin-status-check.sh"), file, minutes});
  if (!check.waitForFinished(60000)) return {-1, QString()};
  return {check.exitCode(), QString::fromUtf8(check.readAllStandardError())};
}

// Seconds of the text format to milliseconds.
qint64 milliseconds(const QString& seconds) {
  return qRound64(seconds.toDouble() * 1000);
}

class StatusFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    settings.porta = QString::number(dovecot.port());
    settings.nonCancellareMessaggi = "0";  // kept on the server: the next run finds duplicates
    scenario->addBaseFolder(1, dir.path());
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    scenario->exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Cliente Uno')");
    TIniFile(scenario->binFolder() + "ParametriVelarin.ini")
        .WriteString("CONFIG", "FileStato", "velarin.prom");  // beside the executable
  }

  // One run; the file it leaves, with the wall-clock bounds of the run in milliseconds.
  struct Run {
    QMap<QString, QString> values;
    qint64 started = 0;
    qint64 ended = 0;
    QString value(const QString& name, const QString& extraLabel = {}) const {
      const QString key =
          name + '{' + kLabels + (extraLabel.isEmpty() ? "" : "," + extraLabel) + '}';
      EXPECT_TRUE(values.contains(key)) << key.toStdString();
      return values.value(key);
    }
  };
  Run run(const QStringList& arguments = {}) {
    scenario->applySettings(settings);
    Run result;
    result.started = QDateTime::currentMSecsSinceEpoch();
    const RunResult process = scenario->run(arguments);
    result.ended = QDateTime::currentMSecsSinceEpoch();
    EXPECT_TRUE(process.finished);
    EXPECT_EQ(process.exitCode, kExitCode);
    result.values = samples(statusFile());
    return result;
  }
  QString statusFile() const { return scenario->binFolder() + "velarin.prom"; }

  // The outcome, the counts and the failures in a row of a run.
  static void expectRun(const Run& run, const QString& esito, const QString& testo,
                        QList<int> counts, int failures) {
    for (const QString each : {"completata", "controllo", "autorizzazione", "arresto", "errore"})
      EXPECT_EQ(run.value("velarin_last_run_outcome", "esito=\"" + each + '"'),
                each == esito ? "1" : "0")
          << each.toStdString();
    // The run log's outcome; a text ending in "..." gives only its beginning.
    const QString info = "velarin_last_run_info{" + kLabels + ",testo=\"";
    const auto key = std::find_if(run.values.keyBegin(), run.values.keyEnd(),
                                  [&](const QString& k) { return k.startsWith(info); });
    ASSERT_NE(key, run.values.keyEnd()) << info.toStdString();
    const QString text = key->mid(info.size()).chopped(2);  // without the closing quote, brace
    if (testo.endsWith("..."))
      EXPECT_TRUE(text.startsWith(testo.chopped(3))) << text.toStdString();
    else
      EXPECT_EQ(text, testo);
    EXPECT_EQ(run.values.value(*key), "1");
    const QStringList kinds{"importati", "doppioni", "lasciati_sul_server"};
    for (int i = 0; i < kinds.size(); ++i)
      EXPECT_EQ(run.value("velarin_last_run_messages", "messaggi=\"" + kinds[i] + '"'),
                QString::number(counts[i]))
          << kinds[i].toStdString();
    EXPECT_EQ(run.value("velarin_failed_runs_in_a_row"), QString::number(failures));
    // The run's end and duration lie within the run as the test saw it.
    const qint64 end = milliseconds(run.value("velarin_last_run_timestamp_seconds"));
    EXPECT_GE(end, run.started - 1);
    EXPECT_LE(end, run.ended);
    const qint64 duration = milliseconds(run.value("velarin_last_run_duration_seconds"));
    EXPECT_GT(duration, 0);
    EXPECT_LE(duration, run.ended - run.started);
  }
  static qint64 lastSuccess(const Run& run) {
    return milliseconds(run.value("velarin_last_success_timestamp_seconds"));
  }
  static qint64 lastRun(const Run& run) {
    return milliseconds(run.value("velarin_last_run_timestamp_seconds"));
  }

  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

TEST_F(StatusFileTest, ImportDuplicatesStopFailureAndCheck) {
  dovecot.deliver("mario", sampleMessage("utf8-base64-subject.eml"));
  dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
  const Run imported = run();
  expectRun(imported, "completata", "completata", {2, 0, 0}, 0);
  EXPECT_EQ(lastSuccess(imported), lastRun(imported));

  const Run duplicates = run();
  expectRun(duplicates, "completata", "completata", {0, 2, 0}, 0);
  EXPECT_EQ(lastSuccess(duplicates), lastRun(duplicates));
  EXPECT_GT(lastSuccess(duplicates), lastSuccess(imported));

  // A stop of the start-up and a failure: the last success stays, the failures add up.
  settings.password = "sbagliata";
  const Run stopped = run();
  expectRun(stopped, "arresto", "Attenzione: Errore durante la connessione al server di posta ...",
            {0, 0, 0}, 1);
  EXPECT_EQ(lastSuccess(stopped), lastSuccess(duplicates));

  settings.password = "segreta";
  scenario->exec("DELETE FROM PERCORSIBASESITUAZIONI");
  dovecot.deliver("mario", sampleMessage("latin1-qp-subject.eml"));
  const Run failed = run();
  expectRun(failed, "errore", "Fallita registrazione allegato contatto", {0, 2, 0}, 2);
  EXPECT_EQ(lastSuccess(failed), lastSuccess(duplicates));
  EXPECT_GT(lastRun(failed), lastRun(stopped));

  // A check that goes through imports nothing: neither a success nor one more failure.
  const Run checked = run({"--controllo"});
  expectRun(checked, "controllo", "completato", {0, 0, 0}, 2);
  EXPECT_EQ(lastSuccess(checked), lastSuccess(duplicates));
  // One that stops is a failure like any other run's stop.
  settings.password = "sbagliata";
  const Run checkStopped = run({"--controllo"});
  expectRun(checkStopped, "arresto",
            "Attenzione: Errore durante la connessione al server di posta ...", {0, 0, 0}, 3);
  EXPECT_EQ(lastSuccess(checkStopped), lastSuccess(duplicates));
  settings.password = "segreta";

  // The check for sites without Prometheus reads the same file: a success within the hour.
  const auto [status, error] = statusCheck(statusFile(), "60");
  EXPECT_EQ(status, 0) << error.toStdString();

  // Readable by the collector's account; no temporary file left beside it.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(statusFile()).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(QDir(scenario->binFolder()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{"ParametriVelarin.ini", "Velarin", "velarin.prom"}));
}

// An installation whose runs never ended well: the check fails and says why.
TEST_F(StatusFileTest, TheCheckCatchesAnInstallationThatNeverSucceeded) {
  settings.password = "sbagliata";
  run();
  const Run stopped = run();
  EXPECT_EQ(stopped.value("velarin_last_success_timestamp_seconds"), "0");
  const auto [status, error] = statusCheck(statusFile(), "60");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(
      error.contains("no run has ended well yet; failed runs in a row: 2; last outcome: "
                     "Attenzione: Errore durante la connessione al server di posta"))
      << error.toStdString();
}

// A status file that cannot be written is reported, and the run's work stands.
TEST_F(StatusFileTest, AFileThatCannotBeWrittenIsReported) {
  ASSERT_TRUE(QDir(scenario->binFolder()).mkdir("velarin.prom"));  // a folder in its place
  dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
  scenario->applySettings(settings);
  const RunResult result = scenario->run();
  EXPECT_TRUE(result.standardError.contains("File di stato " + scenario->binFolder() +
                                            "velarin.prom non scritto: "))
      << result.standardError.toStdString();
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
}

}  // namespace
