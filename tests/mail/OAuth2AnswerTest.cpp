// The answers of token endpoints as Microsoft, Google and RFC 6749/8628 write them: tokens read,
// each error given its kind, nothing a request carried ever in a message.
#include <gtest/gtest.h>

#include "mail/auth/HttpsClient.h"
#include "mail/auth/OAuth2Answer.h"

namespace {

using Kind = EOAuth2Error::Kind;

// The query at the end is there to be dropped: the messages checked below name the address only up
// to "token", so a query that may hold something private never shows.
const QString kEndpoint = QStringLiteral("https://login.example/tenant/oauth2/v2.0/token?x=1");
// A fixed time handed in as the present lets each expiry be compared exactly, with no allowance
// for the time the test takes.
const QDateTime kNow = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC);

// One row of the table below. The name becomes part of the test's name, so it must be unique in
// the table and hold only letters, digits and underscores, or GoogleTest rejects it.
struct ErrorCase {
  const char* name;
  long status;
  QByteArray body;
  Kind kind;
};

class OAuth2ErrorAnswer : public ::testing::TestWithParam<ErrorCase> {};

// Runs once for each row. Only EOAuth2Error is caught: an exception of another type leaves the
// body and GoogleTest reports it as a failure of that row.
TEST_P(OAuth2ErrorAnswer, HasItsKind) {
  const ErrorCase& c = GetParam();
  try {
    // The last argument lists the secrets to hide in a message. It is empty here because the rows
    // look at the kind; the hiding has a test of its own further down.
    readTokenAnswer({c.status, c.body}, kEndpoint, kNow, {});
    FAIL() << "no failure";
  } catch (const EOAuth2Error& error) {
    EXPECT_EQ(error.kind(), c.kind) << error.message().toStdString();
    // The blank after "token" matters: it makes the check fail if "?x=1" is still in the address.
    EXPECT_TRUE(error.message().startsWith(
        QStringLiteral("The endpoint https://login.example/tenant/oauth2/v2.0/token ")))
        << error.message().toStdString();
  }
}

