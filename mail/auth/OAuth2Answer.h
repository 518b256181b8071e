#pragma once
// What an OAuth 2.0 endpoint answers (RFC 6749 section 5, RFC 8628 section 3.2), read into a
// token, a device authorization or a failure of a known kind. Pure functions over the answer's
// status and JSON body, so that every answer a provider gives has a case in the tests.
//
// A failure's message names the endpoint, the error code and the first line of the provider's
// description (Microsoft's carries an AADSTS number there); it never holds a token, a secret or
// a code: the values a request carried are passed in and blotted out of whatever the provider
// echoes.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>

#include "platform/Errors.h"

struct THttpsAnswer;

class EOAuth2Error : public Exception {
 public:
  enum class Kind {
    NotHttps,              // the endpoint's address is not https
    Unreachable,           // no connection, no answer in time
    Insecure,              // the endpoint's certificate refused, TLS not agreed
    InvalidClient,         // wrong, expired or missing client secret; unknown client; a
                           // service account's key deleted (Google: "Invalid JWT Signature")
    PublicClientSecret,    // a secret given to a public client (Microsoft AADSTS700025)
    Unauthorized,          // unauthorized_client, or consent missing (Microsoft AADSTS65001)
    ApplicationNotFound,   // no such application in the tenant (AADSTS700016), no such tenant
    InvalidGrant,          // refresh token revoked or expired; an assertion refused
    ClockSkew,             // an assertion's iat/exp refused: the system's clock is wrong
    UnknownUser,           // an assertion's subject is no user the account may act for
    InvalidScope,          // the scope is unknown or not granted
    AuthorizationPending,  // device flow: the person has not signed in yet
    SlowDown,              // device flow: ask less often
    AccessDenied,          // device flow: the person declined
    ExpiredCode,           // device flow: the code expired before the sign-in
    NoRefreshToken,        // none stored, none given, or none in the device flow's answer
    Refused,               // any other error the endpoint answers
    BadAnswer,             // not JSON, no token, too long
    UnusableToken,         // an access token no mailbox could be sent (characters, length)
    Redirected,            // the endpoint answered with a redirect, which is not followed
  };
  EOAuth2Error(Kind kind, QString message) : Exception(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

  // A new refresh token the refused answer carried all the same: a provider that rotates them
  // has spent the one sent, so the caller stores this one whatever the failure. Never in the
  // message.
  const QString& refreshToken() const { return refreshToken_; }
  void setRefreshToken(const QString& token) { refreshToken_ = token; }

  // The address the failed request went to, as configured (empty: none was made), so that the
  // line can name the key that holds it.
  const QString& endpoint() const { return endpoint_; }
  void setEndpoint(const QString& endpoint) { endpoint_ = endpoint; }
  // Redirected: where the redirect pointed (scheme, host, port and path only).
  const QString& location() const { return location_; }
  void setLocation(const QString& location) { location_ = location; }

 private:
  Kind kind_;
  QString refreshToken_;
  QString endpoint_;
  QString location_;
};

// An access token as the endpoint gave it.
struct TOAuth2Token {
  QString accessToken;
  QDateTime expiresAt;   // UTC; invalid when the endpoint gave no lifetime
  QString refreshToken;  // a new refresh token; empty when the endpoint gave none
};

// The start of the device authorization grant.
struct TDeviceAuthorization {
  // RFC 8628 section 3.2: five seconds when the endpoint names no interval. The longest is ours:
  // a person who has signed in is not kept waiting longer than a minute.
  static constexpr std::chrono::seconds kDefaultInterval{5};
  static constexpr std::chrono::seconds kLongestInterval{60};

  QString deviceCode;
  QString userCode;                 // what the person types
  QString verificationUri;          // where the person types it
  QString verificationUriComplete;  // the address with the code in it (may be empty)
  std::chrono::seconds interval = kDefaultInterval;
  QDateTime expiresAt;  // UTC
};

// The longest lifetime an answer is believed for (an access token's, a device code's): one day,
// more than any provider gives. A lifetime of years is nonsense, and taken at its word it would
// have one token reused for years.
constexpr std::chrono::hours kLongestLifetime{24};
// The longest access token taken: Microsoft's, the longest in use, are a few kilobytes.
constexpr qsizetype kLongestAccessToken = 16 * 1024;

// Why token cannot travel as a bearer token (RFC 6750's b64token, at most kLongestAccessToken
// characters), as the end of a sentence that begins "The access token ": "is empty", "holds
// characters a bearer token cannot", ...; empty when it can. Never quotes the token.
QString bearerTokenProblem(const QString& token);

// The kind of an error answer: Microsoft's AADSTS numbers (from "error_codes", else from the
// description's "AADSTSnnn:") first, as they tell more than the error code they come with; then
// the descriptions that tell more (a public client given a secret, Google's refusals of an
// assertion); then the error code.
EOAuth2Error::Kind oauth2ErrorKind(const QString& error, const QString& description,
                                   const QList<qint64>& errorCodes);

// Reads a token endpoint's answer: the token, or raises EOAuth2Error. secrets: the values the
// request carried (client secret, refresh token, device code), never to appear in a message.
// A new refresh token is read before anything else is checked, and a failure carries it
// (EOAuth2Error::refreshToken()). An access token that could not be sent is refused
// (UnusableToken); the lifetime is taken to the second below, between none and
// kLongestLifetime.
TOAuth2Token readTokenAnswer(const THttpsAnswer& answer, const QString& endpoint,
                             const QDateTime& now, const QStringList& secrets);

// Reads a device authorization endpoint's answer (Google names the address "verification_url").
// The interval is taken to the second above, between one second and kLongestInterval;
// kDefaultInterval when none (or none above zero) is given.
TDeviceAuthorization readDeviceAnswer(const THttpsAnswer& answer, const QString& endpoint,
                                      const QDateTime& now, const QStringList& secrets);

// The device authorization endpoint beside a token endpoint, for the providers whose addresses
// are known (Microsoft's ".../oauth2/v2.0/token" and ".../oauth2/token", Google's
// "https://oauth2.googleapis.com/token"); empty for any other.
QString deviceEndpointFor(const QString& tokenEndpoint);
