// Whether the display the environment names can be opened, asked before the window toolkit
// starts: a display without a server, one that is not a display name, a real X server (Xvfb).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>

#include "platform/Display.h"
#include "tests/support/EnvironmentScope.h"

extern char** environ;

namespace {

// A private X server (Xvfb) on the first free display number; stopped by the destructor.
class XvfbServer {
 public:
  XvfbServer() {
    int ready[2];
    if (::pipe(ready) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>("-displayfd"),
                    const_cast<char*>("3"),    const_cast<char*>("-nolisten"),
                    const_cast<char*>("tcp"),  nullptr};
    const bool spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (!spawned) pid_ = -1;
    // Xvfb writes its display number and a line end, once it accepts connections; the pipe
    // stays open until the whole line is read, or Xvfb fails on writing it.
    QByteArray number;
    char c = 0;
    while (spawned && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (!number.trimmed().isEmpty()) display_ = ':' + number.trimmed();
  }
  ~XvfbServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":<n>", or empty when it did not start.
  const QByteArray& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  QByteArray display_;
};

class DisplayTest : public testing::Test {
 protected:
  void SetUp() override { environment.unset("QT_QPA_PLATFORM"); }
  EnvironmentScope environment;
};

TEST_F(DisplayTest, NoDisplayNamedIsNothingToReport) {
  environment.unset("DISPLAY");
  EXPECT_EQ(unusableDisplay().toStdString(), "");
}

TEST_F(DisplayTest, ADisplayWithoutAServerIsReportedByName) {
  environment.set("DISPLAY", ":9999");
  EXPECT_TRUE(unusableDisplay().startsWith("Cannot open display \":9999\""))
      << qPrintable(unusableDisplay());
  environment.set("DISPLAY", "not a display");
  EXPECT_TRUE(unusableDisplay().startsWith("Cannot open display \"not a display\""));
}

TEST_F(DisplayTest, WindowsThatGoToAnotherPlatformNeedNoDisplay) {
  environment.set("DISPLAY", ":9999");
  environment.set("QT_QPA_PLATFORM", "offscreen");
  EXPECT_EQ(unusableDisplay().toStdString(), "");
  environment.set("QT_QPA_PLATFORM", "xcb;offscreen");
  EXPECT_NE(unusableDisplay().toStdString(), "");
}

TEST_F(DisplayTest, ARunningXServerCanBeOpened) {
  XvfbServer server;
  ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start (package xvfb)";
  environment.set("DISPLAY", server.display());
  EXPECT_EQ(unusableDisplay().toStdString(), "");
}

}  // namespace