// The rows fix an order of precedence. A known Microsoft number beats the error's name:
// invalid_grant alone is InvalidGrant, with 65001 it is Unauthorized; invalid_request alone is
// Refused, with 90002 it is ApplicationNotFound. The number counts whether it stands in
// error_codes or only in the description as AADSTS65001. Google sends no numbers, so there the
// description's wording separates ClockSkew, UnknownUser and a deleted key from a plain
// InvalidGrant. A redirect status comes before all of this, even with a token in the body.
INSTANTIATE_TEST_SUITE_P(
    Table, OAuth2ErrorAnswer,
    ::testing::Values(
        ErrorCase{"WrongSecret", 401,
                  R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid )"
                  R"(client secret provided.\r\nTrace ID: 1","error_codes":[7000215]})",
                  Kind::InvalidClient},
        ErrorCase{"ExpiredSecret", 401, R"({"error":"invalid_client","error_codes":[7000222]})",
                  Kind::InvalidClient},
        ErrorCase{"GoogleUnknownClient", 401,
                  R"({"error":"invalid_client","error_description":"The OAuth client was not )"
                  R"(found."})",
                  Kind::InvalidClient},
        // Microsoft sends a missing consent as invalid_grant: its number decides.
        ErrorCase{
            "ConsentMissing", 400,
            R"({"error":"invalid_grant","error_description":"AADSTS65001: The user or )"
            R"(administrator has not consented to use the application","error_codes":[65001]})",
            Kind::Unauthorized},
        ErrorCase{"ConsentMissingNumberInTheDescriptionOnly", 400,
                  R"({"error":"invalid_grant","error_description":"AADSTS65001: no consent"})",
                  Kind::Unauthorized},
        ErrorCase{"UnauthorizedClient", 400, R"({"error":"unauthorized_client"})",
                  Kind::Unauthorized},
        ErrorCase{"ApplicationNotInTheTenant", 400,
                  R"({"error":"unauthorized_client","error_description":"AADSTS700016: )"
                  R"(Application with identifier 'x' was not found in the directory 'y'.",)"
                  R"("error_codes":[700016]})",
                  Kind::ApplicationNotFound},
        ErrorCase{"NoSuchTenant", 400, R"({"error":"invalid_request","error_codes":[90002]})",
                  Kind::ApplicationNotFound},
        ErrorCase{"RefreshTokenRevoked", 400,
                  R"({"error":"invalid_grant","error_description":"AADSTS50173: The provided )"
                  R"(grant has expired due to it being revoked","error_codes":[50173]})",
                  Kind::InvalidGrant},
        ErrorCase{"GoogleRefreshTokenRevoked", 400,
                  R"({"error":"invalid_grant","error_description":"Token has been expired or )"
                  R"(revoked."})",
                  Kind::InvalidGrant},
        ErrorCase{"InvalidScope", 400, R"({"error":"invalid_scope"})", Kind::InvalidScope},
        ErrorCase{"Pending", 400, R"({"error":"authorization_pending"})",
                  Kind::AuthorizationPending},
        ErrorCase{"GooglePending", 428, R"({"error":"authorization_pending"})",
                  Kind::AuthorizationPending},
        ErrorCase{"SlowDown", 400, R"({"error":"slow_down"})", Kind::SlowDown},
        ErrorCase{"Denied", 400, R"({"error":"access_denied"})", Kind::AccessDenied},
        ErrorCase{"MicrosoftDeclined", 400, R"({"error":"authorization_declined"})",
                  Kind::AccessDenied},
        ErrorCase{"CodeExpired", 400, R"({"error":"expired_token"})", Kind::ExpiredCode},
        ErrorCase{"OtherError", 400, R"({"error":"invalid_request"})", Kind::Refused},
        ErrorCase{"ErrorWithHttp200", 200, R"({"error":"invalid_grant"})", Kind::InvalidGrant},
        ErrorCase{"HttpErrorWithoutCode", 503, R"({"message":"busy"})", Kind::Refused},
        ErrorCase{"HtmlPage", 502, "<html>Bad gateway</html>", Kind::BadAnswer},
        ErrorCase{"JsonArray", 200, "[]", Kind::BadAnswer},
        ErrorCase{"NoAccessToken", 200, R"({"token_type":"Bearer","expires_in":3599})",
                  Kind::BadAnswer},
        ErrorCase{"NotABearerToken", 200, R"({"access_token":"a","token_type":"mac"})",
                  Kind::BadAnswer},
        // A secret sent by a public client: the fix is to send none, not a new one.
        ErrorCase{"PublicClientGivenASecret", 401,
                  R"({"error":"invalid_client","error_description":"AADSTS700025: Client is )"
                  R"(public so neither 'client_assertion' nor 'client_secret' should be )"
                  R"(presented.","error_codes":[700025]})",
                  Kind::PublicClientSecret},
        ErrorCase{"PublicClientGivenASecretNumberInTheDescriptionOnly", 401,
                  R"({"error":"invalid_client","error_description":"AADSTS700025: Client is )"
                  R"(public"})",
                  Kind::PublicClientSecret},
        ErrorCase{"AnyPublicClientGivenASecret", 400,
                  R"({"error":"invalid_request","error_description":"Public client must not )"
                  R"(send a secret"})",
                  Kind::PublicClientSecret},
        // Google, to a service account's assertion.
        ErrorCase{"GoogleNotDelegated", 401,
                  R"({"error":"unauthorized_client","error_description":"Client is )"
                  R"(unauthorized to retrieve access tokens using this method, or client not )"
                  R"(authorized for any of the scopes requested."})",
                  Kind::Unauthorized},
        ErrorCase{"GoogleClockSkew", 400,
                  R"({"error":"invalid_grant","error_description":"Invalid JWT: Token must be )"
                  R"(a short-lived token (60 minutes) and in a reasonable timeframe. Check your )"
                  R"(iat and exp values in the JWT claim."})",
                  Kind::ClockSkew},
        ErrorCase{"GoogleUnknownUser", 400,
                  R"({"error":"invalid_grant","error_description":"Invalid email or User ID"})",
                  Kind::UnknownUser},
        ErrorCase{"GoogleKeyDeleted", 400,
                  R"({"error":"invalid_grant","error_description":"Invalid JWT Signature."})",
                  Kind::InvalidClient},
        // Not followed, whatever the body.
        ErrorCase{"Redirect", 307, "", Kind::Redirected},
        ErrorCase{"RedirectWithJson", 308, R"({"access_token":"a"})", Kind::Redirected}),
    [](const auto& info) { return std::string(info.param.name); });

