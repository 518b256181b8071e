// The grants against a private HTTPS token endpoint: tokens, rotation, the device flow, each
// error of the endpoint and of the connection, and no secret in any message.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "mail/auth/OAuth2Client.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TokenEndpoint.h"

namespace {

using Kind = EOAuth2Error::Kind;

// The mailbox each endpoint is created for; the tests expect it back in the claims of the tokens
// issued.
const QString kUser = QStringLiteral("ufficio@example.com");
const QString kScope = QStringLiteral("https://outlook.office365.com/.default");

// Settings that agree with an endpoint in its initial state, so a plain call succeeds. A test then
// changes one side, a field here or a setting of the endpoint, and that change is what it
// examines.
TOAuth2Settings settingsFor(const TokenEndpoint& endpoint) {
  TOAuth2Settings settings;
  settings.tokenEndpoint = endpoint.tokenUrl();
  settings.deviceEndpoint = endpoint.deviceUrl();
  settings.clientId = TokenEndpoint::kClientId;
  settings.clientSecret = TokenEndpoint::kClientSecret;
  settings.scope = kScope;
  // The endpoint's certificate comes from the tests' own authority, which the system does not
  // know. Without this file the connection is refused as Insecure, as a row further down shows.
  settings.https.trustedCertificatesFile = TestCertificates::instance().authority();
  settings.https.timeout = std::chrono::seconds(10);
  return settings;
}

// The claims of a JSON Web Token.
QJsonObject claims(const QString& token) {
  // A token is header.payload.signature, and section 1 is the payload, in the URL alphabet of
  // Base64. The signature is not checked here. A text that is no such token gives an empty object,
  // so the caller's comparison fails and nothing crashes.
  const QByteArray body = token.section(QLatin1Char('.'), 1, 1).toLatin1();
  return QJsonDocument::fromJson(QByteArray::fromBase64(body, QByteArray::Base64UrlEncoding))
      .object();
}

// Runs the call and returns the kind of the EOAuth2Error it throws, with its message if asked for.
// Exceptions of other types pass through.
Kind kindOf(const std::function<void()>& call, QString* message = nullptr) {
  try {
    call();
  } catch (const EOAuth2Error& error) {
    if (message) *message = error.message();
    return error.kind();
  }
  // Reached only when nothing was thrown. The value returned next is arbitrary; the failure
  // recorded here makes the test fail even where BadAnswer is the kind expected.
  ADD_FAILURE() << "no failure";
  return Kind::BadAnswer;
}

// GoogleTest creates this object anew for each test, so the settings, the spent refresh tokens and
// the recorded requests of one test do not reach the next.
class OAuth2Grant : public ::testing::Test {
 protected:
  TokenEndpoint endpoint{kUser};
};

TEST_F(OAuth2Grant, ClientCredentialsGiveASignedTokenForTheMailbox) {
  // The client reads the clock itself, at some moment between this one and the check below. The
  // expiry is therefore compared with a range: 3600 seconds after the time before the call, and
  // 3600 after the time that follows it.
  const QDateTime before = QDateTime::currentDateTimeUtc();
  const TOAuth2Token token = TOAuth2Client(settingsFor(endpoint)).ClientCredentials();
  EXPECT_EQ(claims(token.accessToken).value("sub").toString(), kUser);
  EXPECT_TRUE(token.refreshToken.isEmpty());
  EXPECT_GE(token.expiresAt, before.addSecs(3600));
  EXPECT_LE(token.expiresAt, QDateTime::currentDateTimeUtc().addSecs(3600));

  // value(0) gives an empty object when no request arrived, so the checks below fail with a
  // message and do not read past the end.
  const QJsonObject request = endpoint.requests().value(0);
  EXPECT_EQ(request.value("grant_type").toString(), "client_credentials");
  EXPECT_EQ(request.value("scope").toString(), kScope);
  EXPECT_TRUE(request.value("secret_given").toBool());
}

TEST_F(OAuth2Grant, APublicClientSendsNoSecret) {
  // Both sides change together: the endpoint no longer expects a secret and the client has none.
  // What is checked is that the field is then left out of the request.
  endpoint.set("client_secret", QJsonValue::Null);
  TOAuth2Settings settings = settingsFor(endpoint);
  settings.clientSecret.clear();
  TOAuth2Client(settings).ClientCredentials();
  EXPECT_FALSE(endpoint.requests().value(0).value("secret_given").toBool());
}

TEST_F(OAuth2Grant, ARefreshTokenIsExchangedOnceForANewOne) {
  endpoint.set("refresh_tokens", QJsonArray{"rt-first"});
  // The client is const and takes the refresh token as an argument, so it does not remember the
  // new one. The caller has to keep what Refresh returns and pass it the next time.
  const TOAuth2Client client(settingsFor(endpoint));
  const TOAuth2Token first = client.Refresh("rt-first");
  EXPECT_FALSE(first.accessToken.isEmpty());
  EXPECT_EQ(first.refreshToken, endpoint.lastIssuedRefreshToken());
  EXPECT_NE(first.refreshToken, "rt-first");

  // The old one is spent; the new one works and is replaced in turn.
  EXPECT_EQ(kindOf([&] { client.Refresh("rt-first"); }), Kind::InvalidGrant);
  const TOAuth2Token second = client.Refresh(first.refreshToken);
  EXPECT_NE(second.refreshToken, first.refreshToken);

  // A provider that does not rotate answers without one: the caller keeps its own.
  endpoint.set("rotate", false);
  // An empty refresh token in the result means "unchanged", not "none left". A caller that stored
  // it over its own would lose access.
  EXPECT_TRUE(client.Refresh(second.refreshToken).refreshToken.isEmpty());
}

// The mismatch is made on the endpoint's side: the client keeps its usual settings, and the
// endpoint is told to expect another secret or identifier, to revoke, or to give a fixed answer.
TEST(OAuth2Refusal, EachHasItsKindAndNoSecretInItsMessage) {
  const struct {
    const char* name;
    const char* setting;
    QJsonValue value;
    Kind kind;
  } cases[] = {
      {"wrong secret", "client_secret", "another secret", Kind::InvalidClient},
      {"application not in the tenant", "client_id", "another-app", Kind::ApplicationNotFound},
      {"refresh token revoked", "revoke_all", true, Kind::InvalidGrant},
      {"consent missing", "fail",
       QJsonObject{{"status", 400},
                   {"body", QJsonObject{{"error", "invalid_grant"},
                                        {"error_description", "AADSTS65001: no consent"},
                                        {"error_codes", QJsonArray{65001}}}}},
       Kind::Unauthorized},
      {"an answer that is no JSON", "fail", QJsonObject{{"status", 200}, {"body", "<html>"}},
       Kind::BadAnswer},
  };
  for (const auto& c : cases) {
    // Each row has its own endpoint, since a setting such as revoke_all would otherwise still
    // apply to the rows after it.
    TokenEndpoint fresh(kUser);
    // The refresh token is made known first, so that the row's own setting is the only reason for
    // a refusal.
    fresh.set("refresh_tokens", QJsonArray{"rt-secret-refresh"});
    fresh.set(c.setting, c.value);
    const TOAuth2Client client(settingsFor(fresh));
    QString message;
    EXPECT_EQ(kindOf([&] { client.Refresh("rt-secret-refresh"); }, &message), c.kind) << c.name;
    // The request carried both the refresh token and the client's secret, so neither may be found
    // in the message, whichever way the exchange failed.
    EXPECT_FALSE(message.contains("rt-secret-refresh")) << message.toStdString();
    EXPECT_FALSE(message.contains(TokenEndpoint::kClientSecret)) << message.toStdString();
  }
}

TEST_F(OAuth2Grant, TheDeviceFlowWaitsForTheSignIn) {
  // The endpoint is to answer slow_down once and pending twice before it gives the token, which
  // makes four requests in all.
  endpoint.set("device", QJsonObject{{"pending", 2}, {"slow_down", 1}, {"interval", 1}});
  const TOAuth2Client client(settingsFor(endpoint));
  const TDeviceAuthorization authorization = client.StartDeviceAuthorization();
  EXPECT_TRUE(authorization.userCode.startsWith("VLRN-"));
  EXPECT_EQ(authorization.verificationUri,
            QStringLiteral("https://127.0.0.1:%1/device").arg(endpoint.port()));

  // The function passed to AwaitDeviceAuthorization does the waiting. This one only notes the
  // length and returns, so the flow runs through without real pauses.
  std::vector<int> waits;
  const TOAuth2Token token = client.AwaitDeviceAuthorization(
      authorization, [&](std::chrono::seconds interval) { waits.push_back(interval.count()); });
  // There is a pause before each request, the first included. The first lasts the 1 second the
  // endpoint asked for; slow_down raises it to 1 + 5 = 6, and the value stays there through both
  // pending answers.
  EXPECT_EQ(waits, (std::vector<int>{1, 6, 6, 6}));  // slow_down added five seconds
  EXPECT_FALSE(token.accessToken.isEmpty());
  EXPECT_EQ(token.refreshToken, endpoint.lastIssuedRefreshToken());
}

TEST_F(OAuth2Grant, TheDeviceFlowEndsWhenThePersonDeclinesOrTheCodeExpires) {
  const auto noWait = [](std::chrono::seconds) {};
  // The outcome is what the endpoint answers in place of a token. Either one must end the loop at
  // once and not be taken for a reason to ask again.
  endpoint.set("device", QJsonObject{{"outcome", "access_denied"}});
  const TOAuth2Client client(settingsFor(endpoint));
  EXPECT_EQ(
      kindOf([&] { client.AwaitDeviceAuthorization(client.StartDeviceAuthorization(), noWait); }),
      Kind::AccessDenied);
  endpoint.set("device", QJsonObject{{"outcome", "expired_token"}});
  EXPECT_EQ(
      kindOf([&] { client.AwaitDeviceAuthorization(client.StartDeviceAuthorization(), noWait); }),
      Kind::ExpiredCode);

  // The code's own lifetime ends the wait even when the endpoint keeps saying "pending".
  endpoint.set("device", QJsonObject{{"pending", 1000}, {"expires_in", 1}});
  // The code lives for 1 second and each pause really takes 300 ms, so it runs out after about
  // four rounds, long before the 1000 pending answers do. The pause has to be real here, because
  // the end of the code is measured by the clock.
  TDeviceAuthorization authorization = client.StartDeviceAuthorization();
  EXPECT_EQ(kindOf([&] {
              client.AwaitDeviceAuthorization(authorization, [](std::chrono::seconds) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
              });
            }),
            Kind::ExpiredCode);
}

