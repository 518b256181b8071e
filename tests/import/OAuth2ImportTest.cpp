// Imports signed in with OAuth 2.0, the real executable against a private Dovecot that checks the
// tokens itself and a private token endpoint: the application's own access, a refresh token
// rotated at each use, an expired access token renewed, --autorizza, a Google Workspace service
// account's signed assertion, the warnings before the secret expires, and each refusal stopping
// the run with its line before anything is imported. No token ever leaves the token file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "platform/StateFolder.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TokenEndpoint.h"

namespace {

// The same name is the Dovecot login, the account in the settings and the user the token endpoint
// is built for. Some expected lines in the refusal table spell it out, so a change here must be
// made there too.
const QString kUser = QStringLiteral("ufficio@example.com");
// Dovecot and the settings both get this password, so a program that fell back to password sign-in
// would get in. That makes the absence of method=PLAIN in the log and of this text in the error
// line worth checking.
const QString kUnusedPassword = QStringLiteral("parola-mai-usata");
// Each installation starts with these two messages in the mailbox. The sample dot-lines.eml is
// left out on purpose: tests deliver it between runs as the new message, and expect the count to
// grow from 2 to 3.
const QStringList kCorpus = {"utf8-base64-subject.eml", "cp1252-euro.eml"};

enum class Flow { ClientCredentials, RefreshToken, ServiceAccount };

// Gives the value written for OAuth2Flusso. The switch has no default, so an enumerator added to
// Flow without a case of its own would end up as account_di_servizio.
const char* flowName(Flow flow) {
  switch (flow) {
    case Flow::ClientCredentials:
      return "client_credentials";
    case Flow::RefreshToken:
      return "refresh_token";
    case Flow::ServiceAccount:
      break;
  }
  return "account_di_servizio";
}

// One installation signing in with OAuth 2.0: endpoint, mailbox and the program's folder.
class Installation {
 public:
  // mechanisms: those Dovecot takes tokens by (empty: none, a server without OAuth 2.0).
  // imap: the mailbox is read over IMAP rather than POP3.
  // further: keys of the parameter file besides the sign-in's.
  explicit Installation(Flow flow, const QString& mechanisms = "xoauth2 oauthbearer",
                        const QString& security = "ssl", bool imap = false,
                        const QList<QPair<QString, QString>>& further = {}) {
    const TestCertificates::Pair certificate = TestCertificates::instance().server();
    std::optional<DovecotServer::OAuth2> oauth2;
    // Dovecot is handed the endpoint's key as it is now, at construction, and checks tokens with
    // that. A test that changes the endpoint's signing key later makes the two disagree, which the
    // MailboxRefusingAValidToken row relies on.
    if (!mechanisms.isEmpty()) oauth2 = DovecotServer::OAuth2{endpoint.key(), mechanisms};
    dovecot = std::make_unique<DovecotServer>(
        DovecotServer::Tls{certificate.certificate, certificate.key}, QString(), oauth2);
    dovecot->addUser(kUser, kUnusedPassword);
    for (const QString& sample : kCorpus) dovecot->deliver(kUser, sampleMessage(sample));

    scenario = std::make_unique<ImportScenario>(dir.path());
    scenario->addBaseFolder(1, dir.path());
    ImportSettings settings;
    settings.account = kUser;
    settings.password = kUnusedPassword;
    // Anything but "ssl" counts as not implicit TLS and selects the plain port, so "nessuna"
    // connects to dovecot->port(), or to imapPort() when imap is set.
    const bool implicitTls = security == "ssl";
    settings.porta =
        QString::number(imap ? (implicitTls ? dovecot->imapsPort() : dovecot->imapPort())
                             : (implicitTls ? dovecot->tlsPort() : dovecot->port()));
    // Besides the sign-in keys, a run log and a status file are switched on. The status file is
    // what statusFile() reads, and both lie among the files searched for leaked tokens.
    settings.parametri = {{"SicurezzaPOP3", security},
                          {"CertificatiPOP3", TestCertificates::instance().authority()},
                          {"RegistroEsecuzioni", "registro.txt"},
                          {"FileStato", "velarin.prom"},
                          {"AutenticazionePosta", "oauth2"},
                          {"OAuth2Endpoint", endpoint.tokenUrl()},
                          {"OAuth2ClientId", TokenEndpoint::kClientId},
                          {"OAuth2Scope", "https://outlook.office365.com/.default"},
                          {"OAuth2Flusso", flowName(flow)},
                          {"ProtocolloPosta", imap ? "imap" : "pop3"}};
    if (flow == Flow::ServiceAccount) {
      // Google's way: the key file names the account and the endpoint; the scope is Google's.
      settings.parametri.removeIf([](const QPair<QString, QString>& key) {
        // The three keys are removed rather than left with other values, so the run can succeed
        // only by taking the endpoint and the account from the key file.
        return key.first == "OAuth2Endpoint" || key.first == "OAuth2ClientId" ||
               key.first == "OAuth2Scope";
      });
      settings.parametri.append(QPair<QString, QString>("OAuth2FileChiave", "chiave.json"));
      // Owner-only permissions are needed for the run to accept the key file: the refusal table
      // rewrites the same content with mode 0644 and expects the run to stop.
      writeKeyFile(endpoint.serviceAccountKey(), 0600);
    }
    // Extra keys are appended, not merged: a key already in the list would then stand there twice.
    // They have to be added before applySettings, which is called once, just below.
    settings.parametri.append(further);
    scenario->applySettings(settings);
    // The client secret is set for all three flows. A test that needs a wrong one overrides it
    // through the public environment member after construction and before run().
    environment.set("VELARIN_OAUTH2_CLIENT_SECRET", TokenEndpoint::kClientSecret);
    // Cleared first so that a value in the environment of whoever runs the tests cannot reach the
    // program. The refresh flow then sets its own, and registers the same "rt-first" with the
    // endpoint so that the first renewal is accepted.
    environment.unset("VELARIN_OAUTH2_REFRESH_TOKEN");
    if (flow == Flow::RefreshToken) {
      endpoint.set("refresh_tokens", QJsonArray{"rt-first"});
      environment.set("VELARIN_OAUTH2_REFRESH_TOKEN", "rt-first");
    }
  }

