// Signing in to a private Dovecot that checks OAuth 2.0 tokens itself, with tokens from the
// private token endpoint, over POP3 and IMAP: both mechanisms, a refused token and its reason, a
// kept token revoked since, and the cases where no token may be sent at all.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTemporaryDir>
#include <memory>

#include "mail/MailboxFactory.h"
#include "mail/auth/OAuth2SignIn.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/MailProtocols.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TokenEndpoint.h"

namespace {

// Runs whole sign-ins with OAuth 2.0 tokens, once for each mail protocol, against a mail server
// and a token endpoint that the fixture owns. A test calls startServer first, because session and
// refusal take their port from server_. It then gets a sign-in from signIn and opens a mailbox
// with it. Sign-ins made in one test share the token store in state_, so a token kept by one is
// found by the next. Results are judged from the mail server's log and from the requests the
// endpoint has recorded.
const QString kUser = QStringLiteral("ufficio@example.com");

class MailboxOAuth2 : public ::testing::TestWithParam<TMailProtocol> {
 protected:
  // The token stores live in this folder. A constructor cannot use the ASSERT macros, which
  // return.
  MailboxOAuth2() { EXPECT_TRUE(state_.isValid()); }

  // A Dovecot with TLS (unless plain) that takes tokens by the mechanisms given (none: no
  // OAuth 2.0 at all), one message waiting.
  void startServer(const QString& mechanisms = QStringLiteral("xoauth2 oauthbearer"),
                   bool tls = true) {
    const TestCertificates::Pair certificate = TestCertificates::instance().server();
    std::optional<DovecotServer::Tls> withTls;
    if (tls) withTls = DovecotServer::Tls{certificate.certificate, certificate.key};
    std::optional<DovecotServer::OAuth2> oauth2;
    // The server gets the endpoint's key, so it can check tokens without asking the endpoint.
    // Empty mechanisms leave the optional unset.
    if (!mechanisms.isEmpty()) oauth2 = DovecotServer::OAuth2{endpoint_.key(), mechanisms};
    // A second call replaces the server, so the user and the message have to be added again each
    // time.
    server_ = std::make_unique<DovecotServer>(withTls, QString(), oauth2);
    server_->addUser(kUser, QStringLiteral("password-never-used"));
    server_->deliver(kUser, sampleMessage("dot-lines.eml"));
  }

  // Each call stands for a new run of the program: a fresh object that loads what an earlier one
  // kept for the same endpoint, client and user.
  TOAuth2SignIn signIn() const {
    TOAuth2Settings settings;
    settings.tokenEndpoint = endpoint_.tokenUrl();
    settings.clientId = TokenEndpoint::kClientId;
    settings.clientSecret = TokenEndpoint::kClientSecret;
    settings.scope = QStringLiteral("https://mail.example/.default");
    settings.https.trustedCertificatesFile = TestCertificates::instance().authority();
    TOAuth2SignIn result(TOAuth2Client(settings), TOAuth2Grant::ClientCredentials,
                         TOAuth2TokenStore(TStateFolder(state_.path()), endpoint_.tokenUrl(),
                                           TokenEndpoint::kClientId, kUser),
                         {});
    result.Load();
    return result;
  }

  // A session of the test's protocol on the server's implicit-TLS port, or on its plain port
  // with STLS/STARTTLS when offered.
  std::unique_ptr<TMailbox> session(TOAuth2SignIn& oauth2, bool implicitTls = true) const {
    TMailboxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server_->portFor(GetParam(), implicitTls);
    settings.tlsMode = implicitTls ? TTlsMode::Implicit : TTlsMode::Auto;
    settings.trustedCertificates = TestCertificates::instance().authority();
    settings.username = kUser;
    // Only the address is handed over, so the sign-in must outlive the mailbox; the tests declare
    // it first.
    settings.oauth2 = &oauth2;
    return makeMailbox(GetParam(), settings);
  }

  // Connects and returns the failure.
  EMailboxTokenError refusal(TOAuth2SignIn& oauth2, bool implicitTls = true) const {
    const std::unique_ptr<TMailbox> mailbox = session(oauth2, implicitTls);
    try {
      mailbox->Connect();
    } catch (const EMailboxTokenError& error) {
      return error;
    }
    // Reached only when Connect succeeds. The test has already failed here, and the value below
    // merely satisfies the return type, though its kind is one a caller may expect.
    ADD_FAILURE() << "signed in";
    return EMailboxTokenError(EMailboxTokenError::Kind::Refused, {});
  }

  bool loggedInBy(const char* method) const {
    return server_->log().contains(
        QStringLiteral("Login: user=<%1>, method=%2").arg(kUser, QLatin1String(method)));
  }