// An endpoint's word on the interval is taken within bounds: no pause lasts 10^9 s, slow_down
// never takes it past a minute, and none reaches past the code's end.
TEST_F(OAuth2Grant, TheDeviceFlowWaitsAMinuteAtMostAndNeverPastTheCodesEnd) {
  // The number of pauses is the number of pending and slow_down answers plus one for the request
  // that succeeds. In the third row 58 + 5 would be 63, which is cut to 60, and the second
  // slow_down leaves it there.
  const struct {
    const char* name;
    QJsonObject device;
    // The exact lengths cannot be given for a short code, as they depend on how much of its
    // lifetime has passed when each pause begins.
    std::vector<int> waits;  // empty: each within the code's lifetime, whatever it is
  } cases[] = {
      {"no interval", {{"pending", 1}, {"interval", QJsonValue::Null}}, {5, 5}},
      {"an interval of years", {{"pending", 1}, {"interval", 1e9}, {"expires_in", 3600}}, {60, 60}},
      {"slow_down near the longest",
       {{"slow_down", 2}, {"interval", 58}, {"expires_in", 3600}},
       {58, 60, 60}},
      {"a code ending before the interval",
       {{"pending", 2}, {"interval", 1e9}, {"expires_in", 20}},
       {}},
  };
  const TOAuth2Client client(settingsFor(endpoint));
  for (const auto& c : cases) {
    // Has to come before StartDeviceAuthorization: the interval and the lifetime are part of that
    // call's answer, and the wait then goes by the authorization it returned.
    endpoint.set("device", c.device);
    const TDeviceAuthorization authorization = client.StartDeviceAuthorization();
    std::vector<int> waits;
    client.AwaitDeviceAuthorization(
        authorization, [&](std::chrono::seconds pause) { waits.push_back(pause.count()); });
    if (!c.waits.empty()) {
      EXPECT_EQ(waits, c.waits) << c.name;
      continue;
    }
    // Two pending answers and the token make three pauses. Each may take up to the 20 seconds of
    // the code's lifetime, although the interval alone would allow 60; as the pauses return at
    // once, the code does not run out.
    EXPECT_EQ(waits.size(), 3u) << c.name;
    for (const int wait : waits) EXPECT_LE(wait, 20) << c.name;
  }
}

