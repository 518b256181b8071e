// The real executable, run headless from a folder of its own: the missing parameter file,
// headless mode and the journal's priorities.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "tests/support/TestDatabase.h"

namespace {

struct ProgramRun {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Copies the executable into folder and runs it there with the environment changes given.
// As a systemd service, JOURNAL_STREAM names the program's standard error.
ProgramRun runFrom(const TempDir& folder, const QMap<QString, QString>& environment,
                   const QStringList& arguments = {}, bool asService = false) {
  const QString program = folder.file("Velarin");
  QFile::copy(VELARIN_EXECUTABLE, program);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name :
       {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "VELARIN_HEADLESS", "JOURNAL_STREAM"})
    env.remove(name);
  for (auto it = environment.begin(); it != environment.end(); ++it)
    env.insert(it.key(), it.value());
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(folder.path());
  if (asService)
    process.start("/bin/sh", QStringList{"-c",
                                         "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) "
                                         "&& export JOURNAL_STREAM && exec \"$0\" \"$@\"",
                                         program} +
                                 arguments);
  else
    process.start(program, arguments);
  // A generous limit only so that a hang fails the test instead of blocking the run.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << "Velarin did not end";
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

// 1001 as a POSIX parent sees it: the low 8 bits.
constexpr int kExitCode = 1001 & 0xFF;

TEST(Velarin, WithoutDisplayOrParameterFileSaysSoOnStandardErrorAndEnds) {
  TempDir folder;
  const ProgramRun run = runFrom(folder, {});
  EXPECT_EQ(run.exitCode, kExitCode);
  EXPECT_EQ(run.err, "File ParametriVelarin.ini non esistente!\n");
  EXPECT_EQ(run.out, "");
}

TEST(Velarin, HeadlessWhenAskedEvenWithADisplaySet) {
  TempDir folder;
  // A display that does not exist: a windowed run would fail to start.
  const ProgramRun run = runFrom(folder, {{"VELARIN_HEADLESS", "1"}, {"DISPLAY", ":4321"}});
  EXPECT_EQ(run.exitCode, kExitCode);
  EXPECT_EQ(run.err, "File ParametriVelarin.ini non esistente!\n");
}

TEST(Velarin, AsASystemdServiceEachLineCarriesItsPriority) {
  TempDir folder;
  const ProgramRun run = runFrom(folder, {}, {}, true);
  EXPECT_EQ(run.exitCode, kExitCode);
  EXPECT_EQ(run.err, "<3>File ParametriVelarin.ini non esistente!\n");
}

}  // namespace
