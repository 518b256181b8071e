// Files at names where something else may lie: only a regular file of the running account is
// read or appended to; a link, a FIFO, a device, a folder or another account's file is refused at
// once with what it is, and left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "platform/OwnFile.h"
#include "tests/support/TestFiles.h"

namespace {

struct Planted {
  const char* name;
  // Puts something at path (in folder) and gives the path to use: most cases use path itself.
  std::function<QString(const QString& path, const QString& folder)> plant;
  const char* reason;
  bool needsRoot = false;
};

void PrintTo(const Planted& c, std::ostream* os) {
  *os << c.name;
}

class PlantedFile : public testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    if (GetParam().needsRoot && ::geteuid() != 0)
      GTEST_SKIP() << "giving a file to another account needs root";
    path = GetParam().plant(folder.filePath("velarin.log"), folder.path());
    ASSERT_EQ(::lstat(encoded(path).constData(), &before), 0);
  }
  void expectRefused(const std::function<void()>& use) {
    try {
      use();
      ADD_FAILURE() << "used " << path.toStdString();
    } catch (const EUnusableFile& refused) {
      EXPECT_EQ(refused.path(), path);
      EXPECT_TRUE(refused.reason().contains(QLatin1String(GetParam().reason)))
          << refused.reason().toStdString();
      EXPECT_TRUE(refused.message().contains(path)) << refused.message().toStdString();
    }
    struct stat after {};
    ASSERT_EQ(::lstat(encoded(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
  }

  QTemporaryDir folder;
  QString path;
  struct stat before {};
};

// Neither read nor appended to, and nothing waits: a FIFO with nobody at its other end would
// block a plain open for ever.
TEST_P(PlantedFile, IsRefusedForReadingAndAppendingWithWhatItIs) {
  expectRefused([&] { readOwnFile(path, 1024); });
  expectRefused([&] { TOwnFile::open(path, O_WRONLY | O_APPEND | O_CREAT, 0644); });
  // What a link points to is left as it was.
  if (QFile::exists(folder.filePath("altrove.eml"))) {
    EXPECT_EQ(fileContent(folder.filePath("altrove.eml")), "il messaggio\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    OwnFile, PlantedFile,
    testing::Values(Planted{"SymbolicLinkToAFileOfTheAccount",
                            [](const QString& path, const QString& folder) {
                              writeFile(folder + "/altrove.eml", "il messaggio\r\n");
                              EXPECT_TRUE(QFile::link(folder + "/altrove.eml", path));
                              return path;
                            },
                            "symbolic link"},
                    Planted{"SymbolicLinkToADevice",
                            [](const QString& path, const QString&) {
                              EXPECT_TRUE(QFile::link("/dev/zero", path));
                              return path;
                            },
                            "symbolic link"},
                    Planted{"Fifo",
                            [](const QString& path, const QString&) {
                              EXPECT_EQ(::mkfifo(encoded(path).constData(), 0666), 0);
                              return path;
                            },
                            "FIFO"},
                    Planted{
                        "Device",
                        [](const QString&, const QString&) { return QStringLiteral("/dev/zero"); },
                        "device"},
                    Planted{"Folder",
                            [](const QString& path, const QString&) {
                              EXPECT_EQ(::mkdir(encoded(path).constData(), 0700), 0);
                              return path;
                            },
                            "folder"},
                    Planted{"AnotherAccountsFile",
                            [](const QString& path, const QString&) {
                              writeFile(path, "altro\r\n");
                              EXPECT_EQ(::chown(encoded(path).constData(), 65534, 65534), 0);
                              return path;
                            },
                            "another account (user id 65534)", true}),
    [](const testing::TestParamInfo<Planted>& info) { return std::string(info.param.name); });

TEST(OwnFile, ReadsAndAppendsToAFileOfTheAccount) {
  QTemporaryDir folder;
  const QString path = folder.filePath("velarin.log");
  EXPECT_EQ(readOwnFile(path, 1024), std::nullopt);
  TOwnFile::open(path, O_WRONLY | O_APPEND | O_CREAT, 0600)->write("uno\r\n");
  TOwnFile::open(path, O_WRONLY | O_APPEND | O_CREAT, 0600)->write("due\r\n");
  EXPECT_EQ(readOwnFile(path, 1024), QByteArray("uno\r\ndue\r\n"));
  EXPECT_FALSE(TOwnFile::open(folder.filePath("assente"), O_RDONLY));
  EXPECT_THROW(TOwnFile::open(folder.filePath("manca/velarin.log"), O_WRONLY | O_CREAT),
               EInOutError);
}

// A read takes at most the limit, counted as it reads: a file of /proc reports a size of 0.
TEST(OwnFile, AReadStopsAtItsLimitWhateverSizeTheFileReports) {
  QTemporaryDir folder;
  const QString path = folder.filePath("stato.json");
  writeFile(path, QByteArray(100, 'x'));
  EXPECT_EQ(readOwnFile(path, 100)->size(), 100);
  EXPECT_THROW(readOwnFile(path, 99), EInOutError);

  const QString proc = QStringLiteral("/proc/self/maps");
  struct stat status {};
  ASSERT_EQ(::stat(encoded(proc).constData(), &status), 0);
  ASSERT_EQ(status.st_size, 0);
  EXPECT_GT(readOwnFile(proc, 1 << 24)->size(), 16);
  EXPECT_THROW(readOwnFile(proc, 16), EInOutError);
}

// A folder is the account's own when it belongs to it and no other account can write to it.
TEST(OwnFile, AFolderIsTheAccountsOwnWhenNoOtherAccountCanWriteToIt) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;          // -1: the running account
    const char* problem;  // empty: none
  };
  const Case cases[] = {
      {"closed", 0700, uid_t(-1), ""},
      {"readable by all", 0755, uid_t(-1), ""},
      {"writable by its group", 0770, uid_t(-1),
       "the accounts of its group can write to it (mode 0770)"},
      {"writable by all", 0777, uid_t(-1), "every account can write to it (mode 0777)"},
      {"sticky, writable by all", 01777, uid_t(-1), "every account can write to it (mode 1777)"},
      {"another account's", 0700, 65534, "it belongs to another account (user id 65534)"},
  };
  QTemporaryDir root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != uid_t(-1) && ::geteuid() != 0) continue;  // chown needs root
    const QString folder = root.filePath(QString::fromUtf8(c.name));
    ASSERT_EQ(::mkdir(encoded(folder).constData(), 0700), 0);
    ASSERT_EQ(::chmod(encoded(folder).constData(), c.mode), 0);
    if (c.owner != uid_t(-1)) {
      ASSERT_EQ(::chown(encoded(folder).constData(), c.owner, -1), 0);
    }
    EXPECT_EQ(ownFolderProblem(folder), QString::fromUtf8(c.problem));
  }
  EXPECT_EQ(ownFolderProblem(root.filePath("assente")), QString());
  writeFile(root.filePath("file"), "x");
  EXPECT_EQ(ownFolderProblem(root.filePath("file")), "it is not a folder");
}

}  // namespace