  // Tests start the program through this method rather than through the scenario, because it also
  // keeps both output streams for expectNoTokenOutsideTheTokenFile(). The exit code is left to the
  // caller.
  RunResult run(const QStringList& arguments = {}) {
    const RunResult result = scenario->run(arguments);
    EXPECT_TRUE(result.finished);
    outputs_ << result.standardError << result.standardOutput;
    return result;
  }

  QString keyFile() const { return scenario->binFolder() + "chiave.json"; }
  // May be called again to replace the file, since opening with WriteOnly truncates it. The mode
  // is set by an explicit chmod, so the umask has no say in it. A failed ASSERT leaves this method
  // only; the caller goes on.
  void writeKeyFile(const QByteArray& content, mode_t mode) const {
    QFile file(keyFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(keyFile()).constData(), mode), 0);
  }
  // A missing file reads as an empty string, so a test that looks for a metric in it fails on its
  // own assertion.
  QString statusFile() const {
    QFile file(scenario->binFolder() + "velarin.prom");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }

  QString stateFolder() const { return scenario->binFolder() + "stato"; }
  // The program chooses the file's name, so it is found by its prefix. With no match, or more than
  // one, the path is empty: tokens() then returns an empty object, and the leak search excludes no
  // file at all.
  QString tokenFile() const {
    const QStringList files = QDir(stateFolder()).entryList({"oauth2-*"}, QDir::Files);
    return files.size() == 1 ? QDir(stateFolder()).filePath(files.first()) : QString();
  }
  QJsonObject tokens() const {
    QFile file(tokenFile());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  // Overwrites the token file under the name it already has, so a run must have created it first.
  // Writing goes through the program's own TStateFolder, the class for its state folder, rather
  // than a plain QFile.
  void setTokens(const QJsonObject& content) const {
    TStateFolder(stateFolder()).writeJson(QFileInfo(tokenFile()).fileName(), content);
  }
  // Counts contacts in the database. The tests expect one for each imported message, so 0 means
  // that a run stopped before importing.
  int imported() const { return scenario->rows("SELECT CODICE FROM CONTATT").size(); }

  // No token of the endpoint in any output of the runs, or in any file of the installation but
  // the token file (databases, .eml files, run log, status file, state files).
  void expectNoTokenOutsideTheTokenFile() const {
    const QStringList tokens = endpoint.tokens();
    // Without this check an endpoint that had issued nothing would let the search below pass
    // without looking for anything. Callers must therefore have had at least one token issued.
    ASSERT_FALSE(tokens.isEmpty());
    for (const QString& output : outputs_) {
      for (const QString& token : tokens)
        EXPECT_FALSE(output.contains(token)) << output.toStdString();
    }
    // Hidden files are included and subfolders are walked, so a temporary or dot file left behind
    // by the program is searched as well.
    QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      // The paths are compared as text. Should the two ever be spelt differently, the token file
      // would be searched like the others and the test would fail, not pass by mistake.
      if (path == tokenFile()) continue;
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
      // Files are read whole and searched as raw bytes, which works for databases as well as for
      // text, with no need to know each format.
      const QByteArray content = file.readAll();
      for (const QString& token : tokens)
        EXPECT_FALSE(content.contains(token.toLatin1())) << path.toStdString();
    }
  }