// The address pointed to carries a query with a code in it. Both location() and the message must
// give that address without the query, as they do for the endpoint's own.
TEST(OAuth2ErrorAnswer, ARedirectSaysWhereItPointed) {
  // The third member is the redirect's target; the body is left empty because a redirect is judged
  // by its status.
  THttpsAnswer answer{307, {}, "https://login.elsewhere.example/t/token?code=secret"};
  try {
    readTokenAnswer(answer, kEndpoint, kNow, {});
    FAIL() << "no failure";
  } catch (const EOAuth2Error& error) {
    EXPECT_EQ(error.kind(), Kind::Redirected);
    EXPECT_EQ(error.location(), "https://login.elsewhere.example/t/token");
    // The whole sentence is compared, so a change to its wording in the reader has to be made here
    // as well.
    EXPECT_EQ(error.message(),
              "The endpoint https://login.example/tenant/oauth2/v2.0/token answered HTTP 307, a "
              "redirect to https://login.elsewhere.example/t/token, which is not followed");
  }
}

// The endpoint's description repeats the refresh token it was sent. The reader is given that token
// as a secret and must put **** in its place, keeping the rest of the line readable.
TEST(OAuth2ErrorAnswer, KeepsTheFirstLineOfTheDescriptionAndNoSecret) {
  // The literal is raw, so \r\n reaches the JSON parser as an escape and becomes a real line end
  // in the description. What follows it, the trace and the time, must not be in the message.
  const QByteArray body =
      R"({"error":"invalid_grant","error_description":"Refresh token rt-123456 is revoked.)"
      R"(\r\nTrace ID: 5\r\nTimestamp: now"})";
  try {
    // The second entry is a null string, as for a secret that is not set. It must mask nothing:
    // the expected text has **** once, where the token stood.
    readTokenAnswer({400, body}, kEndpoint, kNow, {QStringLiteral("rt-123456"), QString()});
    FAIL() << "no failure";
  } catch (const EOAuth2Error& error) {
    EXPECT_EQ(error.message(),
              "The endpoint https://login.example/tenant/oauth2/v2.0/token refused the request "
              "(HTTP 400): invalid_grant, Refresh token **** is revoked.");
  }
}

// The rows cover a lifetime written as a number, one written as a string, and none at all. They
// also show that token_type is compared without regard to case and may be absent.
TEST(OAuth2TokenAnswer, GivesTheTokenItsLifetimeAndTheNewRefreshToken) {
  const struct {
    QByteArray body;
    QString access;
    // A null QDateTime means that the answer gave no lifetime; it is not an expiry in the past.
    QDateTime expires;
    // An empty text stands for no new refresh token. Qt compares a null QString equal to an empty
    // one, so the reader may return either.
    QString refresh;
  } cases[] = {
      {R"({"token_type":"Bearer","expires_in":3599,"ext_expires_in":3599,"access_token":"eyJ0.a.b"})",
       "eyJ0.a.b", kNow.addSecs(3599), ""},
      {R"({"access_token":"ya29.x","expires_in":"3600","token_type":"bearer",)"
       R"("refresh_token":"1//new","scope":"https://mail.google.com/"})",
       "ya29.x", kNow.addSecs(3600), "1//new"},
      {R"({"access_token":"t"})", "t", QDateTime(), ""},
  };
  for (const auto& c : cases) {
    const TOAuth2Token token = readTokenAnswer({200, c.body}, kEndpoint, kNow, {});
    EXPECT_EQ(token.accessToken, c.access);
    EXPECT_EQ(token.expiresAt, c.expires);
    EXPECT_EQ(token.refreshToken, c.refresh);
  }
}

