// The lock that keeps a second run of the same job from starting: held until released or until
// its process ends, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QUuid>

#include "platform/RunLock.h"

namespace {

QString uniqueKey() {
  return QStringLiteral("test\n") + QUuid::createUuid().toString();
}

TEST(RunLock, IsHeldUntilReleasedAndOnlyForItsKey) {
  const QString key = uniqueKey();
  auto held = TRunLock::tryAcquire(key);
  ASSERT_TRUE(held);
  EXPECT_FALSE(TRunLock::tryAcquire(key));
  EXPECT_TRUE(TRunLock::tryAcquire(uniqueKey()));
  held.reset();
  EXPECT_FALSE(QFile::exists(TRunLock::filePath(key)));
  EXPECT_TRUE(TRunLock::tryAcquire(key));
}

TEST(RunLock, AKilledHolderLeavesNothingBehind) {
  const QString key = uniqueKey();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = TRunLock::tryAcquire(key);
    (void)!::write(ready[1], lock ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  EXPECT_FALSE(TRunLock::tryAcquire(key));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The killed holder's file is still there, and locked by nobody.
  EXPECT_TRUE(QFile::exists(TRunLock::filePath(key)));
  EXPECT_TRUE(TRunLock::tryAcquire(key));
  EXPECT_FALSE(QFile::exists(TRunLock::filePath(key)));
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