// A missing device address is reported with the same kind as a plain http one: in both cases there
// is no HTTPS address to send to.
TEST_F(OAuth2Grant, ADeviceFlowNeedsADeviceEndpoint) {
  TOAuth2Settings settings = settingsFor(endpoint);
  settings.deviceEndpoint.clear();
  EXPECT_EQ(kindOf([&] { TOAuth2Client(settings).StartDeviceAuthorization(); }), Kind::NotHttps);
}

// What stands between the program and the endpoint.
TEST(OAuth2Connection, FailuresOfTheConnectionHaveTheirKind) {
  const TestCertificates& certificates = TestCertificates::instance();
  TokenEndpoint trusted(kUser);
  // The endpoints take their certificates by pointer, so the pairs are named objects, declared
  // first so that they outlive the endpoints.
  const TestCertificates::Pair untrustedPair = certificates.untrusted();
  const TestCertificates::Pair otherHostPair = certificates.otherHost();
  TokenEndpoint untrusted(kUser, &untrustedPair);
  TokenEndpoint otherHost(kUser, &otherHostPair);
  // The system completes the connection for a listening socket by itself, with no event loop
  // running. The client therefore connects and then gets no reply to its TLS greeting, which only
  // the timeout can end.
  QTcpServer silent;  // accepts connections and never answers
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));

  const struct {
    const char* name;
    QString url;
    // Empty leaves only the system's store. A file that is named but missing is a failure and must
    // not be treated as if none had been named.
    QString trusted;  // the certificates file
    Kind kind;
  } cases[] = {
      {"plain http", QStringLiteral("http://127.0.0.1:%1/t/oauth2/v2.0/token").arg(trusted.port()),
       certificates.authority(), Kind::NotHttps},
      {"nobody listening",
       QStringLiteral("https://127.0.0.1:%1/t/oauth2/v2.0/token").arg(freeLoopbackPort()),
       certificates.authority(), Kind::Unreachable},
      {"no answer in time",
       QStringLiteral("https://127.0.0.1:%1/t/oauth2/v2.0/token").arg(silent.serverPort()),
       certificates.authority(), Kind::Unreachable},
      {"authority not trusted", untrusted.tokenUrl(), certificates.authority(), Kind::Insecure},
      {"private authority without the file", trusted.tokenUrl(), QString(), Kind::Insecure},
      {"certificate for another host", otherHost.tokenUrl(), certificates.authority(),
       Kind::Insecure},
      {"certificates file missing", trusted.tokenUrl(), "/nonexistent/ca.pem", Kind::Insecure},
  };
  for (const auto& c : cases) {
    // The settings start from the endpoint that works, and a row then replaces the address and the
    // certificates file. The client's secret stays in them, so its absence from the message means
    // something.
    TOAuth2Settings settings = settingsFor(trusted);
    settings.tokenEndpoint = c.url;
    settings.https.trustedCertificatesFile = c.trusted;
    // Keeps the row with the silent server short; that one has to wait for the whole time.
    settings.https.timeout = std::chrono::seconds(2);
    QString message;
    EXPECT_EQ(kindOf([&] { TOAuth2Client(settings).ClientCredentials(); }, &message), c.kind)
        << c.name << ": " << message.toStdString();
    EXPECT_FALSE(message.contains(TokenEndpoint::kClientSecret)) << c.name;
  }
}