  QTemporaryDir state_;
  TokenEndpoint endpoint_{kUser};
  std::unique_ptr<DovecotServer> server_;
};

TEST_P(MailboxOAuth2, SignsInWithXOAuth2WhenBothAreOffered) {
  startServer();
  TOAuth2SignIn oauth2 = signIn();
  const std::unique_ptr<TMailbox> mailbox = session(oauth2);
  mailbox->Connect();
  EXPECT_EQ(mailbox->List().size(), 1);
  mailbox->Disconnect();
  EXPECT_TRUE(loggedInBy("XOAUTH2")) << server_->log().toStdString();
}

TEST_P(MailboxOAuth2, SignsInWithOAuthBearerAfterStartTls) {
  startServer(QStringLiteral("oauthbearer"));
  TOAuth2SignIn oauth2 = signIn();
  // The plain port with TTlsMode::Auto, so the encryption checked below can only come from STLS or
  // STARTTLS.
  const std::unique_ptr<TMailbox> mailbox = session(oauth2, false);
  mailbox->Connect();
  EXPECT_TRUE(mailbox->Encrypted());
  EXPECT_EQ(mailbox->List().size(), 1);
  mailbox->Disconnect();
  EXPECT_TRUE(loggedInBy("OAUTHBEARER")) << server_->log().toStdString();
}

TEST_P(MailboxOAuth2, ARefusedTokenGivesTheServersReasonAndIsForgotten) {
  const struct {
    const char* mechanisms;
    const char* reason;
  } cases[] = {{"xoauth2", "(status 401, scope mail)"}, {"oauthbearer", "(status invalid_token)"}};
  for (const auto& c : cases) {
    startServer(QString::fromLatin1(c.mechanisms));
    // Changed after the server took its key, so new tokens carry a signature that the server
    // cannot verify.
    endpoint_.set("signing_key", QString::fromLatin1(QByteArray(32, 'k').toBase64()));
    TOAuth2SignIn oauth2 = signIn();
    // The endpoint lives through the whole loop and its requests add up, so each case counts from
    // here: 0 to 1 in the first, 1 to 2 in the second.
    const qsizetype before = endpoint_.requests().size();
    const EMailboxTokenError error = refusal(oauth2);
    EXPECT_EQ(error.kind(), EMailboxTokenError::Kind::Refused);
    EXPECT_TRUE(error.message().contains(QStringLiteral("refused the access token for ") + kUser))
        << error.message().toStdString();
    EXPECT_TRUE(error.message().contains(QLatin1String(c.reason))) << error.message().toStdString();
    // A token just given is not asked for again in the same run, and not kept for the next.
    EXPECT_EQ(endpoint_.requests().size() - before, 1);
    // Reads the store again, as the next run would, so the check covers what was kept and not just
    // what this object remembers.
    oauth2.Load();
    EXPECT_TRUE(oauth2.Store().CachedAccessToken().token.isEmpty());
    for (const QString& secret : oauth2.Secrets()) EXPECT_FALSE(error.message().contains(secret));
    // Back to the endpoint's own key before the next case starts its server.
    endpoint_.set("signing_key", QJsonValue::Null);
  }
}

TEST_P(MailboxOAuth2, AKeptTokenRevokedSinceIsReplacedOnce) {
  startServer();
  // A token of an earlier run that the server no longer takes.
  endpoint_.set("signing_key", QString::fromLatin1(QByteArray(32, 'r').toBase64()));
  // Called only to leave a token in the store; the sign-in itself is dropped.
  signIn().AccessToken();
  endpoint_.set("signing_key", QJsonValue::Null);

  TOAuth2SignIn oauth2 = signIn();
  const std::unique_ptr<TMailbox> mailbox = session(oauth2);
  mailbox->Connect();
  mailbox->Disconnect();
  // One request for the token made above and one for its replacement. A third would mean that the
  // refused token was replaced more than once.
  EXPECT_EQ(endpoint_.requests().size(), 2);
  EXPECT_TRUE(loggedInBy("XOAUTH2"));
}

TEST_P(MailboxOAuth2, NoTokenIsAskedForOrSentWhereItCannotBeUsed) {
  const struct {
    const char* name;
    QString mechanisms;
    bool tls;
    EMailboxTokenError::Kind kind;
    const char* message;
  } cases[] = {
      {"server without the mechanisms",
       {},
       true,
       EMailboxTokenError::Kind::NoMechanism,
       "offers neither XOAUTH2 nor OAUTHBEARER"},
      {"connection without TLS", "xoauth2 oauthbearer", false,
       EMailboxTokenError::Kind::NotEncrypted, "is not encrypted"},
  };
  for (const auto& c : cases) {
    startServer(c.mechanisms, c.tls);
    TOAuth2SignIn oauth2 = signIn();
    // The plain port serves both cases: the first still reaches TLS through STLS or STARTTLS, so
    // only the mechanisms are lacking, and the second has no TLS to offer.
    const EMailboxTokenError error = refusal(oauth2, false);
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_TRUE(error.message().contains(QLatin1String(c.message)))
        << c.name << ": " << error.message().toStdString();
    // A total is enough here, without a starting count, since neither case may ask for a token.
    EXPECT_TRUE(endpoint_.requests().isEmpty()) << c.name;
    EXPECT_FALSE(server_->log().contains("method=")) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Protocols, MailboxOAuth2, kMailProtocols,
                         [](const auto& info) { return protocolName(info.param); });

}  // namespace
