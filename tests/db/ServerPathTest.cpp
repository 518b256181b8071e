// The same interface through a Firebird server on loopback ("localhost:/path"), where the
// password is checked. The project's scripts start the server and set VELARIN_FB_SERVER=1.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>

#include "db/IBSQL.h"
#include "db/Transactions.h"
#include "tests/support/TestDatabase.h"

namespace {

QString serverPassword() {
  QFile file("/etc/firebird/3.0/SYSDBA.password");
  if (!file.open(QIODevice::ReadOnly)) return {};
  const auto match =
      QRegularExpression("ISC_PASSWORD=\"?([^\"\\n]*)").match(QString::fromUtf8(file.readAll()));
  return match.hasMatch() ? match.captured(1) : QString();
}

class ServerPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    password = serverPassword();
    if (password.isEmpty()) {
      if (qEnvironmentVariableIntValue("VELARIN_FB_SERVER"))
        FAIL() << "no SYSDBA password of the server";
      GTEST_SKIP() << "no Firebird server here (scripts/firebird-server.sh start)";
    }
    // The server runs as user firebird: it must be able to write into the folder.
    ::chmod(dir.path().toLocal8Bit().constData(), 0777);
    name = "localhost:" + dir.file("server.fdb");
  }

  TempDir dir;
  QString password;
  QString name;
};

TEST_F(ServerPathTest, CreatesWritesAndReadsThroughTheServer) {
  TIBDatabase db;
  db.SetDatabaseName(name);
  db.Params() << "USER \"SYSDBA\"" << ("PASSWORD \"" + password + "\"") << "PAGE_SIZE 4096";
  db.SetSQLDialect(3);
  try {
    db.CreateDatabase();
  } catch (const EIBError& error) {
    if (!qEnvironmentVariableIntValue("VELARIN_FB_SERVER")) GTEST_SKIP() << error.what();
    throw;
  }
  execSql(db, "CREATE TABLE T (ID INTEGER, NOME VARCHAR(20))");
  execSql(db, "CREATE SEQUENCE G");
  db.SetConnected(false);

  db.Params() = QStringList{"user_name=SYSDBA", "password=" + password};
  db.SetConnected(true);
  auto transaction = CreaTransazione(db, 0);
  TIBSQL insert;
  insert.SetDatabase(&db);
  insert.SetTransaction(transaction.get());
  insert.SQL() << "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME)";
  insert.ParamByName("ID").SetAsInteger(IncrementaGeneratore("G", db, 1));
  insert.ParamByName("NOME").SetAsString(QString::fromUtf8("città"));
  insert.ExecQuery();
  transaction->CommitRetaining();
  TIBSQL select;
  select.SetDatabase(&db);
  select.SetTransaction(transaction.get());
  select.SQL() << "SELECT ID, NOME FROM T";
  select.ExecQuery();
  EXPECT_EQ(select.FieldByName("ID").AsInteger(), 1);
  EXPECT_EQ(select.FieldByName("NOME").AsString(), QString::fromUtf8("città"));
}

TEST_F(ServerPathTest, AWrongPasswordIsRefusedAndNotRepeatedInTheMessage) {
  TIBDatabase db;
  db.SetDatabaseName("localhost:employee");
  db.Params() << "user_name=SYSDBA"
              << "password=wrong-secret";
  try {
    db.SetConnected(true);
    FAIL() << "connected with a wrong password";
  } catch (const EIBError& error) {
    EXPECT_TRUE(error.message().contains("password", Qt::CaseInsensitive)) << error.what();
    EXPECT_FALSE(error.message().contains("wrong-secret"));
  }
}

}  // namespace