  // Members are destroyed in reverse order, so the folder declared first goes last, after the
  // scenario and the servers. Keep it at the top when adding members that work inside it.
  TempDir dir;
  TokenEndpoint endpoint{kUser};
  std::unique_ptr<DovecotServer> dovecot;
  std::unique_ptr<ImportScenario> scenario;
  EnvironmentScope environment;

 private:
  // Standard error and standard output of each run so far, in order. It grows through run() and is
  // never cleared, so one search at the end of a test covers all its runs.
  QStringList outputs_;
};

TEST(OAuth2Import, TheApplicationsOwnAccessImportsAndReusesItsToken) {
  Installation installation(Flow::ClientCredentials);
  RunResult result = installation.run();
  // An empty standard error is the strict form of success here: a warning, a duplicate report or a
  // sign-in failure would each leave a line.
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size());
  EXPECT_TRUE(installation.dovecot->messages(kUser).isEmpty());
  EXPECT_TRUE(installation.dovecot->log().contains("method=XOAUTH2"));
  struct stat status {};
  // If no single token file exists, tokenFile() is empty and stat fails, so this also asserts that
  // the first run stored its token. The mask 0777 keeps the permission bits and drops the file
  // type.
  ASSERT_EQ(::stat(QFile::encodeName(installation.tokenFile()).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  // The next run, minutes later, signs in with the same token: the endpoint is not asked.
  installation.dovecot->deliver(kUser, sampleMessage("dot-lines.eml"));
  result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size() + 1);
  // One request after two runs is the proof of reuse: the first run asked for the token, and the
  // second imported its message without asking again.
  EXPECT_EQ(installation.endpoint.requests().size(), 1);
  installation.expectNoTokenOutsideTheTokenFile();
}

TEST(OAuth2Import, AnImapMailboxSignsInTheSameWay) {
  Installation installation(Flow::ClientCredentials, "xoauth2 oauthbearer", "ssl", true);
  const RunResult result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size());
  EXPECT_TRUE(installation.dovecot->messages(kUser).isEmpty());
  // The imap-login prefix matters: the import alone would look the same over POP3, and this shows
  // that the mailbox was really opened over IMAP.
  EXPECT_TRUE(installation.dovecot->log().contains("imap-login: Info: Login: user=<" + kUser +
                                                   ">, method=XOAUTH2"))
      << installation.dovecot->log().toStdString();
  installation.expectNoTokenOutsideTheTokenFile();
}

TEST(OAuth2Import, ARefreshTokenIsRotatedAndAnExpiredAccessTokenRenewed) {
  Installation installation(Flow::RefreshToken);
  RunResult result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size());
  // Taken before the second run, because lastIssuedRefreshToken() moves on with each renewal. The
  // chain is rt-first from the environment, then this one, then the one issued in the second run.
  const QString rotated = installation.endpoint.lastIssuedRefreshToken();
  EXPECT_FALSE(rotated.isEmpty());
  EXPECT_EQ(installation.tokens().value("refresh_token").toString(), rotated);

  // The access token has expired by the next run: a new one comes by the stored refresh token
  // (not the environment's, long spent), and the refresh token given with it is stored.
  QJsonObject content = installation.tokens();
  // Only the expiry is changed, to ten seconds ago. The stored refresh token stays in the object,
  // so the next run still has the means to renew.
  content.insert("access_token_expires",
                 QDateTime::currentDateTimeUtc().addSecs(-10).toString(Qt::ISODate));
  installation.setTokens(content);
  installation.dovecot->deliver(kUser, sampleMessage("dot-lines.eml"));
  result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size() + 1);
  const QList<QJsonObject> requests = installation.endpoint.requests();
  // Has to be an ASSERT, since the next line indexes the second request. It also shows that each
  // of the two runs asked exactly once.
  ASSERT_EQ(requests.size(), 2);
  EXPECT_EQ(requests[1].value("refresh_token").toString(), rotated);
  EXPECT_NE(installation.endpoint.lastIssuedRefreshToken(), rotated);
  EXPECT_EQ(installation.tokens().value("refresh_token").toString(),
            installation.endpoint.lastIssuedRefreshToken());
  installation.expectNoTokenOutsideTheTokenFile();
}