// Each would be refused when sent (or change the exchange that carries it): none is kept.
TEST(OAuth2TokenAnswer, AnAccessTokenThatCannotBeSentIsRefusedUnkept) {
  // In the raw rows the escapes are left for the JSON parser, which turns them into the control
  // characters. In the row "outside ASCII", an ordinary literal, the compiler writes the character
  // itself.
  const struct {
    const char* name;
    QByteArray token;  // as written in the JSON
  } cases[] = {
      {"line end", R"(eyJ0.a\r\nA1 LOGOUT)"},
      {"NUL", R"(eyJ0.a\u0000b)"},
      {"blank", "eyJ0.a b"},
      {"tab", R"(eyJ0.a\tb)"},
      {"outside ASCII", "eyJ0.\u00e9"},
      {"quote", R"(eyJ0.\"b)"},
      {"padding inside", "eyJ0=.ab"},
      {"too long", QByteArray(kLongestAccessToken + 1, 'a')},
  };
  // A failure in one row must not hide the others, so ADD_FAILURE is used here, which goes on, and
  // not FAIL, which would leave the test.
  for (const auto& c : cases) {
    // The token is put between the quotes as it stands, so a row has to be valid inside a JSON
    // string already. Otherwise the parse would fail and the kind would be BadAnswer.
    const QByteArray body =
        R"({"token_type":"Bearer","expires_in":3600,"access_token":")" + c.token + R"("})";
    try {
      readTokenAnswer({200, body}, kEndpoint, kNow, {});
      ADD_FAILURE() << c.name << ": taken";
    } catch (const EOAuth2Error& error) {
      EXPECT_EQ(error.kind(), Kind::UnusableToken) << c.name;
      EXPECT_TRUE(error.message().contains("gave an access token that cannot be sent"))
          << error.message().toStdString();
      // An unusable token may still be a real one, so not even its beginning may be quoted in the
      // message.
      EXPECT_FALSE(error.message().contains("eyJ0")) << error.message().toStdString();
    }
  }
  // What a bearer token may be, up to the longest.
  for (const QByteArray& token :
       {QByteArray("a-b.c_d~e+f/g=="), QByteArray(kLongestAccessToken, 'a')}) {
    // Together with the row "too long" this pins the bound on both sides: kLongestAccessToken
    // characters are taken, one more is refused. Likewise "=" is taken at the end and refused
    // inside.
    const QByteArray body = R"({"access_token":")" + token + R"("})";
    EXPECT_EQ(readTokenAnswer({200, body}, kEndpoint, kNow, {}).accessToken, token);
  }
}

// A provider that rotates has spent the refresh token sent once it answers with a new one.
TEST(OAuth2TokenAnswer, AnAnswerRefusedForAnythingElseStillGivesItsNewRefreshToken) {
  // All rows answer HTTP 200 and carry the same new refresh token, but each fails for a different
  // reason. Whichever check fails, the refresh token must have been read by then.
  const struct {
    const char* name;
    QByteArray body;
  } cases[] = {
      {"not a bearer token", R"({"access_token":"t","token_type":"mac","refresh_token":"rt-2"})"},
      {"no access token", R"({"token_type":"Bearer","refresh_token":"rt-2"})"},
      {"access token unusable", R"({"access_token":"a\r\nb","refresh_token":"rt-2"})"},
      {"an error beside it", R"({"error":"server_error","refresh_token":"rt-2"})"},
  };
  for (const auto& c : cases) {
    try {
      readTokenAnswer({200, c.body}, kEndpoint, kNow, {});
      ADD_FAILURE() << c.name << ": taken";
    } catch (const EOAuth2Error& error) {
      // The call returns nothing when it throws, so the exception is the only way for the new
      // token to reach the caller. If it were lost, the caller would be left with a spent one.
      EXPECT_EQ(error.refreshToken(), "rt-2") << c.name;
      // The new token is not in the list of secrets, which is empty here, and still must not show
      // in the message.
      EXPECT_FALSE(error.message().contains("rt-2")) << error.message().toStdString();
    }
  }
  // The opposite case: with no refresh token in the answer the exception's field is empty, which
  // tells a caller that there is nothing new to store.
  try {
    readTokenAnswer({400, R"({"error":"invalid_grant"})"}, kEndpoint, kNow, {});
    ADD_FAILURE() << "taken";
  } catch (const EOAuth2Error& error) {
    EXPECT_TRUE(error.refreshToken().isEmpty());
  }
}

