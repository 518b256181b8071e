// `cmake --install` of this build into a temporary prefix: the program, the example parameter
// file and the systemd units, each where the README says.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "app/CommandLine.h"
#include "platform/IniFile.h"
#include "tests/support/TestDatabase.h"

namespace {

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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
  for (const char* optional : {"Nome Server", "Alias", "SicurezzaPOP3", "RegistroEsecuzioni"})
    EXPECT_EQ(ini.ReadString("CONFIG", optional, "missing"), "missing") << optional;
}

TEST_F(Install, TheServiceRunsTheInstancesProgramAndTakes233AsSuccess) {
  const QString service = readText(file("lib/systemd/system/velarin@.service"));
  EXPECT_TRUE(service.contains("\nExecStart=/opt/velarin/%i/Velarin\n")) << service.toStdString();
  EXPECT_TRUE(service.contains("\nWorkingDirectory=/opt/velarin/%i\n"));
  EXPECT_TRUE(service.contains("\nSuccessExitStatus=233\n"));
  EXPECT_TRUE(service.contains("\nType=oneshot\n"));
  EXPECT_FALSE(service.contains('@' + QStringLiteral("VELARIN")));  // every value filled in
  const QString timer = readText(file("lib/systemd/system/velarin@.timer"));
  EXPECT_TRUE(timer.contains("\nOnCalendar=*:0/5\n")) << timer.toStdString();
  EXPECT_TRUE(timer.contains("\nWantedBy=timers.target\n"));
}

}  // namespace