TEST(OAuth2Import, AutorizzaStoresTheRefreshTokenAndDoesNothingElse) {
  Installation installation(Flow::RefreshToken);
  // The constructor put a working refresh token in the environment for this flow. With it removed,
  // whatever is stored afterwards can come only from the authorization itself.
  installation.environment.unset("VELARIN_OAUTH2_REFRESH_TOKEN");
  installation.endpoint.set("device", QJsonObject{{"pending", 1}, {"interval", 1}});
  installation.endpoint.set("lifetime", 60);  // the runs after it renew the access token
  RunResult result = installation.run({"--autorizza"});
  // The expected text stops at the fixed prefix of the code to type in, as the rest of the code is
  // not known to the test.
  const QString expected =
      QStringLiteral(
          "Per autorizzare l'accesso alla casella %1: aprire https://127.0.0.1:%2/device "
          "su un qualsiasi dispositivo, inserire il codice VLRN-")
          .arg(kUser)
          .arg(installation.endpoint.port());
  EXPECT_TRUE(result.standardError.contains(expected)) << result.standardError.toStdString();
  EXPECT_TRUE(result.standardError.contains("Autorizzazione completata"))
      << result.standardError.toStdString();
  EXPECT_FALSE(result.standardError.contains("Controllo")) << "not the check mode";
  // Kept in a variable because the later import renews and may be issued another refresh token.
  // The check on the last request needs the value that --autorizza stored.
  const QString issued = installation.endpoint.lastIssuedRefreshToken();
  EXPECT_EQ(installation.tokens().value("refresh_token").toString(), issued);
  EXPECT_EQ(installation.dovecot->messages(kUser).size(), kCorpus.size());
  // Any sign-in, whatever its mechanism, would put method= in Dovecot's log, so this covers token
  // and password alike. The messages still in the mailbox, checked just above, would not show a
  // log-in by themselves.
  EXPECT_FALSE(installation.dovecot->log().contains("method=")) << "the mailbox was contacted";
  EXPECT_EQ(installation.imported(), 0);
  EXPECT_TRUE(installation.scenario->emlFiles().isEmpty());

  // The runs after it import with what it stored.
  result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size());
  EXPECT_EQ(installation.endpoint.requests().constLast().value("refresh_token").toString(), issued);
  installation.expectNoTokenOutsideTheTokenFile();
}

// An office that reaches the Internet through a proxy names it in the environment: libcurl takes
// https_proxy (or HTTPS_PROXY) unless no_proxy names the host. The token request then goes
// through the proxy's tunnel (the endpoint's certificate still checked end to end), and the
// mailbox's own connection never does.
struct ProxyCase {
  // Also the suffix of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  const char* name;
  const char* variable;
  const char* noProxy;  // null: unset
  // Whether the token request is expected to reach the proxy. The mailbox connection is expected
  // to stay away from it in either case.
  bool tunnelled;
};

class TokenThroughProxy : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(TokenThroughProxy, OnlyTheTokenRequestTakesTheProxy) {
  const ProxyCase& c = GetParam();
  Installation installation(Flow::ClientCredentials);
  ConnectProxy proxy;
  // All the proxy variables are cleared, not just the one under test, because a machine that has
  // its own proxy settings would otherwise change which route is taken.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                           "NO_PROXY", "http_proxy"})
    installation.environment.unset(name);
  installation.environment.set(c.variable, proxy.url().toLatin1());
  if (c.noProxy) installation.environment.set("no_proxy", c.noProxy);
  const RunResult result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size());
  // Checked in the untunnelled case too: the proxy must have seen nothing while the endpoint was
  // asked once, so the request went there directly.
  EXPECT_EQ(installation.endpoint.requests().size(), 1);
  // The whole list is compared. Mailbox and endpoint are both local, so the port tells them apart:
  // a tunnel opened for the mailbox would appear as a second entry and fail the test.
  EXPECT_EQ(proxy.tunnels(),
            c.tunnelled
                ? QStringList{QStringLiteral("127.0.0.1:%1").arg(installation.endpoint.port())}
                : QStringList());
}