// Fractions are cut, so 3599.5 gives 3599 and 0.4 gives 0, an expiry at kNow itself. A negative
// lifetime also ends at kNow. Above 86400 seconds the result is one day: 86401 and 1e308 give the
// same time. Text that is a number counts as one, blanks around it included; anything else gives
// no expiry at all. The limit has to be applied before the conversion to an integer, because 1e308
// fits in none.
TEST(OAuth2TokenAnswer, TakesTheLifetimeToTheSecondBelowAndNoLongerThanADay) {
  const QDateTime aDayLater = kNow.addDays(1);
  const struct {
    QByteArray expiresIn;  // as written in the JSON
    QDateTime expires;
  } cases[] = {
      {"3599.5", kNow.addSecs(3599)},
      {R"("3599.5")", kNow.addSecs(3599)},
      {R"(" 3600 ")", kNow.addSecs(3600)},
      {"0.4", kNow},
      {"0", kNow},
      {"-60", kNow},
      {"86401", aDayLater},
      {"1e12", aDayLater},
      {"1e308", aDayLater},
      {R"("315360000")", aDayLater},
      {R"("abc")", QDateTime()},
      {R"("inf")", QDateTime()},
      {"true", QDateTime()},
      {"null", QDateTime()},
  };
  for (const auto& c : cases) {
    // The value is inserted without quotes, so that a row chooses its own JSON type: a number, a
    // string, a boolean or null.
    const QByteArray body = R"({"access_token":"t","expires_in":)" + c.expiresIn + "}";
    EXPECT_EQ(readTokenAnswer({200, body}, kEndpoint, kNow, {}).expiresAt, c.expires)
        << c.expiresIn.toStdString();
  }
}

