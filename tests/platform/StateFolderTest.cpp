// The state folder: where it is, and files that are whole or count as absent; a file or a folder
// that is not the running account's own is not trusted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <functional>

#include "platform/Errors.h"
#include "platform/StateFolder.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/TestFiles.h"

namespace {

TEST(StateFolder, IsTheKeyElseSystemdsFolderElseStatoBesideTheExecutable) {
  struct Case {
    const char* configured;
    const char* systemd;  // nullptr: not set
    const char* expected;
  };
  const Case cases[] = {
      {"/var/lib/velarin/ditta1", "/var/lib/velarin/altro", "/var/lib/velarin/ditta1"},
      {"stato-ditta1", nullptr, "/opt/velarin/ditta1/stato-ditta1"},
      {"  ", "/var/lib/velarin/ditta1:/var/lib/velarin/x", "/var/lib/velarin/ditta1"},
      {"", nullptr, "/opt/velarin/ditta1/stato"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    EnvironmentScope environment;
    if (c.systemd)
      environment.set("STATE_DIRECTORY", c.systemd);
    else
      environment.unset("STATE_DIRECTORY");
    EXPECT_EQ(TStateFolder::locate(QString::fromUtf8(c.configured), "/opt/velarin/ditta1/"),
              QString::fromUtf8(c.expected));
  }
}

TEST(StateFolder, WritesWholeFilesForItsAccountOnly) {
  QTemporaryDir root;
  const TStateFolder folder(root.filePath("stato"));
  folder.writeJson("a.json", QJsonObject{{"uno", 1}});
  folder.writeJson("a.json", QJsonObject{{"due", 2}});
  EXPECT_EQ(folder.readJson("a.json"), QJsonObject({{"due", 2}}));
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(folder.filePath("a.json")).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(folder.path()).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"a.json"});
}

TEST(StateFolder, ADamagedFileCountsAsAbsentWithTheReason) {
  QTemporaryDir root;
  const TStateFolder folder(root.path());
  QString damaged;
  EXPECT_FALSE(folder.readJson("assente.json", &damaged));
  EXPECT_TRUE(damaged.isEmpty());
  for (const QByteArray& content :
       {QByteArray("{\"troncato\": [1, 2"), QByteArray("[1, 2]"), QByteArray("\x00\x01\x02", 3)}) {
    SCOPED_TRACE(content.toStdString());
    QFile file(folder.filePath("rotto.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    damaged.clear();
    EXPECT_FALSE(folder.readJson("rotto.json", &damaged));
    EXPECT_FALSE(damaged.isEmpty());
  }
}

// What is not a regular file of the running account is not read, however well-formed the JSON
// it leads to (a list of messages that would not be retrieved, a token); the next write replaces
// it with a file of the account's own and leaves whatever it pointed to as it was.
TEST(StateFolder, AFileThatIsNotTheAccountsOwnCountsAsDamaged) {
  struct Case {
    const char* name;
    std::function<void(const QString& path, const QString& elsewhere)> plant;
    const char* reason;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a link to a file of the account",
       [](const QString& path, const QString& elsewhere) {
         writeFile(elsewhere, "{\"uid\": [\"1\"]}");
         ASSERT_TRUE(QFile::link(elsewhere, path));
       },
       "symbolic link", false},
      {"a link to a device",
       [](const QString& path, const QString&) { ASSERT_TRUE(QFile::link("/dev/zero", path)); },
       "symbolic link", false},
      {"a FIFO",
       [](const QString& path, const QString&) {
         ASSERT_EQ(::mkfifo(encoded(path).constData(), 0600), 0);
       },
       "FIFO", false},
      {"another account's file",
       [](const QString& path, const QString&) {
         writeFile(path, "{\"uid\": [\"1\"]}");
         ASSERT_EQ(::chown(encoded(path).constData(), 65534, 65534), 0);
       },
       "another account", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // chown needs root
    QTemporaryDir root;
    const TStateFolder folder(root.filePath("stato"));
    folder.ensure();
    const QString elsewhere = root.filePath("altrove.json");
    c.plant(folder.filePath("visti.json"), elsewhere);
    QString damaged;
    EXPECT_EQ(folder.readJson("visti.json", &damaged), std::nullopt);
    EXPECT_TRUE(damaged.contains(QLatin1String(c.reason))) << damaged.toStdString();

    folder.writeJson("visti.json", QJsonObject{{"uid", "2"}});
    EXPECT_EQ(folder.readJson("visti.json"), QJsonObject({{"uid", "2"}}));
    if (QFile::exists(elsewhere)) {
      EXPECT_EQ(fileContent(elsewhere), "{\"uid\": [\"1\"]}");
    }
  }
}

// A folder that another account owns or can write to may hold anybody's files: nothing there is
// read, and nothing is written there.
TEST(StateFolder, AFolderOthersCanWriteToIsNeitherReadNorWritten) {
  QTemporaryDir root;
  const TStateFolder folder(root.filePath("stato"));
  folder.writeJson("server-tls.json", QJsonObject{{"pop3://posta.example:995", "2024"}});
  ASSERT_EQ(::chmod(encoded(folder.path()).constData(), 0777), 0);

  QString damaged;
  EXPECT_EQ(folder.readJson("server-tls.json", &damaged), std::nullopt);
  EXPECT_TRUE(damaged.contains(folder.path())) << damaged.toStdString();
  EXPECT_TRUE(damaged.contains("mode 0777")) << damaged.toStdString();
  EXPECT_THROW(folder.writeJson("server-tls.json", QJsonObject()), EInOutError);
  EXPECT_THROW(folder.writeJson("oauth2.json", QJsonObject()), EInOutError);
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{"server-tls.json"});
  EXPECT_EQ(fileContent(folder.filePath("server-tls.json")),
            "{\"pop3://posta.example:995\":\"2024\"}");
}

TEST(StateFolder, FileNamesAreSafeAndTellKeysApart) {
  const QString a = TStateFolder::fileName("visti", {"pop.example.it:995", "mario/../x"});
  const QString b = TStateFolder::fileName("visti", {"pop.example.it:995", "mario/../y"});
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.contains('/'));
  EXPECT_TRUE(a.startsWith("visti-pop.example.it_995-mario_.._x-")) << qPrintable(a);
}

}  // namespace
