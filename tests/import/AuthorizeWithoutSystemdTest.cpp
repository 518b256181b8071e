// The device sign-in (--autorizza) of a machine without a running systemd, by the README's own
// command for it, taken from the README as it stands: the root shell's subshell reads the
// environment file and runuser runs the real executable as an unprivileged account, against
// the private token endpoint's device flow. The refresh token must land in the state folder the
// command names, in a file of that account.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "tests/support/ImportScenario.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TokenEndpoint.h"

namespace {

const QString kUser = QStringLiteral("ufficio@example.com");
// The account the command runs the program as when the test runs as root; without root the
// test is that account already and runuser (which needs root) is left out.
const char* const kAccount = "nobody";

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The README's indented command block that runs --autorizza with runuser, as the shell reads it.
QString readmeCommand() {
  const QString readme = readText(QStringLiteral(VELARIN_SOURCE_DIR "/README.md"));
  static const QRegularExpression block(QStringLiteral("(?:^ {4}.*\\n)+"),
                                        QRegularExpression::MultilineOption);
  for (auto it = block.globalMatch(readme); it.hasNext();) {
    QString command = it.next().captured(0);
    if (!command.contains(QLatin1String("--autorizza")) ||
        !command.contains(QLatin1String("runuser")))
      continue;
    command.replace(
        QRegularExpression(QStringLiteral("^    "), QRegularExpression::MultilineOption),
        QString());
    return command;
  }
  return {};
}

bool changeOwner(const QString& path, uid_t uid, gid_t gid) {
  return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

TEST(AuthorizeWithoutSystemd, TheReadmesRunuserCommandStoresTheRefreshToken) {
  QString command = readmeCommand();
  ASSERT_FALSE(command.isEmpty()) << "README has no runuser command for --autorizza";

  TempDir dir;
  TokenEndpoint endpoint(kUser);
  endpoint.set("device", QJsonObject{{"pending", 1}, {"interval", 1}});
  ImportScenario scenario(dir.path());
  ImportSettings settings;
  settings.account = kUser;
  settings.password = "parola-mai-usata";
  settings.porta = "995";
  settings.parametri = {{"SicurezzaPOP3", "ssl"},
                        {"CertificatiPOP3", "autorita.pem"},
                        {"AutenticazionePosta", "oauth2"},
                        {"OAuth2Endpoint", endpoint.tokenUrl()},
                        {"OAuth2ClientId", TokenEndpoint::kClientId},
                        {"OAuth2Scope", "https://outlook.office365.com/.default offline_access"},
                        {"OAuth2Flusso", "refresh_token"}};
  scenario.applySettings(settings);
  ASSERT_TRUE(
      QFile::copy(TestCertificates::instance().authority(), scenario.binFolder() + "autorita.pem"));
  const QString state = dir.file("stato");
  const QString lock = dir.file("firebird-lock");
  for (const QString& folder : {state, lock}) ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(QFile::setPermissions(state, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  // The environment file as step 5 of the README writes one, with the secrets of the run.
  const QString environmentFile = dir.file("ditta1.env");
  {
    QFile file(environmentFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("FIREBIRD_LOCK='" + QFile::encodeName(lock) + "'\n");
    file.write(QByteArray("VELARIN_OAUTH2_CLIENT_SECRET='") + TokenEndpoint::kClientSecret + "'\n");
  }

  const bool root = ::geteuid() == 0;
  uid_t uid = ::geteuid();
  if (root) {
    const passwd* account = ::getpwnam(kAccount);
    ASSERT_NE(account, nullptr) << kAccount << " missing";
    uid = account->pw_uid;
    // What step 3 gives velarin: the installation readable, the data and the state its own.
    ASSERT_TRUE(QFile::setPermissions(
        dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther));
    for (const QString& path :
         {scenario.root() + "/data", scenario.companyPath(), scenario.registryPath(), state, lock})
      ASSERT_TRUE(changeOwner(path, account->pw_uid, account->pw_gid)) << path.toStdString();
  }

  // The README's names, each of which must be in the command, for this installation's.
  const QList<QPair<QString, QString>> names{
      {"/etc/velarin/ditta1.env", environmentFile},
      {"/var/lib/velarin/ditta1", state},
      {"/opt/velarin/ditta1/Velarin", scenario.binFolder() + "Velarin"},
      {"runuser -u velarin --", root ? QStringLiteral("runuser -u %1 --").arg(kAccount) : ""}};
  for (const auto& [readme, here] : names) {
    ASSERT_TRUE(command.contains(readme))
        << readme.toStdString() << " not in " << command.toStdString();
    command.replace(readme, here);
  }

  QProcess shell;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM", "STATE_DIRECTORY",
                           "VELARIN_OAUTH2_CLIENT_SECRET", "VELARIN_OAUTH2_REFRESH_TOKEN"})
    environment.remove(name);
  environment.insert("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  shell.setProcessEnvironment(environment);
  shell.setWorkingDirectory(dir.path());
  shell.start("/bin/bash", {"-c", command});
  shell.closeWriteChannel();
  ASSERT_TRUE(shell.waitForFinished(180000));
  const QString output = QString::fromLocal8Bit(shell.readAllStandardError());
  EXPECT_EQ(shell.exitCode(), 1001 & 0xFF) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("Per autorizzare l'accesso alla casella %1: aprire "
                                             "https://127.0.0.1:%2/device")
                                  .arg(kUser)
                                  .arg(endpoint.port())))
      << output.toStdString();
  EXPECT_TRUE(output.contains("Autorizzazione completata: il refresh token della casella " + kUser))
      << output.toStdString();

  // The token file of the account, in the folder the command named.
  const QStringList files = QDir(state).entryList({"oauth2-*"}, QDir::Files);
  ASSERT_EQ(files.size(), 1) << output.toStdString();
  const QString tokenFile = QDir(state).filePath(files.first());
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(tokenFile).constData(), &status), 0);
  EXPECT_EQ(status.st_uid, uid);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const QJsonObject tokens = QJsonDocument::fromJson(readText(tokenFile).toUtf8()).object();
  EXPECT_FALSE(endpoint.lastIssuedRefreshToken().isEmpty());
  EXPECT_EQ(tokens.value("refresh_token").toString(), endpoint.lastIssuedRefreshToken());
}

}  // namespace
