// Where the access token comes from: the store while it has time left, else the endpoint by the
// configured grant, with every new refresh token stored at once; the device flow's refresh
// token stored; a damaged file ignored.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "mail/auth/OAuth2SignIn.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TokenEndpoint.h"

namespace {

using Kind = EOAuth2Error::Kind;
// The same user goes to the endpoint and to every token store the fixture makes, so all runs of a
// test look at one token file.
const QString kUser = QStringLiteral("ufficio@example.com");
const QString kScope = QStringLiteral("https://mail.example/.default");

// Each test plays several program starts over one state folder and one endpoint. run() makes a new
// sign-in each time, so whatever a later run knows has come through the token file or the
// environment argument. The endpoint records the requests it receives, and the tests compare that
// record with the content of the file.
class OAuth2SignIn : public ::testing::Test {
 protected:
  // EXPECT and not ASSERT, because a fatal assertion returns from its function with an expression,
  // which a constructor cannot do.
  OAuth2SignIn() { EXPECT_TRUE(folder_.isValid()); }

  // A folder below the temporary one, so that a test can remove it whole between cases and begin
  // again without any state while folder_ itself stays.
  QString stateFolder() const { return folder_.filePath("stato"); }

  // The HTTPS settings trust the test authority's certificate file, without which the client would
  // have no ground to accept the endpoint's certificate. Client id and secret are the endpoint's
  // own constants.
  TOAuth2Settings settings(const QString& scope = kScope) const {
    TOAuth2Settings result;
    result.tokenEndpoint = endpoint_.tokenUrl();
    result.deviceEndpoint = endpoint_.deviceUrl();
    result.clientId = TokenEndpoint::kClientId;
    result.clientSecret = TokenEndpoint::kClientSecret;
    result.scope = scope;
    result.https.trustedCertificatesFile = TestCertificates::instance().authority();
    return result;
  }

  // One run's sign-in, as the program makes it at each start.
  TOAuth2SignIn run(TOAuth2Grant grant, const QString& environment = {},
                    const QString& scope = kScope) const {
    // The store is given the folder, the token URL, the client id and the user, but neither the
    // grant nor the scope. Runs with another grant or scope therefore open the same file, and it
    // is left to the sign-in to see that a token in it does not fit.
    TOAuth2SignIn signIn(TOAuth2Client(settings(scope)), grant,
                         TOAuth2TokenStore(TStateFolder(stateFolder()), endpoint_.tokenUrl(),
                                           TokenEndpoint::kClientId, kUser),
                         environment);
    // The file is read here, before the caller gets the sign-in. A run made before another one
    // stores its token would not see that token, so the tests make each run after the previous one
    // has finished its work.
    signIn.Load();
    return signIn;
  }

  // Asks a freshly loaded sign-in for its path instead of building the name here. Loading sends
  // nothing to the endpoint, so this can be called between two counts of requests. The grant named
  // here does not matter, as the path does not depend on it.
  QString tokenFile() const { return run(TOAuth2Grant::ClientCredentials).Store().FilePath(); }
  QJsonObject tokenFileContent() const {
    // Read anew at each call, so a test sees the file as it is at that moment. A file that cannot
    // be opened fails the test, and one that is no JSON object gives an empty object.
    QFile file(tokenFile());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
  }
  // Counts from the start of the test, not of the case: a loop over cases has to subtract the
  // count it began with.
  qsizetype tokenRequests() const { return endpoint_.requests().size(); }
  // One entry for each request, in the order they arrived. A request without a refresh token gives
  // an empty string, so an unexpected request shows up in the comparison too.
  QStringList refreshTokensSent() const {
    QStringList sent;
    for (const QJsonObject& request : endpoint_.requests())
      sent << request.value("refresh_token").toString();
    return sent;
  }