// The further file adds to the system's store, it does not replace it: an authority found only
// in the system's folder (SSL_CERT_DIR here) is trusted while a file of other certificates is
// given.
TEST(OAuth2Connection, TheSystemsStoreIsTrustedBesidesTheFile) {
  // The endpoint's certificate is signed by the tests' authority, so the connection succeeds only
  // if that authority is found in one of the two places.
  TokenEndpoint endpoint(kUser);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QProcess hash;
  // OpenSSL finds a certificate in a folder by its file name, the hash of the subject followed by
  // ".0". The hash is asked of the openssl program, and a copy under any other name would not be
  // found.
  hash.start("openssl",
             {"x509", "-hash", "-noout", "-in", TestCertificates::instance().authority()});
  ASSERT_TRUE(hash.waitForFinished());
  const QString name = QString::fromLatin1(hash.readAllStandardOutput().trimmed()) + ".0";
  ASSERT_TRUE(QFile::copy(TestCertificates::instance().authority(), folder.filePath(name)));
  EnvironmentScope environment;
  environment.set("SSL_CERT_DIR", QFile::encodeName(folder.path()));

  TOAuth2Settings settings = settingsFor(endpoint);
  // This file is valid but does not vouch for the endpoint. If the connection succeeds, the trust
  // can only have come from the folder.
  settings.https.trustedCertificatesFile = TestCertificates::instance().untrusted().certificate;
  EXPECT_FALSE(TOAuth2Client(settings).ClientCredentials().accessToken.isEmpty());
  // The counter-check: with the same settings and the folder gone the connection is refused. It
  // also shows that the store is read again for a new client and not kept from the first.
  environment.set("SSL_CERT_DIR", "/nonexistent");
  EXPECT_EQ(kindOf([&] { TOAuth2Client(settings).ClientCredentials(); }), Kind::Insecure);
}

