// velarin-prova --casella on an installation whose user registry and company database are
// reached through a Firebird server (a private one on loopback): the row is found and changed
// the way the program reaches it, with the credentials of ISC_USER and ISC_PASSWORD, and a
// value that would end an SQL text in quotes is stored as it is.
#include <gtest/gtest.h>

#include <QProcess>

#include "tests/support/FirebirdServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/TestDatabase.h"

namespace {

struct Output {
  int exitCode = -1;
  QString out;
  QString err;
};

Output casella(const ImportScenario& scenario, const QStringList& arguments,
               const QList<QPair<QString, QString>>& credentials) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"ISC_USER", "ISC_PASSWORD", "DISPLAY", "WAYLAND_DISPLAY"})
    environment.remove(name);
  for (const auto& [name, value] : credentials) environment.insert(name, value);
  process.setProcessEnvironment(environment);
  process.start(VELARIN_PROVA_EXECUTABLE,
                QStringList{"--casella", "--installazione", scenario.binFolder()} + arguments);
  process.closeWriteChannel();
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromLocal8Bit(process.readAllStandardOutput()),
          QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(MailboxSettingsThroughAServer, TheRowIsChangedWithTheEnvironmentsCredentials) {
  if (const QString missing = FirebirdServer::unavailable(); !missing.isEmpty()) {
    if (qEnvironmentVariableIntValue("VELARIN_FB_SERVER")) FAIL() << missing.toStdString();
    GTEST_SKIP() << missing.toStdString();
  }
  TempDir dir;
  ImportScenario scenario(dir.path());
  ImportSettings settings;
  settings.porta = "110";
  scenario.applySettings(settings);
  FirebirdServer server;
  scenario.useServer(server.serverName());
  const QList<QPair<QString, QString>> credentials{{"ISC_USER", server.user()},
                                                   {"ISC_PASSWORD", server.password()}};
  const QString account = "o'brien'; DELETE FROM VELARIN; --";
  const Output changed =
      casella(scenario, {"--server", "posta.example.com", "--account", account}, credentials);
  ASSERT_EQ(changed.exitCode, 0) << changed.err.toStdString();
  EXPECT_TRUE(changed.out.contains("riga VELARIN del database della ditta " +
                                   server.databaseName(scenario.companyPath())))
      << changed.out.toStdString();
  EXPECT_TRUE(changed.out.contains("  account (NOMEACCOUNT): " + account + "\n"));

  // Without the server's password nothing is reached, and the failure says where it stopped.
  const Output refused = casella(scenario, {"--porta", "995"}, {{"ISC_USER", server.user()}});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.err.contains(server.serverName())) << refused.err.toStdString();

  auto company = std::make_unique<TIBDatabase>();
  company->SetDatabaseName(server.databaseName(scenario.companyPath()));
  company->Params() = QStringList{"user_name=" + server.user(), "password=" + server.password()};
  company->SetConnected(true);
  EXPECT_EQ(queryRows(*company, "SELECT POP3, PORTAPOP3, NOMEACCOUNT, PAROLACHIAVE FROM VELARIN"),
            QStringList{"posta.example.com|110|" + account + "|segreta"});
}

}  // namespace