  QTemporaryDir folder_;
  TokenEndpoint endpoint_{kUser};
};

// The limit is 300 seconds, and the cases lie 30 seconds to either side of it, so the time the
// test itself takes does not move 330 below the limit. With 330 the second run finds the first
// one's token and the endpoint sees one request; with 270 it asks again and sees two.
TEST_F(OAuth2SignIn, AnAccessTokenIsReusedWhileMoreThanFiveMinutesAreLeft) {
  const struct {
    int lifetime;
    bool reused;
  } cases[] = {{3600, true}, {330, true}, {270, false}, {0, false}};
  for (const auto& c : cases) {
    // Without this the first run of the 330 case would find the token of the 3600 case, still good
    // for nearly an hour, and LastFromStore() would be true.
    QDir(stateFolder()).removeRecursively();
    endpoint_.set("lifetime", c.lifetime);
    const qsizetype before = tokenRequests();
    TOAuth2SignIn first = run(TOAuth2Grant::ClientCredentials);
    const QString token = first.AccessToken();
    EXPECT_FALSE(first.LastFromStore());
    // Made after first has its token, since the file is read when the run is made.
    TOAuth2SignIn second = run(TOAuth2Grant::ClientCredentials);
    EXPECT_EQ(second.AccessToken() == token, c.reused) << c.lifetime;  // tokens are unique
    EXPECT_EQ(second.LastFromStore(), c.reused) << c.lifetime;
    EXPECT_EQ(tokenRequests() - before, c.reused ? 1 : 2) << c.lifetime;
  }
}

// The permission bits are compared exactly, so a file the group may read fails as much as one open
// to everybody.
TEST_F(OAuth2SignIn, TheTokenFileIsTheOwnersOnlyAndTheOnlyFileWithATokenInIt) {
  const QString token = run(TOAuth2Grant::ClientCredentials).AccessToken();
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(tokenFile()).constData(), &status), 0);
  // The mask takes off the file type bits that st_mode holds as well.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(tokenFileContent().value("access_token").toString(), token);
  // Hidden files are listed too, so that a temporary file left behind under a dotted name would be
  // noticed.
  const QStringList files = QDir(stateFolder()).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(files, QStringList{QFileInfo(tokenFile()).fileName()});
}

// Three reasons to renew, one after the other: the time, the scope, the grant. Each step builds on
// the file the previous one left.
TEST_F(OAuth2SignIn, AnExpiredTokenOrOneForAnotherScopeOrGrantIsRenewed) {
  const QString token = run(TOAuth2Grant::ClientCredentials).AccessToken();
  QJsonObject content = tokenFileContent();
  // Only the expiry is changed. Token, scope and grant still fit, so the past date alone must
  // bring about the renewal.
  content.insert("access_token_expires",
                 QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODate));
  TStateFolder(stateFolder()).writeJson(QFileInfo(tokenFile()).fileName(), content);
  TOAuth2SignIn expired = run(TOAuth2Grant::ClientCredentials);
  const QString renewed = expired.AccessToken();
  EXPECT_NE(renewed, token);
  EXPECT_EQ(tokenFileContent().value("access_token").toString(), renewed);

  EXPECT_NE(run(TOAuth2Grant::ClientCredentials, {}, "another").AccessToken(), renewed);
  endpoint_.set("refresh_tokens", QJsonArray{"rt-first"});
  // The scope is the one the run before it stored its token for, which leaves the grant as the
  // difference that rules out the stored token.
  TOAuth2SignIn otherGrant = run(TOAuth2Grant::RefreshToken, "rt-first", "another");
  otherGrant.AccessToken();
  EXPECT_FALSE(otherGrant.LastFromStore());
}

// Three runs with the same environment. The first has no file and sends the environment's token;
// from then on each run sends what the previous answer brought.
TEST_F(OAuth2SignIn, EachNewRefreshTokenIsStoredAndTheEnvironmentsOnlyUsedFirst) {
  endpoint_.set("refresh_tokens", QJsonArray{"rt-first"});
  // Sixty seconds is below the five minutes a stored access token must have left. With a longer
  // lifetime the later runs would reuse it and send no refresh token at all.
  endpoint_.set("lifetime", 60);  // each run renews it
  run(TOAuth2Grant::RefreshToken, "rt-first").AccessToken();
  const QString rotated = endpoint_.lastIssuedRefreshToken();
  EXPECT_EQ(tokenFileContent().value("refresh_token").toString(), rotated);

  // The next renewal uses the stored one, though the environment still names the first.
  TOAuth2SignIn second = run(TOAuth2Grant::RefreshToken, "rt-first");
  second.Refused();  // nothing given yet: nothing forgotten
  EXPECT_TRUE(second.AccessToken().size() > 0);
  run(TOAuth2Grant::RefreshToken, "rt-first").AccessToken();
  // The third entry is the token issued in answer to the second request, which has index 1.
  // Together the three show an unbroken chain: each token is sent once, and each is the latest one
  // issued.
  EXPECT_EQ(refreshTokensSent(),
            (QStringList{"rt-first", rotated,
                         endpoint_.requests().value(1).value("issued_refresh").toString()}));
  EXPECT_EQ(tokenFileContent().value("refresh_token").toString(),
            endpoint_.lastIssuedRefreshToken());
}