TEST(OAuth2Connection, AnAnswerPastTheBoundIsRefusedUnread) {
  TokenEndpoint endpoint(kUser);
  // 300 * 1024 is 307200 bytes, more than the client accepts for an answer.
  endpoint.set("padding", 300 * 1024);
  QString message;
  EXPECT_EQ(kindOf([&] { TOAuth2Client(settingsFor(endpoint)).ClientCredentials(); }, &message),
            Kind::BadAnswer);
  // An answer that is no JSON is a BadAnswer too, so the wording is needed to show that the length
  // was the reason.
  EXPECT_TRUE(message.contains("longer than")) << message.toStdString();
}

}  // namespace

namespace {

// The service account the endpoint knows, acting for kUser, with Google's scope; privateKey:
// another key file's key instead of the account's.
TOAuth2Settings serviceAccountSettings(const TokenEndpoint& endpoint,
                                       const QString& privateKey = {}) {
  // The key is read first, because the token address and the client's identifier are taken out of
  // it, as they would be from a real key file. No client secret is set: the signature takes its
  // place.
  TOAuth2Settings settings;
  // The key's content comes from the endpoint; "key.json" is only the name passed along with it,
  // and no such file is opened.
  settings.serviceAccount = std::make_shared<const TServiceAccountKey>(
      TServiceAccountKey::parse(endpoint.serviceAccountKey(privateKey), "key.json"));
  settings.tokenEndpoint = settings.serviceAccount->tokenUri;
  settings.clientId = settings.serviceAccount->clientEmail;
  settings.scope = QStringLiteral("https://mail.google.com/");
  settings.subject = kUser;
  settings.https.trustedCertificatesFile = TestCertificates::instance().authority();
  settings.https.timeout = std::chrono::seconds(10);
  return settings;
}

TEST_F(OAuth2Grant, AServiceAccountsAssertionIsVerifiedAndGivesATokenForTheMailbox) {
  const QDateTime before = QDateTime::currentDateTimeUtc();
  const TOAuth2Token token = TOAuth2Client(serviceAccountSettings(endpoint)).ServiceAccount();
  EXPECT_EQ(claims(token.accessToken).value("email").toString(), kUser);
  EXPECT_TRUE(token.refreshToken.isEmpty());

  // The endpoint checked the signature with the public key, and saw Google's claims; the form
  // held the grant and the assertion, no secret and no client identifier.
  const QJsonObject request = endpoint.requests().value(0);
  EXPECT_EQ(request.value("grant_type").toString(), "urn:ietf:params:oauth:grant-type:jwt-bearer");
  // The whole list is compared, so a further field in the form, such as a client_id, would fail
  // the test.
  EXPECT_EQ(request.value("form_fields").toArray(), (QJsonArray{"assertion", "grant_type"}));
  EXPECT_TRUE(request.value("signature_valid").toBool());
  EXPECT_EQ(request.value("assertion_header").toObject().value("kid").toString(),
            TokenEndpoint::kServiceAccountKeyId);
  const QJsonObject sent = request.value("assertion_claims").toObject();
  EXPECT_EQ(sent.value("iss").toString(), TokenEndpoint::kServiceAccount);
  EXPECT_EQ(sent.value("sub").toString(), kUser);
  EXPECT_EQ(sent.value("scope").toString(), "https://mail.google.com/");
  EXPECT_EQ(sent.value("aud").toString(), endpoint.googleTokenUrl());
  // The claim is in whole seconds, and toSecsSinceEpoch cuts the fraction off as well, so an
  // assertion made within the same second still passes.
  EXPECT_GE(sent.value("iat").toInteger(), before.toSecsSinceEpoch());
  EXPECT_EQ(sent.value("exp").toInteger() - sent.value("iat").toInteger(), 3600);
}

TEST(OAuth2ServiceAccountRefusal, EachHasItsKindAndNoAssertionInItsMessage) {
  // In the clock rows it is the endpoint's clock that moves. With 5400 seconds added, an assertion
  // valid for 3600 ended 1800 seconds ago; with 600 taken away, it was issued ten minutes in the
  // future. Both must give ClockSkew, not InvalidGrant.
  const struct {
    const char* name;
    const char* setting;
    QJsonValue value;
    bool otherKey;  // the key file holds a key the endpoint does not know
    Kind kind;
  } cases[] = {
      {"delegation missing", "delegated", QJsonArray{}, false, Kind::Unauthorized},
      {"user not in the domain", "user", "altro@example.com", false, Kind::UnknownUser},
      {"clock an hour and a half behind", "clock_offset", 5400, false, Kind::ClockSkew},
      {"clock ahead", "clock_offset", -600, false, Kind::ClockSkew},
      {"key deleted", nullptr, {}, true, Kind::InvalidClient},
  };
  for (const auto& c : cases) {
    TokenEndpoint fresh(kUser);
    // The row "key deleted" has no setting: its difference lies in the key the client signs with,
    // which is not the one the endpoint knows.
    if (c.setting != nullptr) fresh.set(QString::fromLatin1(c.setting), c.value);
    const TOAuth2Settings settings = serviceAccountSettings(
        fresh, c.otherKey ? TestCertificates::instance().otherServiceAccount().key : QString());
    QString message;
    EXPECT_EQ(kindOf([&] { TOAuth2Client(settings).ServiceAccount(); }, &message), c.kind)
        << c.name << ": " << message.toStdString();
    // The assertion is taken from the request the endpoint recorded, since the client makes it
    // itself and does not hand it out.
    const QString assertion = fresh.requests().value(0).value("assertion").toString();
    // Every string contains the empty one, so without an assertion the next check would fail for
    // the wrong reason. This stops first and says which row it was.
    ASSERT_FALSE(assertion.isEmpty()) << c.name;
    EXPECT_FALSE(message.contains(assertion)) << c.name;
    EXPECT_FALSE(message.contains("PRIVATE KEY")) << c.name;
  }
}

// A refused redirect names where it pointed, and every failure the address it concerns, so the
// line can name the key that holds it.
TEST_F(OAuth2Grant, ARedirectIsRefusedWithItsAddressAndEachFailureCarriesItsEndpoint) {
  endpoint.set("redirect", "https://login.altrove.example/tenant/oauth2/v2.0/token?x=1");
  const TOAuth2Client client(settingsFor(endpoint));
  try {
    client.ClientCredentials();
    ADD_FAILURE() << "no failure";
  } catch (const EOAuth2Error& error) {
    EXPECT_EQ(error.kind(), Kind::Redirected) << error.message().toStdString();
    EXPECT_EQ(error.location(), "https://login.altrove.example/tenant/oauth2/v2.0/token");
    // endpoint() gives the address that was called and location() the one the answer pointed to,
    // so a caller can tell the configured value from the one offered in its place.
    EXPECT_EQ(error.endpoint(), endpoint.tokenUrl());
    EXPECT_FALSE(error.message().contains(TokenEndpoint::kClientSecret));
  }
  // The single request recorded is the one that was answered with the redirect.
  EXPECT_EQ(endpoint.requests().size(), 1) << "the redirect was followed";

  // The second half uses a device address where nobody listens while the token address works. The
  // exception must carry the device address, the one that was called, and not the token
  // endpoint's.
  TOAuth2Settings settings = settingsFor(endpoint);
  settings.deviceEndpoint =
      QStringLiteral("https://127.0.0.1:%1/t/oauth2/v2.0/devicecode").arg(freeLoopbackPort());
  try {
    TOAuth2Client(settings).StartDeviceAuthorization();
    ADD_FAILURE() << "no failure";
  } catch (const EOAuth2Error& error) {
    EXPECT_EQ(error.kind(), Kind::Unreachable);
    EXPECT_EQ(error.endpoint(), settings.deviceEndpoint);
  }
}

}  // namespace
