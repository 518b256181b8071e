// The real executable, run headless from a folder of its own: the missing parameter file,
// headless mode and the journal's priorities, the informative options and the check mode.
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

// The box's text, then the line that says where the file was looked for.
QByteArray missingParameterFile(const TempDir& folder, const QByteArray& priority = {}) {
  return priority + "File ParametriVelarin.ini non esistente!\n" + priority + "Cercato " +
         QFile::encodeName(folder.file("ParametriVelarin.ini")) + ", accanto al programma\n";
}

TEST(Velarin, WithoutDisplayOrParameterFileSaysSoOnStandardErrorAndEnds) {
  TempDir folder;
  const ProgramRun run = runFrom(folder, {});
  EXPECT_EQ(run.exitCode, kExitCode);
  EXPECT_EQ(run.err, missingParameterFile(folder));
  EXPECT_EQ(run.out, "");
}

TEST(Velarin, HeadlessWhenAskedEvenWithADisplaySet) {
  TempDir folder;
  // A display that does not exist: a windowed run would fail to start.
  const ProgramRun run = runFrom(folder, {{"VELARIN_HEADLESS", "1"}, {"DISPLAY", ":4321"}});
  EXPECT_EQ(run.exitCode, kExitCode);
  EXPECT_EQ(run.err, missingParameterFile(folder));
}

TEST(Velarin, AsASystemdServiceEachLineCarriesItsPriority) {
  TempDir folder;
  const ProgramRun run = runFrom(folder, {}, {}, true);
  EXPECT_EQ(run.exitCode, kExitCode);
  EXPECT_EQ(run.err, missingParameterFile(folder, "<3>"));
}

// A parameter file whose user registry any run that reads the file creates (connect-or-create).
void writeParameterFile(const TempDir& folder) {
  QFile file(folder.file("ParametriVelarin.ini"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[CONFIG]\r\nUtente=1\r\nDitta=DEMO\r\nPercorsoDatabase=" +
             folder.file("utenti.fdb").toUtf8() + "\r\n");
}

struct InformativeCase {
  const char* name;
  QStringList arguments;
  const char* output;  // standard output, or its beginning
  bool whole;
};

void PrintTo(const InformativeCase& c, std::ostream* os) {
  *os << c.name;
}

class InformativeOption : public testing::TestWithParam<InformativeCase> {};

TEST_P(InformativeOption, AnswersOnStandardOutputWithoutReadingAnything) {
  TempDir folder;
  writeParameterFile(folder);
  const ProgramRun run = runFrom(folder, {}, GetParam().arguments);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  if (GetParam().whole) {
    EXPECT_EQ(run.out, GetParam().output);
  } else {
    EXPECT_TRUE(run.out.startsWith(GetParam().output)) << run.out.toStdString();
  }
  EXPECT_FALSE(QFile::exists(folder.file("utenti.fdb")));
}

INSTANTIATE_TEST_SUITE_P(
    Options, InformativeOption,
    testing::Values(
        InformativeCase{"Version", {"--version"}, "Velarin " VELARIN_EXPECTED_VERSION "\n", true},
        InformativeCase{
            "Help", {"--help"}, "Velarin " VELARIN_EXPECTED_VERSION "\n\nImports ", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Any other argument, or the option among others, is the check mode: the start-up reads the
// parameter file (and here creates the registry it names).
struct CheckModeCase {
  const char* name;
  QStringList arguments;
};

void PrintTo(const CheckModeCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckMode : public testing::TestWithParam<CheckModeCase> {};

TEST_P(CheckMode, ReadsTheParameterFile) {
  TempDir folder;
  writeParameterFile(folder);
  const ProgramRun run = runFrom(folder, {}, GetParam().arguments);
  EXPECT_EQ(run.exitCode, kExitCode);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(QFile::exists(folder.file("utenti.fdb")));
}

INSTANTIATE_TEST_SUITE_P(Arguments, CheckMode,
                         testing::Values(CheckModeCase{"OtherOption", {"--versione"}},
                                         CheckModeCase{"VersionAmongOthers", {"--version", "x"}},
                                         CheckModeCase{"HelpAfterAnother", {"x", "--help"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A display that cannot be opened (a stale DISPLAY in a cron job): headless, and the first
// line says why.
class BrokenDisplay : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BrokenDisplay, MeansHeadlessWithTheReasonOnStandardError) {
  TempDir folder;
  const auto [variable, display] = GetParam();
  const ProgramRun run = runFrom(folder, {{variable, display}});
  EXPECT_EQ(run.exitCode, kExitCode);
  const QList<QByteArray> lines = run.err.split('\n');
  ASSERT_EQ(lines.size(), 4) << run.err.toStdString();
  EXPECT_TRUE(lines[0].contains("Cannot open display \"" + QByteArray(display) + "\""))
      << run.err.toStdString();
  EXPECT_TRUE(lines[1].contains("File ParametriVelarin.ini non esistente!"));
  EXPECT_EQ(run.out, "");
}

const char* const kDisplayCases[] = {"NoServer", "NotADisplayName", "WaylandOnly"};

INSTANTIATE_TEST_SUITE_P(Displays, BrokenDisplay,
                         testing::Values(std::pair("DISPLAY", ":9999"),
                                         std::pair("DISPLAY", "not a display"),
                                         // A stale Wayland session, and no Wayland support here.
                                         std::pair("WAYLAND_DISPLAY", "wayland-9")),
                         [](const auto& info) { return std::string(kDisplayCases[info.index]); });

}  // namespace