INSTANTIATE_TEST_SUITE_P(Table, TokenThroughProxy,
                         ::testing::Values(ProxyCase{"LowerCase", "https_proxy", nullptr, true},
                                           ProxyCase{"UpperCase", "HTTPS_PROXY", nullptr, true},
                                           ProxyCase{"NoProxyNamesTheHost", "https_proxy",
                                                     "localhost,127.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The endpoint gives a token with a line end in it once: that run stops with its line, and the
// token is not kept for the next, which imports with a new one.
TEST(OAuth2Import, ATokenThatCannotBeSentIsNotKeptAndTheNextRunImports) {
  Installation installation(Flow::ClientCredentials);
  // The line end sits inside the token, followed by what looks like a command. Mail protocols are
  // made of lines, so sending it as it is would end the sign-in and start another command.
  installation.endpoint.set(
      "answer", QJsonObject{{"access_token", "eyJ0eXAiOiJKV1QifQ.e30.c2ln\r\nA1 LOGOUT"}});
  RunResult result = installation.run();
  const QString line = result.standardError.trimmed();
  EXPECT_TRUE(
      line.startsWith("Accesso OAuth2 alla posta non riuscito: l'endpoint dei token ha "
                      "dato un token di accesso che non si può inviare al server di posta"))
      << line.toStdString();
  EXPECT_FALSE(line.contains('\n')) << line.toStdString();
  EXPECT_EQ(installation.imported(), 0);
  // Holds both when the file has no such key and when there is no token file, since tokens() gives
  // an empty object then. Either way the next run finds nothing to reuse.
  EXPECT_FALSE(installation.tokens().contains("access_token"));

  // Null withdraws the altered answer, so the endpoint answers normally again. The failed run left
  // both messages in the mailbox, which is why the full corpus is imported now.
  installation.endpoint.set("answer", QJsonValue::Null);
  result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size());
  EXPECT_TRUE(installation.dovecot->messages(kUser).isEmpty());
  installation.expectNoTokenOutsideTheTokenFile();
}

// The answer that rotates the refresh token is refused (a token of type "mac"): the new refresh
// token is stored all the same, and the next run renews with it rather than with the spent one.
TEST(OAuth2Import, ARefusedRotatingAnswerLeavesTheNewRefreshTokenForTheNextRun) {
  Installation installation(Flow::RefreshToken);
  // Alters the token type in the answer. The endpoint still spends rt-first and issues a
  // successor, so a program that dropped the whole answer would be left with no usable refresh
  // token.
  installation.endpoint.set("answer", QJsonObject{{"token_type", "mac"}});
  RunResult result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().startsWith(
      "Accesso OAuth2 alla posta non riuscito: l'endpoint dei token ha rifiutato la richiesta"))
      << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), 0);
  const QString rotated = installation.endpoint.lastIssuedRefreshToken();
  // The import failed, yet the successor must already be on disk: the environment still holds the
  // spent rt-first, and the next run could not renew with that.
  EXPECT_EQ(installation.tokens().value("refresh_token").toString(), rotated);

  installation.endpoint.set("answer", QJsonValue::Null);
  result = installation.run();
  EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
  EXPECT_EQ(installation.imported(), kCorpus.size());
  EXPECT_EQ(installation.endpoint.requests().constLast().value("refresh_token").toString(),
            rotated);
  installation.expectNoTokenOutsideTheTokenFile();
}