// The answer brings no new refresh token, so the one that was sent has to be stored, even though
// it came from the environment.
TEST_F(OAuth2SignIn, ARefreshTokenThatIsNotRotatedIsKept) {
  endpoint_.set("refresh_tokens", QJsonArray{"rt-kept"});
  endpoint_.set("rotate", false);
  endpoint_.set("lifetime", 10);
  run(TOAuth2Grant::RefreshToken, "rt-kept").AccessToken();
  EXPECT_EQ(tokenFileContent().value("refresh_token").toString(), "rt-kept");
  // No environment from here on: the token can only come from the file, and the second of these
  // runs shows that the first did not lose it.
  run(TOAuth2Grant::RefreshToken).AccessToken();
  run(TOAuth2Grant::RefreshToken).AccessToken();
  EXPECT_EQ(refreshTokensSent(), (QStringList{"rt-kept", "rt-kept", "rt-kept"}));
}

// Neither the file nor the environment has a refresh token, so the failure is found before any
// request is made, and it has a kind of its own.
TEST_F(OAuth2SignIn, WithoutARefreshTokenNothingIsAsked) {
  QString message;
  try {
    run(TOAuth2Grant::RefreshToken).AccessToken();
    ADD_FAILURE() << "no failure";
  } catch (const EOAuth2Error& error) {
    EXPECT_EQ(error.kind(), Kind::NoRefreshToken);
  }
  EXPECT_EQ(tokenRequests(), 0);
}

// The file keeps what it held: an administrator sees which token was refused, and --autorizza
// replaces it.
TEST_F(OAuth2SignIn, ARevokedRefreshTokenIsReportedAndTheFileLeftAsItWas) {
  endpoint_.set("refresh_tokens", QJsonArray{"rt-first"});
  // With a lifetime over five minutes the second run would reuse the access token and never learn
  // of the revocation.
  endpoint_.set("lifetime", 10);
  run(TOAuth2Grant::RefreshToken, "rt-first").AccessToken();
  const QJsonObject before = tokenFileContent();
  endpoint_.set("revoke_all", true);
  try {
    run(TOAuth2Grant::RefreshToken, "rt-first").AccessToken();
    ADD_FAILURE() << "no failure";
  } catch (const EOAuth2Error& error) {
    EXPECT_EQ(error.kind(), Kind::InvalidGrant);
  }
  // The whole object is compared, so the access token and the times in the file must be unchanged
  // as well.
  EXPECT_EQ(tokenFileContent(), before);
}

TEST_F(OAuth2SignIn, ATokenTheMailboxRefusedIsNotGivenAgain) {
  TOAuth2SignIn signIn = run(TOAuth2Grant::ClientCredentials);
  const QString refused = signIn.AccessToken();
  signIn.Refused();
  // The token is removed from the file at once, not merely from the sign-in's memory, so a run
  // started afterwards has none to reuse.
  EXPECT_FALSE(tokenFileContent().contains("access_token"));
  EXPECT_NE(run(TOAuth2Grant::ClientCredentials).AccessToken(), refused);
}

