// What the program writes is private whatever starts it: run as cron does (env -i, the mask
// 0022 of a login shell), every file and folder it makes is closed to other accounts but the
// status file, which the monitoring agent reads and which holds no mail. MascheraPermessi
// loosens the mask for an installation that shares the mail folder with a group.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include "platform/IniFile.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;

// Every file and folder below root, with its permission bits.
QMap<QString, unsigned> modes(const QString& root) {
  QMap<QString, unsigned> found;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
      found.insert(QDir(root).relativeFilePath(path), info.st_mode & 07777);
  }
  return found;
}

class PrivateFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    settings.porta = QString::number(dovecot.port());
    settings.nonCancellareMessaggi = "0";  // kept: the seen messages are remembered
    settings.parametri = {{"MessaggiGiaVisti", "salta"},
                          {"RegistroEsecuzioni", "velarin.log"},
                          {"FileStato", "velarin.prom"}};
    scenario->addBaseFolder(1, scenario->mailFolder());
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    scenario->exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Cliente Uno')");
    scenario->cleanEnvironment = true;
    scenario->startMask = 022;
    dovecot.deliver("mario", sampleMessage("utf8-base64-subject.eml"));
    dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
  }

  // Runs twice (the second run finds what the first saw) and gives what both made below root.
  QMap<QString, unsigned> madeByTwoRuns() {
    const QMap<QString, unsigned> before = modes(dir.path());
    scenario->applySettings(settings);
    for (int i = 0; i < 2; ++i) {
      const RunResult result = scenario->run();
      EXPECT_TRUE(result.finished);
      EXPECT_EQ(result.exitCode, kExitCode);
    }
    EXPECT_EQ(scenario->emlFiles(), (QStringList{"1001.eml", "1002.eml"}));
    QMap<QString, unsigned> made = modes(dir.path());
    for (auto it = before.cbegin(); it != before.cend(); ++it) made.remove(it.key());
    return made;
  }

  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

TEST_F(PrivateFilesTest, UnderCronNothingIsReadableByOthers) {
  const QMap<QString, unsigned> made = madeByTwoRuns();
  // The mail, the run log, the state folder with the seen messages and their journal.
  for (const char* expected : {"mail/1001.eml", "bin/velarin.log", "bin/stato", "bin/velarin.prom"})
    EXPECT_TRUE(made.contains(expected)) << expected;
  EXPECT_TRUE(std::any_of(made.keyBegin(), made.keyEnd(),
                          [](const QString& p) { return p.startsWith("bin/stato/visti-"); }));
  for (auto it = made.cbegin(); it != made.cend(); ++it) {
    if (it.key() == "bin/velarin.prom") {
      EXPECT_EQ(it.value(), 0644u);  // for the monitoring agent: no mail in it
      continue;
    }
    EXPECT_EQ(it.value() & 07, 0u) << it.key().toStdString() << " mode " << std::oct << it.value();
  }
  EXPECT_EQ(made.value("mail/1001.eml"), 0640u);
  EXPECT_EQ(made.value("bin/velarin.log"), 0640u);
  EXPECT_EQ(made.value("bin/stato"), 0700u);
}

// A group that must also change the mail folder's files: the installation says so.
TEST_F(PrivateFilesTest, MascheraPermessiLoosensTheMask) {
  settings.parametri << qMakePair(QString("MascheraPermessi"), QString("0007"));
  const QMap<QString, unsigned> made = madeByTwoRuns();
  EXPECT_EQ(made.value("mail/1001.eml"), 0660u);
  EXPECT_EQ(made.value("bin/velarin.log"), 0660u);
  // The state folder's files ask for their own modes: tokens and seen messages stay private.
  for (auto it = made.cbegin(); it != made.cend(); ++it) {
    if (it.key().startsWith("bin/stato/")) {
      EXPECT_EQ(it.value(), 0600u) << it.key().toStdString();
    }
  }
}

TEST_F(PrivateFilesTest, AMaskThatIsNoMaskStopsTheStartUp) {
  settings.parametri << qMakePair(QString("MascheraPermessi"), QString("0x1f"));
  scenario->applySettings(settings);
  const RunResult result = scenario->run();
  EXPECT_TRUE(result.standardError.contains(
      "Valore non valido per MascheraPermessi in ParametriVelarin.ini: \"0x1f\""))
      << result.standardError.toStdString();
  EXPECT_TRUE(scenario->emlFiles().isEmpty());
  EXPECT_EQ(dovecot.messages("mario").size(), 2);
}

}  // namespace
