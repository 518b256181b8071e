// The same interface through a Firebird server on loopback ("localhost/<port>:/path"), where
// the password is checked: a private server of the test's own. With VELARIN_FB_SERVER=1 (the
// project's test command) a machine without the server packages fails instead of skipping.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <optional>

#include "db/IBSQL.h"
#include "db/ParameterLines.h"
#include "db/Transactions.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestDatabase.h"

namespace {

class ServerPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString missing = FirebirdServer::unavailable(); !missing.isEmpty()) {
      if (qEnvironmentVariableIntValue("VELARIN_FB_SERVER")) FAIL() << missing.toStdString();
      GTEST_SKIP() << missing.toStdString();
    }
    server.emplace();
    password = server->password();
    name = server->databaseName(dir.file("server.fdb"));
  }

  // Creates the test's database through the server, with one table and one sequence.
  void createThroughServer() {
    TIBDatabase db;
    db.SetDatabaseName(name);
    db.Params() << "USER \"SYSDBA\"" << ("PASSWORD \"" + password + "\"") << "PAGE_SIZE 4096";
    db.SetSQLDialect(3);
    db.CreateDatabase();
    execSql(db, "CREATE TABLE T (ID INTEGER, NOME VARCHAR(20))");
    execSql(db, "CREATE SEQUENCE G");
  }

  TempDir dir;
  std::optional<FirebirdServer> server;
  QString password;
  QString name;
};

TEST_F(ServerPathTest, CreatesWritesAndReadsThroughTheServer) {
  createThroughServer();
  TIBDatabase db;
  db.SetDatabaseName(name);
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
  createThroughServer();
  TIBDatabase db;
  db.SetDatabaseName(name);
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

// Each server has its own security database: another one's password does not open it. Once the
// fixture is gone, nothing listens on its port and its folder is removed.
TEST_F(ServerPathTest, EachServerIsPrivateAndGoneWithItsFixture) {
  createThroughServer();
  quint16 otherPort = 0;
  QString otherFolder;
  {
    const FirebirdServer other;
    otherPort = other.port();
    otherFolder = other.folder();
    EXPECT_NE(otherPort, server->port());
    EXPECT_NE(other.password(), password);
    TIBDatabase db;
    db.SetDatabaseName(name);
    db.Params() << "user_name=SYSDBA" << ("password=" + other.password());
    EXPECT_THROW(db.SetConnected(true), EIBError);
    EXPECT_TRUE(loopbackPortAccepts(otherPort));
  }
  EXPECT_FALSE(loopbackPortAccepts(otherPort));
  EXPECT_FALSE(QDir(otherFolder).exists());
}

// SYSDBA of the test's own server given a password with "=", edge blanks and a double quote:
// the server checks exactly that password, through the connection lines and through the
// creation lines alike.
TEST_F(ServerPathTest, APasswordWithEqualsBlanksAndAQuoteReachesTheServerExactly) {
  createThroughServer();
  const QString secret = " Zq9=wr\"ong ";
  {
    TIBDatabase admin;
    admin.SetDatabaseName(name);
    admin.Params() << "user_name=SYSDBA"
                   << "password=" + password;
    admin.SetConnected(true);
    execSql(admin, QStringLiteral("ALTER USER SYSDBA PASSWORD '%1'").arg(secret));
  }
  TIBDatabase connect;
  connect.SetDatabaseName(name);
  connect.Params() << "user_name=SYSDBA"
                   << "password=" + secret;
  connect.SetConnected(true);
  EXPECT_EQ(queryRows(connect, "SELECT CURRENT_USER FROM RDB$DATABASE"), QStringList{"SYSDBA"});
  connect.SetConnected(false);
  connect.Params() = QStringList{"user_name=SYSDBA", "password=" + secret.trimmed()};
  EXPECT_THROW(connect.SetConnected(true), EIBError);  // the blanks count

  TIBDatabase create;
  create.SetDatabaseName(server->databaseName(dir.file("nuovo.fdb")));
  create.Params() << "USER \"SYSDBA\""
                  << "PASSWORD " + quotedParameterValue(secret) << "PAGE_SIZE 4096";
  create.CreateDatabase();
  EXPECT_TRUE(create.Connected());
}

// Wrong passwords with "=", edge blanks or a double quote, to connect and to create: refused by
// the server, and no part of them shows in the error.
TEST_F(ServerPathTest, NoPartOfAPasswordShowsInTheErrors) {
  for (const QString secret : {" Zq9=wr\"ong ", "=Zq9"}) {
    TIBDatabase connect;
    connect.SetDatabaseName(name);
    connect.Params() << "user_name=SYSDBA"
                     << "password=" + secret;
    TIBDatabase create;
    create.SetDatabaseName(name);
    create.Params() << "USER \"SYSDBA\""
                    << "PASSWORD " + quotedParameterValue(secret) << "PAGE_SIZE 4096";
    for (const auto& attempt : {std::function<void()>([&] { connect.SetConnected(true); }),
                                std::function<void()>([&] { create.CreateDatabase(); })}) {
      try {
        attempt();
        ADD_FAILURE() << "accepted a wrong password";
      } catch (const EIBError& error) {
        EXPECT_TRUE(error.message().contains("password", Qt::CaseInsensitive)) << error.what();
        EXPECT_FALSE(error.message().contains("Zq9", Qt::CaseInsensitive)) << error.what();
        EXPECT_FALSE(error.message().contains("wrong", Qt::CaseInsensitive)) << error.what();
      }
    }
  }
  EXPECT_FALSE(QFile::exists(dir.file("server.fdb")));
}

}  // namespace