// A token that could not be sent, from the endpoint or from the file (kept by an older version,
// put there by hand), is never given out: the next one comes from the endpoint.
TEST_F(OAuth2SignIn, ATokenThatCannotBeSentIsNeitherKeptNorGivenOut) {
  // The CR LF would end the protocol line the token is sent in, and what follows would reach the
  // mail server as a command of its own.
  endpoint_.set("answer", QJsonObject{{"access_token", "eyJ0.a\r\nA1 LOGOUT"}});
  try {
    run(TOAuth2Grant::ClientCredentials).AccessToken();
    ADD_FAILURE() << "no failure";
  } catch (const EOAuth2Error& error) {
    // The message must not repeat the rejected token, whose text would otherwise end up wherever
    // errors are shown.
    EXPECT_FALSE(error.message().contains("LOGOUT")) << error.message().toStdString();
  }
  // Nothing was stored: no file, or one without an access token.
  EXPECT_FALSE(QFile::exists(tokenFile()) && tokenFileContent().contains("access_token"));

  // Null takes the override away, and the endpoint gives its own answers again.
  endpoint_.set("answer", QJsonValue::Null);
  const QString good = run(TOAuth2Grant::ClientCredentials).AccessToken();
  // Starts from a file written by a good run, so the scope and grant recorded in it fit, and the
  // token's own text is what must rule it out.
  QJsonObject planted = tokenFileContent();
  planted.insert("access_token", "eyJ0.a\r\nA1 LOGOUT");
  // Ten years ahead, so that expiry cannot be the reason for the renewal.
  planted.insert("access_token_expires",
                 QDateTime::currentDateTimeUtc().addYears(10).toString(Qt::ISODate));
  TStateFolder(stateFolder()).writeJson(QFileInfo(tokenFile()).fileName(), planted);
  TOAuth2SignIn signIn = run(TOAuth2Grant::ClientCredentials);
  const QString renewed = signIn.AccessToken();
  EXPECT_FALSE(signIn.LastFromStore());
  EXPECT_NE(renewed, good);
  EXPECT_EQ(renewed, endpoint_.requests().constLast().value("issued_access").toString());
  EXPECT_EQ(tokenFileContent().value("access_token").toString(), renewed);
}

// The answer that rotates the refresh token is refused for another reason: the new refresh
// token is in the file all the same, and the next run renews with it (the one sent is spent).
TEST_F(OAuth2SignIn, ARotatedRefreshTokenIsKeptFromAnAnswerRefusedOtherwise) {
  // The fields of each answer replace those of the endpoint's normal one. The new refresh token
  // stays in it, which is why there is something to store although the answer is refused.
  const struct {
    const char* name;
    QJsonObject answer;
  } cases[] = {
      {"not a bearer token", {{"token_type", "mac"}}},
      {"no access token", {{"access_token", QJsonValue::Null}}},
      {"an access token that cannot be sent", {{"access_token", "eyJ0 a"}}},
  };
  for (const auto& c : cases) {
    QDir(stateFolder()).removeRecursively();
    // A refresh token for each case, such as "rt-first-no-access-token", so that no case depends
    // on one an earlier case has already spent.
    const QString first =
        QStringLiteral("rt-first-") + QString::fromLatin1(c.name).replace(' ', '-');
    endpoint_.set("refresh_tokens", QJsonArray{first});
    endpoint_.set("answer", c.answer);
    EXPECT_THROW(run(TOAuth2Grant::RefreshToken, first).AccessToken(), EOAuth2Error) << c.name;
    const QString rotated = endpoint_.lastIssuedRefreshToken();
    EXPECT_EQ(tokenFileContent().value("refresh_token").toString(), rotated) << c.name;

    endpoint_.set("answer", QJsonValue::Null);
    // The environment still names the spent token; the run succeeds because the stored one goes
    // before it.
    EXPECT_FALSE(run(TOAuth2Grant::RefreshToken, first).AccessToken().isEmpty()) << c.name;
    EXPECT_EQ(refreshTokensSent().constLast(), rotated) << c.name;
  }

  // The device flow's first refresh token, likewise.
  QDir(stateFolder()).removeRecursively();
  endpoint_.set("device", QJsonObject{{"interval", 1}});
  endpoint_.set("answer", QJsonObject{{"token_type", "mac"}});
  // Both callbacks do nothing: nobody reads the code, and the wait returns at once, so the polling
  // interval costs the test no time.
  EXPECT_THROW(run(TOAuth2Grant::RefreshToken)
                   .Authorize([](const TDeviceAuthorization&) {}, [](std::chrono::seconds) {}),
               EOAuth2Error);
  EXPECT_EQ(tokenFileContent().value("refresh_token").toString(),
            endpoint_.lastIssuedRefreshToken());
}

