// A first installation as the README lays it out: the example parameter file beside the
// program, velarin-prova making the trial user registry and company database it names, then
// the check and a first import of the real executable against a mailbox.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"

namespace {

struct Output {
  int exitCode = -1;
  QString out;
  QString err;
};

Output runIn(const QString& folder, const QString& program, const QStringList& arguments,
             const QList<QPair<QString, QString>>& environment = {}) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM", "STATE_DIRECTORY"})
    env.remove(name);
  env.insert("VELARIN_HEADLESS", "1");
  for (const auto& [name, value] : environment) env.insert(name, value);
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(folder);
  process.start(program, arguments);
  process.closeWriteChannel();
  if (!process.waitForFinished(180000)) {
    process.kill();
    process.waitForFinished();
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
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
  Output makeTrial() {
    return runIn(dir.path(), VELARIN_PROVA_EXECUTABLE,
                 {"--installazione", installation(), "--ditta", dir.file("dati/ditta1.fdb"),
                  "--posta", dir.file("posta"), "--server", "127.0.0.1", "--porta",
                  QString::number(dovecot.port()), "--account", "ditta1"},
                 {{"VELARIN_PROVA_PAROLA_CHIAVE", "segreta"}});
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

}  // namespace
