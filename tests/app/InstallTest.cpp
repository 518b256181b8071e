// `cmake --install` of this build into a temporary prefix: the program, the example parameter
// file and the systemd units, each where the README says; the service checked by systemd's own
// analysis, offline (no systemd is started).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/CommandLine.h"
#include "platform/IniFile.h"
#include "tests/support/TestDatabase.h"

namespace {

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct ProcessResult {
  bool finished = false;
  int exitCode = -1;
  QString output;  // standard output and error together
};

ProcessResult runProcess(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  ProcessResult result;
  result.finished = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit;
  result.exitCode = process.exitCode();
  result.output = QString::fromLocal8Bit(process.readAll());
  return result;
}

class Install : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(CMAKE_COMMAND_PATH, {"--install", VELARIN_BUILD_DIR, "--prefix", prefix_->path()});
    installed_ = cmake.waitForFinished(120000) && cmake.exitStatus() == QProcess::NormalExit &&
                 cmake.exitCode() == 0;
    output_ = new QString(QString::fromLocal8Bit(cmake.readAll()));
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete output_;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << output_->toStdString(); }

  static QString file(const QString& relative) { return prefix_->file(relative); }

  static inline TempDir* prefix_ = nullptr;
  static inline QString* output_ = nullptr;
  static inline bool installed_ = false;
};

TEST_F(Install, TheProgramAnswersItsVersion) {
  QProcess program;
  program.start(file("bin/Velarin"), {"--version"});
  ASSERT_TRUE(program.waitForFinished(60000));
  EXPECT_EQ(program.exitCode(), 0);
  EXPECT_EQ(program.readAllStandardOutput(), "Velarin " VELARIN_EXPECTED_VERSION "\n");
}

// Every key of the help is in the example, set or commented out; the keys that are set are the
// ones every installation needs.
TEST_F(Install, TheExampleParameterFileHasEveryKeyWithAComment) {
  const QString example = file("share/velarin/ParametriVelarin.ini");
  const QString text = readText(example);
  const QRegularExpression keyLine(QStringLiteral("^ {2}(\\S.*?\\S) {2,}"),
                                   QRegularExpression::MultilineOption);
  const QString help = helpText();
  const QString keys = help.section(QStringLiteral("section [CONFIG]:\n"), 1).section("\n\n", 0, 0);
  int found = 0;
  for (auto it = keyLine.globalMatch(keys); it.hasNext(); ++found) {
    const QString key = it.next().captured(1);
    const QRegularExpression entry(
        QStringLiteral("^;[^\\n]*\\n;?%1=").arg(QRegularExpression::escape(key)),
        QRegularExpression::MultilineOption);
    EXPECT_TRUE(entry.match(text).hasMatch()) << key.toStdString() << " without a comment";
  }
  EXPECT_GE(found, 10);
  const TIniFile ini(example);
  EXPECT_EQ(ini.ReadString("CONFIG", "Utente", ""), "1");
  EXPECT_FALSE(ini.ReadString("CONFIG", "Ditta", "").isEmpty());
  EXPECT_FALSE(ini.ReadString("CONFIG", "PercorsoDatabase", "").isEmpty());
  // Optional keys are commented out, never empty (an empty value is not a missing one).
  for (const char* optional :
       {"Nome Server", "Alias", "SicurezzaPOP3", "RegistroEsecuzioni", "FileStato"})
    EXPECT_EQ(ini.ReadString("CONFIG", optional, "missing"), "missing") << optional;
}

TEST_F(Install, TheServiceRunsTheInstancesProgramAndTakes233AsSuccess) {
  const QString service = readText(file("lib/systemd/system/velarin@.service"));
  EXPECT_TRUE(service.contains("\nExecStart=/opt/velarin/%i/Velarin\n")) << service.toStdString();
  EXPECT_TRUE(service.contains("\nWorkingDirectory=/opt/velarin/%i\n"));
  EXPECT_TRUE(service.contains("\nSuccessExitStatus=233\n"));
  EXPECT_TRUE(service.contains("\nType=oneshot\n"));
  // A hung run must not stop every later one; the lock and the state have folders of their own.
  EXPECT_TRUE(service.contains("\nTimeoutStartSec=1h\n"));
  EXPECT_TRUE(service.contains("\nRuntimeDirectory=velarin/%i\n"));
  EXPECT_TRUE(service.contains("\nStateDirectory=velarin/%i\n"));
  EXPECT_FALSE(service.contains('@' + QStringLiteral("VELARIN")));  // every value filled in
  EXPECT_TRUE(QFileInfo(file("share/velarin/velarin-status-check.sh")).isExecutable());
  const QString timer = readText(file("lib/systemd/system/velarin@.timer"));
  EXPECT_TRUE(timer.contains("\nOnCalendar=*:0/5\n")) << timer.toStdString();
  EXPECT_TRUE(timer.contains("\nWantedBy=timers.target\n"));
}

// The installed units, as systemd reads them: a root folder with the machine's own units and
// an installation folder for the instance "ditta1", so that every unit the service depends on
// and the program it runs exist. Nothing is started: systemd-analyze only reads.
class InstalledUnits : public Install {
 protected:
  void SetUp() override {
    Install::SetUp();
    analyze_ = QStandardPaths::findExecutable("systemd-analyze");
    ASSERT_FALSE(analyze_.isEmpty()) << "systemd-analyze missing (scripts/install-deps.sh)";
    const QString units = root_.file("usr/lib/systemd");
    ASSERT_TRUE(QDir().mkpath(units));
    const ProcessResult copy = runProcess("cp", {"-a", "/usr/lib/systemd/system", units});
    ASSERT_TRUE(copy.finished && copy.exitCode == 0) << copy.output.toStdString();
    for (const QString unit : {"velarin@.service", "velarin@.timer"}) {
      QFile::remove(units + "/system/" + unit);
      ASSERT_TRUE(QFile::copy(file("lib/systemd/system/" + unit), units + "/system/" + unit));
    }
    ASSERT_TRUE(QDir().mkpath(root_.file("opt/velarin/ditta1")));
    ASSERT_TRUE(QFile::copy(file("bin/Velarin"), root_.file("opt/velarin/ditta1/Velarin")));
  }

  QString analyze_;
  TempDir root_;
};

// Every line, every setting and every program of the units as systemd checks them: a warning
// (an unknown or misspelt option, a bad value) fails the test as much as an error.
TEST_F(InstalledUnits, VerifyClean) {
  const ProcessResult verify = runProcess(
      analyze_,
      {"verify", "--root=" + root_.path(), "velarin@ditta1.service", "velarin@ditta1.timer"});
  ASSERT_TRUE(verify.finished);
  EXPECT_EQ(verify.exitCode, 0) << verify.output.toStdString();
  EXPECT_EQ(verify.output, QString());
}

// systemd's own rating of the sandbox: 10 is a service that may do anything, the target is 2.0.
TEST_F(InstalledUnits, ExposureTwoOrLower) {
  const ProcessResult security =
      runProcess(analyze_, {"security", "--offline=yes", "--root=" + root_.path(), "--no-pager",
                            "velarin@ditta1.service"});
  ASSERT_TRUE(security.finished) << security.output.toStdString();
  const QRegularExpression overall(
      QStringLiteral("Overall exposure level for velarin@ditta1\\.service: (\\d+\\.\\d)"));
  const auto match = overall.match(security.output);
  ASSERT_TRUE(match.hasMatch()) << security.output.toStdString();
  EXPECT_LE(match.captured(1).toDouble(), 2.0) << security.output.toStdString();
}

}  // namespace