// Here fractions go up, not down as for a lifetime: 0.2 gives 1 and 2.5 gives 3, so the endpoint
// is never asked sooner than it allowed. Zero, negative and unreadable values count as not given
// and become 5; from 61 upwards the result is 60.
TEST(OAuth2DeviceAnswer, TakesTheIntervalFromOneSecondToAMinuteFiveWhenNoneIsGiven) {
  const struct {
    QByteArray interval;  // as written in the JSON; empty: none
    int seconds;
  } cases[] = {
      {"", 5},    {"null", 5},   {"0", 5},   {"-3", 5},  {R"("abc")", 5}, {"1", 1},      {"0.2", 1},
      {"2.5", 3}, {R"("7")", 7}, {"60", 60}, {"61", 60}, {"1e9", 60},     {"1e308", 60},
  };
  for (const auto& c : cases) {
    QByteArray body = R"({"device_code":"d","user_code":"u","verification_uri":"https://x",)"
                      R"("expires_in":900)";
    // The body is left open above so that the field can be added or left out altogether, which is
    // a different case from the row that sends null.
    if (!c.interval.isEmpty()) body += R"(,"interval":)" + c.interval;
    body += "}";
    EXPECT_EQ(readDeviceAnswer({200, body}, kEndpoint, kNow, {}).interval,
              std::chrono::seconds(c.seconds))
        << c.interval.toStdString();
  }
  // A device code's lifetime is taken as a token's: a fraction to the second below.
  EXPECT_EQ(readDeviceAnswer({200, R"({"device_code":"d","user_code":"u","verification_uri":)"
                                   R"("https://x","expires_in":899.9})"},
                             kEndpoint, kNow, {})
                .expiresAt,
            kNow.addSecs(899));
}

TEST(OAuth2DeviceAnswer, GivesTheCodeTheAddressAndTheInterval) {
  const TDeviceAuthorization microsoft = readDeviceAnswer(
      {200,
       R"({"user_code":"FJ6X9QZ2K","device_code":"DAQABAAEAAA","verification_uri":)"
       R"("https://microsoft.com/devicelogin","expires_in":900,"interval":5,"message":"To sign in"})"},
      kEndpoint, kNow, {});
  EXPECT_EQ(microsoft.userCode, "FJ6X9QZ2K");
  EXPECT_EQ(microsoft.deviceCode, "DAQABAAEAAA");
  EXPECT_EQ(microsoft.verificationUri, "https://microsoft.com/devicelogin");
  EXPECT_EQ(microsoft.expiresAt, kNow.addSecs(900));
  EXPECT_EQ(microsoft.interval, std::chrono::seconds(5));

  // Google's names; no interval given: five seconds.
  const TDeviceAuthorization google =
      readDeviceAnswer({200, R"({"device_code":"AH-1","user_code":"GQVQ-JKEC","verification_url":)"
                             R"("https://www.google.com/device","expires_in":1800})"},
                       kEndpoint, kNow, {});
  // Google's field is verification_url and Microsoft's verification_uri; both end up in the same
  // member.
  EXPECT_EQ(google.verificationUri, "https://www.google.com/device");
  EXPECT_EQ(google.interval, std::chrono::seconds(5));

  // Each of these lacks one field: the address, the user's code or the lifetime. The last differs
  // from a token answer, where a missing lifetime is accepted, since here it bounds how long to
  // keep asking.
  for (const QByteArray& incomplete :
       {QByteArray(R"({"device_code":"d","user_code":"u","expires_in":9})"),
        QByteArray(R"({"device_code":"d","verification_uri":"https://x","expires_in":9})"),
        QByteArray(R"({"device_code":"d","user_code":"u","verification_uri":"https://x"})")}) {
    EXPECT_THROW(readDeviceAnswer({200, incomplete}, kEndpoint, kNow, {}), EOAuth2Error)
        << incomplete.toStdString();
  }
}

TEST(OAuth2DeviceEndpoint, IsDerivedForTheKnownProvidersOnly) {
  const struct {
    const char* token;
    const char* device;
  } cases[] = {
      {"https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token",
       "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/devicecode"},
      {"https://login.microsoftonline.us/tenant/oauth2/token",
       "https://login.microsoftonline.us/tenant/oauth2/devicecode"},
      {"https://127.0.0.1:8443/t/oauth2/v2.0/token",
       "https://127.0.0.1:8443/t/oauth2/v2.0/devicecode"},
      {"https://oauth2.googleapis.com/token", "https://oauth2.googleapis.com/device/code"},
      {"https://accounts.example/token", ""},
      {"http://login.microsoftonline.com/t/oauth2/v2.0/token", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deviceEndpointFor(QString::fromLatin1(c.token)), QString::fromLatin1(c.device))
        << c.token;
}

// The blank must become %20, and a "+" in the secret %2B: a form decoder reads a bare "+" as a
// blank, which would change the secret. The percent sign is encoded too, and "-", ".", "_" and "~"
// stay as they are. The pairs keep the order they are given in.
TEST(HttpsForm, EncodesEveryReservedByte) {
  EXPECT_EQ(encodeForm({{"grant_type", "client_credentials"},
                        {"scope", "https://outlook.office365.com/.default offline_access"},
                        {"client_secret", "a+b/c=d&e~f_g.h-i%"}}),
            "grant_type=client_credentials"
            "&scope=https%3A%2F%2Foutlook.office365.com%2F.default%20offline_access"
            "&client_secret=a%2Bb%2Fc%3Dd%26e~f_g.h-i%25");
}

}  // namespace
