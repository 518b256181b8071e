// The OAuth 2.0 SASL responses byte for byte (the published examples of both mechanisms among
// them), the choice of mechanism, and the reading of a server's error challenge.
#include <gtest/gtest.h>

#include "mail/auth/Sasl.h"

namespace {

// Checks the text a client sends to log in with an OAuth token, from choosing the mechanism to
// answering a server's error. Tables pair each input with the exact bytes or reason expected, and
// the separate tests cover refused values and the choice among offered mechanisms. The functions
// under test are called directly with strings, so no server or connection is involved, and no test
// depends on another.
struct ResponseCase {
  const char* name;
  TSaslMechanism mechanism;
  QString user;
  QString host;
  quint16 port;
  QString token;
  QByteArray raw;  // before base64, ^A written as \x01
};

class SaslResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(SaslResponse, IsTheMechanismsTextInBase64) {
  const ResponseCase& c = GetParam();
  const QByteArray response = oauthResponse(c.mechanism, c.user, c.host, c.port, c.token);
  // Compared decoded first, so that a failure shows readable fields. Qt's default decoding skips
  // characters outside the alphabet, so only the second comparison would notice a stray line break
  // in the response.
  EXPECT_EQ(QByteArray::fromBase64(response), c.raw);
  EXPECT_EQ(response, c.raw.toBase64());
}

// A hex escape in a C++ literal takes in every hex digit after it, so the strings are split before
// "auth": in "\x01auth" the "a" would become part of the escape. OAuthBearer escapes the user, so
// "a=b,c" becomes "a=3Db=2Cc", while XOAuth2 leaves it alone and sends "é" as its two UTF-8 bytes.
// XOAuth2 has no field for host or port, which is why an empty host and port 0 are accepted there.
INSTANTIATE_TEST_SUITE_P(
    Table, SaslResponse,
    ::testing::Values(
        ResponseCase{"XOAuth2", TSaslMechanism::XOAuth2, "someuser@example.com", "ignored.example",
                     993, "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg",
                     "user=someuser@example.com\x01"
                     "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01"},
        ResponseCase{"OAuthBearer", TSaslMechanism::OAuthBearer, "user@example.com",
                     "server.example.com", 143, "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==",
                     "n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
                     "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01"},
        ResponseCase{"OAuthBearerEscapesCommaAndEqualsInTheUser", TSaslMechanism::OAuthBearer,
                     "a=b,c@example.com", "127.0.0.1", 995, "eyJ.a-b_c~d+e/f",
                     "n,a=a=3Db=2Cc@example.com,\x01host=127.0.0.1\x01port=995\x01"
                     "auth=Bearer eyJ.a-b_c~d+e/f\x01\x01"},
        ResponseCase{"XOAuth2KeepsTheUserAsWritten", TSaslMechanism::XOAuth2,
                     "a=b,c@perché.example", "", 0, "t",
                     "user=a=b,c@perch\xc3\xa9.example\x01"
                     "auth=Bearer t\x01\x01"}),
    [](const auto& info) { return std::string(info.param.name); });

// The published base64 of both examples, as a check on the encoding itself.
TEST(SaslResponse, MatchesThePublishedExamples) {
  // These expected texts are fixed, while the table above computes its own with Qt's toBase64. The
  // calls also go straight to each mechanism's function instead of through oauthResponse.
  EXPECT_EQ(
      xoauth2Response("someuser@example.com", "ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"),
      "dXNlcj1zb21ldXNlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnZGOWRmdDRxbVRjMk52YjNSbGNr"
      "QmhkSFJoZG1semRHRXVZMjl0Q2cBAQ==");
  EXPECT_EQ(oauthBearerResponse("user@example.com", "server.example.com", 143,
                                "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="),
            "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVh"
            "cmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB");
}

TEST(SaslResponse, RefusesValuesThatWouldChangeTheExchange) {
  // Valid in itself, so that a refusal can come only from the other argument.
  const QString good = QStringLiteral("abc.def");
  // The byte \x01 separates the fields of both responses, so a user name holding one could end its
  // field early and begin another.
  for (const QString& user : {QStringLiteral("a\x01"), QStringLiteral("a\r\nb")}) {
    EXPECT_THROW(xoauth2Response(user, good), ESaslError);
    EXPECT_THROW(oauthBearerResponse(user, "h", 1, good), ESaslError);
  }
  // An equals sign is accepted only as padding at the end: the table above has a token ending in
  // "==", but "ab=c" is refused.
  for (const QString& token : {QString(), QStringLiteral("a b"), QStringLiteral("a\x01"),
                               QStringLiteral("ab=c"), QStringLiteral("perché")}) {
    EXPECT_THROW(xoauth2Response("u", token), ESaslError) << token.toStdString();
    EXPECT_THROW(oauthBearerResponse("u", "h", 1, token), ESaslError) << token.toStdString();
  }
  // Only OAuthBearer sends the host, so there is no XOAuth2 call to match.
  EXPECT_THROW(oauthBearerResponse("u", "h\x01", 1, good), ESaslError);
}

TEST(SaslResponse, ATokenNeverAppearsInTheReasonForRefusingIt) {
  try {
    // Refused for its blank, like "a b" in the test above.
    xoauth2Response("u", "secret token");
    FAIL() << "accepted";
  } catch (const ESaslError& error) {
    // Looks for the first word alone, so a message quoting just part of the token is caught too.
    EXPECT_FALSE(error.message().contains("secret"));
  }
}

TEST(SaslMechanism, IsChosenAmongThoseOffered) {
  using M = TSaslMechanism;
  const std::optional<M> none;
  // XOAuth2 is preferred even when it is listed second. Names match without regard to case but
  // only as a whole: "xoauth2" is taken, "XOAUTH" is not.
  const struct {
    QStringList offered;
    std::optional<M> chosen;
  } cases[] = {
      {{}, none},
      {{"PLAIN", "LOGIN"}, none},
      {{"PLAIN", "OAUTHBEARER"}, M::OAuthBearer},
      {{"xoauth2"}, M::XOAuth2},
      {{"OAUTHBEARER", "XOAUTH2"}, M::XOAuth2},
      {{"XOAUTH"}, none},
  };
  // The cases have no names of their own, so a failure prints the offered list to tell which one
  // it was.
  for (const auto& c : cases)
    EXPECT_EQ(chooseOAuthMechanism(c.offered), c.chosen) << c.offered.join(' ').toStdString();
}

TEST(SaslMechanism, AnErrorChallengeIsAnsweredAsTheMechanismAsks) {
  EXPECT_EQ(abortResponse(TSaslMechanism::OAuthBearer), "AQ==");
  // The answer is a lone separator byte in base64, not an empty line.
  EXPECT_EQ(QByteArray::fromBase64(abortResponse(TSaslMechanism::OAuthBearer)), "\x01");
  EXPECT_EQ(abortResponse(TSaslMechanism::XOAuth2), "");
}

struct ChallengeCase {
  const char* name;
  QByteArray json;  // sent base64-encoded; empty: the text is sent as it is
  QByteArray text;
  std::optional<QString> reason;  // none: not an error challenge
};

class SaslErrorChallenge : public ::testing::TestWithParam<ChallengeCase> {};

TEST_P(SaslErrorChallenge, GivesTheReason) {
  const ChallengeCase& c = GetParam();
  // JSON rows are encoded here to keep the table readable. Rows with only a text go in untouched,
  // which lets them hold broken base64 or blanks around it.
  const QByteArray sent = c.json.isEmpty() ? c.text : c.json.toBase64();
  const auto challenge = readOAuthErrorChallenge(sent);
  // Asserted, because the comparison below dereferences the expected reason and both must be
  // present by then.
  ASSERT_EQ(challenge.has_value(), c.reason.has_value());
  if (challenge) {
    EXPECT_EQ(describeOAuthError(*challenge), *c.reason);
  }
}

// A challenge counts as an error only if it is a JSON object with a status, given as text or as a
// number: 400 reads "status 400". The scope follows when there is one, and other members are left
// out of the reason. NotJson is still sent as valid base64, so it is the parsing of the JSON that
// turns it away, while NotBase64 tests the step before.
INSTANTIATE_TEST_SUITE_P(
    Table, SaslErrorChallenge,
    ::testing::Values(
        ChallengeCase{"Google",
                      R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})",
                      {},
                      "status 401, scope https://mail.google.com/"},
        ChallengeCase{"Rfc7628",
                      R"({"status":"invalid_token","scope":"example_scope",)"
                      R"("openid-configuration":"https://example.com/.well-known/openid"})",
                      {},
                      "status invalid_token, scope example_scope"},
        ChallengeCase{
            "NoScope", R"({"status":"insufficient_scope"})", {}, "status insufficient_scope"},
        ChallengeCase{"NumericStatus", R"({"status":400})", {}, "status 400"},
        ChallengeCase{"NoStatus", R"({"schemes":"bearer"})", {}, std::nullopt},
        ChallengeCase{"NotAnObject", R"(["status"])", {}, std::nullopt},
        ChallengeCase{"NotJson", "status: 401", {}, std::nullopt},
        ChallengeCase{"NotBase64", {}, "not base64 at all!", std::nullopt},
        ChallengeCase{"Empty", {}, "", std::nullopt},
        ChallengeCase{"BlanksAround", {}, "  eyJzdGF0dXMiOiI0MDEifQ==\r\n", "status 401"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