// The damage is not raised as an error: the store reports it through Damaged(), and the sign-in
// goes on as if there were no file.
TEST_F(OAuth2SignIn, ADamagedFileCountsAsAbsentAndIsReplaced) {
  // QFile::open does not make folders, and none of the sign-ins so far has stored anything.
  ASSERT_TRUE(QDir().mkpath(stateFolder()));
  QFile damaged(tokenFile());
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  // JSON cut off inside a string, as an interrupted write could leave it.
  damaged.write("{\"refresh_token\": \"rt-tr");
  damaged.close();
  TOAuth2SignIn signIn = run(TOAuth2Grant::ClientCredentials);
  EXPECT_FALSE(signIn.Store().Damaged().isEmpty());
  const QString token = signIn.AccessToken();
  EXPECT_EQ(tokenFileContent().value("access_token").toString(), token);
}

TEST_F(OAuth2SignIn, TheDeviceFlowStoresTheRefreshTokenForTheRuns) {
  endpoint_.set("device", QJsonObject{{"pending", 1}, {"interval", 1}});
  // Short enough that the run after the authorization has to renew, and so must send the refresh
  // token just stored.
  endpoint_.set("lifetime", 10);
  TOAuth2SignIn signIn = run(TOAuth2Grant::RefreshToken);
  QString shown;
  signIn.Authorize(
      [&](const TDeviceAuthorization& authorization) { shown = authorization.userCode; },
      [](std::chrono::seconds) {});
  EXPECT_TRUE(shown.startsWith("VLRN-"));
  const QString issued = endpoint_.lastIssuedRefreshToken();
  EXPECT_EQ(tokenFileContent().value("refresh_token").toString(), issued);

  run(TOAuth2Grant::RefreshToken).AccessToken();
  EXPECT_EQ(refreshTokensSent().constLast(), issued);
}

}  // namespace

namespace {

// The time of the refresh token's last use: a file of the earlier format (without it) reads as
// before with the time unknown; a use the endpoint accepted renews it, also when the provider
// does not rotate; a refused use leaves it as it was.
TEST_F(OAuth2SignIn, ARefreshTokensLastUseIsKeptAndRenewedByEachUse) {
  endpoint_.set("refresh_tokens", QJsonArray{"rt-old"});
  endpoint_.set("rotate", false);
  // Kept as text in the file's own format, so that the refused use can be checked by comparing
  // strings, with no rounding.
  const QString old = QDateTime::currentDateTimeUtc().addDays(-70).toString(Qt::ISODate);
  TStateFolder(stateFolder())
      .writeJson(QFileInfo(tokenFile()).fileName(), QJsonObject{{"refresh_token", "rt-old"}});
  TOAuth2SignIn earlierFormat = run(TOAuth2Grant::RefreshToken);
  EXPECT_EQ(earlierFormat.Store().RefreshToken(), "rt-old");
  EXPECT_FALSE(earlierFormat.Store().RefreshTokenLastUsed().isValid());

  TStateFolder(stateFolder())
      .writeJson(QFileInfo(tokenFile()).fileName(),
                 QJsonObject{{"refresh_token", "rt-old"}, {"refresh_token_last_used", old}});
  // The refused use comes first, while the file still holds the time of 70 days ago; any update
  // would be plain to see.
  endpoint_.set("revoke_all", true);
  TOAuth2SignIn refused = run(TOAuth2Grant::RefreshToken);
  EXPECT_THROW(refused.AccessToken(), EOAuth2Error);
  EXPECT_EQ(tokenFileContent().value("refresh_token_last_used").toString(), old);

  endpoint_.set("revoke_all", false);
  // One second of room: a time kept in whole seconds, say 12:00:05 for 12:00:05.7, would otherwise
  // come before a start taken at 12:00:05.6.
  const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
  TOAuth2SignIn used = run(TOAuth2Grant::RefreshToken);
  used.AccessToken();
  EXPECT_GE(used.Store().RefreshTokenLastUsed(), before);
  // The line above asks the sign-in that used the token; this one asks a new run, which knows the
  // time only from the file.
  EXPECT_GE(run(TOAuth2Grant::RefreshToken).Store().RefreshTokenLastUsed(), before);
  // A reused access token is no use of the refresh token: the time stays.
  const QDateTime renewed = run(TOAuth2Grant::RefreshToken).Store().RefreshTokenLastUsed();
  run(TOAuth2Grant::RefreshToken).AccessToken();
  EXPECT_EQ(run(TOAuth2Grant::RefreshToken).Store().RefreshTokenLastUsed(), renewed);
}

}  // namespace