// Google Workspace without a person: the service account's assertion, signed with its key and
// checked by the endpoint with the public key, gives a token that Dovecot takes, over POP3 and
// over IMAP; the token is reused by the next run like the application's own.
TEST(OAuth2Import, AGoogleServiceAccountImportsOverPop3AndImap) {
  // Each pass builds its own installation, with a new mailbox, database and endpoint, so the
  // counts and the single request start afresh for each protocol.
  for (const bool imap : {false, true}) {
    Installation installation(Flow::ServiceAccount, "xoauth2 oauthbearer", "ssl", imap);
    RunResult result = installation.run();
    EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
    EXPECT_EQ(installation.imported(), kCorpus.size()) << (imap ? "imap" : "pop3");
    EXPECT_TRUE(installation.dovecot->messages(kUser).isEmpty());
    EXPECT_TRUE(installation.dovecot->log().contains(
        QStringLiteral("%1-login: Info: Login: user=<%2>, method=XOAUTH2")
            .arg(imap ? "imap" : "pop3", kUser)))
        << installation.dovecot->log().toStdString();
    const QList<QJsonObject> requests = installation.endpoint.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].value("signature_valid").toBool());
    // The assertion is made by the service account but names the mailbox's user as its subject, so
    // the token is issued for that user's mailbox and not for the account itself.
    EXPECT_EQ(requests[0].value("assertion_claims").toObject().value("sub").toString(), kUser);
    EXPECT_EQ(installation.tokens().value("access_token_grant").toString(), "service_account");

    installation.dovecot->deliver(kUser, sampleMessage("dot-lines.eml"));
    result = installation.run();
    EXPECT_TRUE(result.standardError.trimmed().isEmpty()) << result.standardError.toStdString();
    EXPECT_EQ(installation.imported(), kCorpus.size() + 1);
    EXPECT_EQ(installation.endpoint.requests().size(), 1) << "the token was not reused";
    installation.expectNoTokenOutsideTheTokenFile();
    // The private key is in the key file only.
    QFile pem(TestCertificates::instance().serviceAccount().key);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    // PEM wraps its text at 64 characters. After a 27-character header line and its line end, the
    // second line of the key covers bytes 93 to 156, so bytes 100 to 147 hold no line break. The
    // fragment is therefore found whether a copy keeps real line ends or escapes them.
    const QByteArray keyLine = pem.readAll().mid(100, 48);  // inside its second line
    QDirIterator files(installation.dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      // Only the key file is passed over. The token file, which the other search skips, is read
      // here, as the private key has no place in it either.
      if (path == installation.keyFile()) continue;
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_FALSE(file.readAll().contains(keyLine)) << path.toStdString();
    }
  }
}

// A run 29 days before the secret expires warns, imports all the same, and leaves the date in
// the status file for monitoring.
TEST(OAuth2Import, ARunBeforeTheSecretExpiresWarnsAndTheStatusFileCarriesTheDate) {
  // Counted from today because the warning states the days left: a fixed day would give another
  // number at each run of the test.
  const QDate expiry = QDate::currentDate().addDays(29);
  Installation installation(Flow::ClientCredentials, "xoauth2 oauthbearer", "ssl", false,
                            {{"OAuth2ScadenzaSegreto", expiry.toString(Qt::ISODate)}});
  const RunResult result = installation.run();
  // The whole of standard error is compared, so the warning must come once and alone, and the
  // import must add nothing to it.
  EXPECT_EQ(
      result.standardError.trimmed(),
      QStringLiteral("Attenzione: il segreto dell'applicazione (VELARIN_OAUTH2_CLIENT_SECRET) "
                     "scade il %1, tra 29 giorni (OAuth2ScadenzaSegreto in "
                     "ParametriVelarin.ini): prima di allora crearne uno nuovo per "
                     "l'applicazione (Microsoft Entra: Certificati e segreti), impostarlo in "
                     "VELARIN_OAUTH2_CLIENT_SECRET e aggiornare OAuth2ScadenzaSegreto")
          .arg(expiry.toString(Qt::ISODate)));
  EXPECT_EQ(installation.imported(), kCorpus.size());
  // The match ends at the opening quote of the company label, whose value the test leaves open.
  const QString expected =
      QStringLiteral("velarin_oauth2_secret_expiry_timestamp_seconds{utente=\"%1\",ditta=\"")
          .arg(ImportScenario::kUtente);
  const QString status = installation.statusFile();
  const qsizetype at = status.indexOf(expected);
  ASSERT_GE(at, 0) << status.toStdString();
  // Cuts from the metric to the end of its line, then takes what follows the last space, which is
  // the sample's value.
  const QString value = status.mid(at).section(QLatin1Char('\n'), 0, 0).section(' ', -1);
  // The value is midnight UTC at the start of the expiry day, in seconds with three decimals. An
  // expiry 20000 days after the epoch would read 1728000000.000.
  EXPECT_EQ(value,
            QString::number(QDateTime(expiry, QTime(0, 0), Qt::UTC).toSecsSinceEpoch()) + ".000");
  EXPECT_TRUE(status.contains("velarin_last_run_outcome{utente=\"1\"")) << status.toStdString();
}

