// The lock that keeps a second run of the same job from starting: held until released or until
// its process ends, however it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <chrono>
#include <functional>

#include "platform/RunLock.h"
#include "tests/support/EnvironmentScope.h"

namespace {

// Takes locks with TRunLock::tryAcquire and looks on disk at the file that filePath gives for the
// same key. A lock held elsewhere gives an empty result, while something unusable at the lock's
// name throws ERunLockUnusable. The tests go from one process to a killed child, then to a runtime
// folder named by the environment, and last to things planted there. Each key holds a new UUID, so
// tests and repeated runs do not meet on the same lock.
QString uniqueKey() {
  return QStringLiteral("test\n") + QUuid::createUuid().toString();
}

TEST(RunLock, IsHeldUntilReleasedAndOnlyForItsKey) {
  const QString key = uniqueKey();
  auto held = TRunLock::tryAcquire(key);
  ASSERT_TRUE(held);
  // Refused although the same process holds it: the lock belongs to the object, not to the
  // process.
  EXPECT_FALSE(TRunLock::tryAcquire(key));
  EXPECT_TRUE(TRunLock::tryAcquire(uniqueKey()));
  // Releasing also removes the file, and the key can then be taken again.
  held.reset();
  EXPECT_FALSE(QFile::exists(TRunLock::filePath(key)));
  EXPECT_TRUE(TRunLock::tryAcquire(key));
}

TEST(RunLock, AKilledHolderLeavesNothingBehind) {
  const QString key = uniqueKey();
  // The child reports through this pipe once it has tried for the lock, so the parent does not
  // test the lock too early.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Kept in a variable so that the lock is still held while the child pauses and waits to be
    // killed.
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
  // The leftover file does not stop a new holder. The lock taken here is a temporary, released at
  // the end of the statement, and that release removes the file, as the next line checks.
  EXPECT_TRUE(TRunLock::tryAcquire(key));
  EXPECT_FALSE(QFile::exists(TRunLock::filePath(key)));
  ::close(ready[0]);
  ::close(ready[1]);
}

// The service's runtime folder, when systemd gives one, holds the lock.
TEST(RunLock, LivesInTheRuntimeFolderWhenTheServiceHasOne) {
  QTemporaryDir runtime;
  EnvironmentScope scope;
  // Must come before the first filePath, because the lock's place follows this variable.
  scope.set("RUNTIME_DIRECTORY", runtime.path().toUtf8());
  const QString key = uniqueKey();
  EXPECT_EQ(QFileInfo(TRunLock::filePath(key)).absolutePath(), runtime.path());
  auto held = TRunLock::tryAcquire(key);
  ASSERT_TRUE(held);
  // None of the three bits may be set: the mask leaves an empty set when neither the group nor
  // others can read the file and others cannot write to it.
  EXPECT_EQ(QFileInfo(TRunLock::filePath(key)).permissions() &
                (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther),
            QFile::Permissions());
}

// Anything planted at the lock's name by another account stops the run at once, untouched.
struct Planted {
  const char* name;
  std::function<void(const QByteArray& path, const QString& folder)> plant;
  // A part of the expected reason, not the whole text.
  const char* reason;
};

class PlantedLockFile : public testing::TestWithParam<Planted> {};

TEST_P(PlantedLockFile, StopsAtOnceAndIsLeftAsItWas) {
  if (std::string(GetParam().name) == "AnotherAccountsFile" && ::geteuid() != 0)
    GTEST_SKIP() << "giving a file to another account needs root";
  QTemporaryDir runtime;
  // Open to every account and sticky, like /tmp: the kind of folder where another account could
  // put a file at the lock's name.
  ASSERT_EQ(::chmod(QFile::encodeName(runtime.path()).constData(), 01777), 0);
  EnvironmentScope scope;
  scope.set("RUNTIME_DIRECTORY", runtime.path().toUtf8());
  const QString key = uniqueKey();
  const QByteArray path = QFile::encodeName(TRunLock::filePath(key));
  GetParam().plant(path, runtime.path());
  struct stat before {};
  // lstat describes a link itself and not its target; it also fails here if plant made nothing.
  ASSERT_EQ(::lstat(path.constData(), &before), 0);

  const auto start = std::chrono::steady_clock::now();
  try {
    TRunLock::tryAcquire(key);
    FAIL() << "the planted file was taken for a lock";
  } catch (const ERunLockUnusable& refused) {
    EXPECT_EQ(refused.path(), TRunLock::filePath(key));
    EXPECT_TRUE(refused.reason().contains(QLatin1String(GetParam().reason)))
        << qPrintable(refused.reason());
  }
  // Catches a refusal that comes only after waiting or trying again; the steady clock is not moved
  // by changes to the system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  struct stat after {};
  ASSERT_EQ(::lstat(path.constData(), &after), 0);
  // The same inode shows that the file was not replaced; mode and owner show that it was not
  // changed in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
}

INSTANTIATE_TEST_SUITE_P(
    RunLock, PlantedLockFile,
    testing::Values(
        Planted{"Fifo",
                [](const QByteArray& path, const QString&) { ::mkfifo(path.constData(), 0666); },
                "FIFO"},
        Planted{"SymbolicLink",
                [](const QByteArray& path, const QString& folder) {
                  // The link leads to an ordinary file that exists, so the refusal is for the link
                  // and not for a missing target.
                  const QByteArray target = QFile::encodeName(folder + "/elsewhere");
                  QFile(folder + "/elsewhere").open(QIODevice::WriteOnly);
                  (void)!::symlink(target.constData(), path.constData());
                },
                "symbolic link"},
        Planted{"Folder",
                [](const QByteArray& path, const QString&) { ::mkdir(path.constData(), 0777); },
                "folder"},
        Planted{"AnotherAccountsFile",
                [](const QByteArray& path, const QString&) {
                  QFile(QFile::decodeName(path)).open(QIODevice::WriteOnly);
                  // Another account: "nobody" as root, else whoever the file can be given to.
                  (void)!::chown(path.constData(), ::geteuid() == 0 ? 65534 : 0, -1);
                },
                "another account"}),
    [](const testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

}  // namespace
