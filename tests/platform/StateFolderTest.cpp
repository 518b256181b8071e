// The state folder: where it is, and files that are whole or count as absent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include "platform/StateFolder.h"
#include "tests/support/EnvironmentScope.h"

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

TEST(StateFolder, FileNamesAreSafeAndTellKeysApart) {
  const QString a = TStateFolder::fileName("visti", {"pop.example.it:995", "mario/../x"});
  const QString b = TStateFolder::fileName("visti", {"pop.example.it:995", "mario/../y"});
  EXPECT_NE(a, b);
  EXPECT_FALSE(a.contains('/'));
  EXPECT_TRUE(a.startsWith("visti-pop.example.it_995-mario_.._x-")) << qPrintable(a);
}

}  // namespace