struct Refusal {
  const char* name;
  Flow flow;
  const char* mechanisms;
  const char* security;
  // Runs after the installation is complete and before the program starts, so it can overturn what
  // the constructor set up. It is empty for rows whose flow, mechanisms, security or arguments
  // already cause the refusal.
  std::function<void(Installation&)> prepare;
  QStringList arguments;
  const char* line;  // the start of the one line of standard error
};
// GoogleTest finds this by its name and argument type and uses it to describe the parameter in
// failures, in place of a dump of the struct's bytes.
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class OAuth2ImportRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(OAuth2ImportRefusals, StopTheRunWithTheirLineBeforeAnythingIsImported) {
  const Refusal& c = GetParam();
  Installation installation(c.flow, QString::fromLatin1(c.mechanisms),
                            QString::fromLatin1(c.security));
  // Calling an empty std::function throws, so rows that give nullptr depend on this test.
  if (c.prepare) c.prepare(installation);
  const RunResult result = installation.run(c.arguments);
  const QString line = result.standardError.trimmed();
  EXPECT_TRUE(line.startsWith(QString::fromUtf8(c.line))) << line.toStdString();
  // Trimming removes only the outer line ends, so one left inside would mean that a second message
  // followed the refusal.
  EXPECT_FALSE(line.contains('\n')) << line.toStdString();
  EXPECT_FALSE(line.contains(kUnusedPassword));
  EXPECT_EQ(installation.imported(), 0);
  EXPECT_TRUE(installation.scenario->emlFiles().isEmpty());
  // The messages must still be on the server, so that a run after the problem is cured can import
  // them.
  EXPECT_EQ(installation.dovecot->messages(kUser).size(), kCorpus.size());
  EXPECT_FALSE(installation.dovecot->log().contains("Login: user=")) << "signed in";
  EXPECT_FALSE(installation.dovecot->log().contains("method=PLAIN")) << "password sent";
  // Some refusals come before any token is issued, and the search asserts that there is at least
  // one. Where a token was issued, the refusal must not have leaked it.
  if (!installation.endpoint.tokens().isEmpty()) installation.expectNoTokenOutsideTheTokenFile();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OAuth2ImportRefusals,
    ::testing::Values(
        Refusal{"ServiceAccountKeyReadableByOthers",
                Flow::ServiceAccount,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) { i.writeKeyFile(i.endpoint.serviceAccountKey(), 0644); },
                {},
                "Il file della chiave del service account "},
        Refusal{"ServiceAccountNotDelegated",
                Flow::ServiceAccount,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) { i.endpoint.set("delegated", QJsonArray{}); },
                {},
                "Accesso OAuth2 alla posta non riuscito: il service account "
                "velarin-import@progetto.iam.gserviceaccount.com non ha la delega a livello di "
                "dominio per l'ambito https://mail.google.com/: un amministratore di Google "
                "Workspace deve aprire la Console di amministrazione"},
        Refusal{"ServiceAccountForAnotherUser",
                Flow::ServiceAccount,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) { i.endpoint.set("user", "direzione@example.com"); },
                {},
                "Accesso OAuth2 alla posta non riuscito: ufficio@example.com (NOMEACCOUNT della "
                "tabella VELARIN) non è un utente del dominio Google Workspace"},
        Refusal{"ServiceAccountWithTheClockWrong",
                Flow::ServiceAccount,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) { i.endpoint.set("clock_offset", 7200); },
                {},
                "Accesso OAuth2 alla posta non riuscito: l'endpoint ha rifiutato gli orari della "
                "richiesta: l'orologio di questo computer non è esatto"},
        Refusal{"RedirectedEndpoint",
                Flow::ClientCredentials,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) {
                  // The expected line quotes this target, so the two texts have to change
                  // together. Following the redirect would carry the request, secret included, to
                  // another host.
                  i.endpoint.set("redirect", "https://login.altrove.example/t/oauth2/v2.0/token");
                },
                {},
                "Accesso OAuth2 alla posta non riuscito: l'endpoint ha risposto con un "
                "reindirizzamento a https://login.altrove.example/t/oauth2/v2.0/token, che non si "
                "segue perché la richiesta va solo all'indirizzo configurato: correggere "
                "OAuth2Endpoint"},
        Refusal{"SecretGivenToAPublicClient",
                Flow::RefreshToken,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) {
                  // A canned answer in place of the endpoint's own. Its error code and description
                  // are what set it apart from a plain invalid_client: the line expected here says
                  // to remove the secret, while the WrongSecret row expects it to be called wrong
                  // or expired.
                  i.endpoint.set(
                      "fail",
                      QJsonObject{
                          {"status", 401},
                          {"body", QJsonObject{{"error", "invalid_client"},
                                               {"error_description",
                                                "AADSTS700025: Client is public so neither "
                                                "'client_assertion' nor 'client_secret' should "
                                                "be presented."},
                                               {"error_codes", QJsonArray{700025}}}}});
                },
                {},
                "Accesso OAuth2 alla posta non riuscito: l'applicazione è un client pubblico e "
                "non accetta un segreto: togliere VELARIN_OAUTH2_CLIENT_SECRET"},
        Refusal{"RevokedRefreshToken",
                Flow::RefreshToken,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) { i.endpoint.set("revoke_all", true); },
                {},
                "Accesso OAuth2 alla posta non riuscito: il refresh token è stato revocato o è "
                "scaduto: eseguire di nuovo Velarin --autorizza"},
        Refusal{"WrongSecret",
                Flow::ClientCredentials,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) {
                  // Replaces the correct secret set by the constructor. The refusal then comes
                  // from the endpoint's own check, with no canned answer.
                  i.environment.set("VELARIN_OAUTH2_CLIENT_SECRET", "segreto sbagliato");
                },
                {},
                "Accesso OAuth2 alla posta non riuscito: l'applicazione è stata rifiutata: il "
                "segreto in VELARIN_OAUTH2_CLIENT_SECRET è errato o scaduto"},
        Refusal{"ConsentMissing",
                Flow::ClientCredentials,
                "xoauth2 oauthbearer",
                "ssl",
                [](Installation& i) {
                  // This flow holds no refresh token, so the expected line for invalid_grant
                  // speaks of the application's authorization and not of a revoked token, as in
                  // the RevokedRefreshToken row.
                  i.endpoint.set(
                      "fail",
                      QJsonObject{{"status", 400},
                                  {"body", QJsonObject{{"error", "invalid_grant"},
                                                       {"error_codes", QJsonArray{65001}}}}});
                },
                {},
                "Accesso OAuth2 alla posta non riuscito: l'applicazione non è autorizzata"},
        Refusal{"ServerWithoutTheMechanisms",
                Flow::ClientCredentials,
                "",
                "ssl",
                nullptr,
                {},
                "Attenzione: Errore durante la connessione al server di posta il server di posta "
                "non accetta l'accesso con token (né XOAUTH2 né OAUTHBEARER)"},
        Refusal{"MailboxRefusingAValidToken",
                Flow::ClientCredentials,
                "xoauth2",
                "ssl",
                [](Installation& i) {
                  // Dovecot received the endpoint's earlier key when it was built. From here on
                  // tokens are signed with another, 32 bytes of x, so the endpoint issues one
                  // normally and it is the mail server that turns it down.
                  i.endpoint.set("signing_key", QString(QByteArray(32, 'x').toBase64()));
                },
                {},
                "Attenzione: Errore durante la connessione al server di posta il server di posta "
                "ha rifiutato il token di accesso per ufficio@example.com: per Microsoft 365 "
                "registrare in Exchange il service principal"},
        Refusal{"NoEncryption",
                Flow::ClientCredentials,
                "xoauth2 oauthbearer",
                "nessuna",
                nullptr,
                {},
                "Con AutenticazionePosta=oauth2 il token di accesso si invia solo su una "
                "connessione cifrata"},
        Refusal{"AutorizzaWithoutAPerson",
                Flow::ClientCredentials,
                "xoauth2 oauthbearer",
                "ssl",
                nullptr,
                {"--autorizza"},
                "Velarin --autorizza serve solo con OAuth2Flusso=refresh_token"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
