#pragma once
// The SASL mechanisms that carry an OAuth 2.0 access token to a mailbox: XOAUTH2 (Google's and
// Microsoft's) and OAUTHBEARER (RFC 7628). Pure functions shared by POP3's AUTH and IMAP's
// AUTHENTICATE: which mechanism to use among those a server lists, the client's response as it
// travels (base64), and the reading of the error challenge a server sends instead of its final
// answer when it refuses a token. That challenge is answered with abortResponse(), after which
// the server ends the exchange with its negative reply.
//
// XOAUTH2 is taken when a server lists both: it is the one mechanism every large provider takes
// (Microsoft offers nothing else), and its response carries no host or port that could differ
// from the name a server knows itself by.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/Errors.h"

// A response that cannot be built from the values given (a control character in the user name
// or the token would change the exchange); the message says which value.
class ESaslError : public Exception {
 public:
  using Exception::Exception;
};

enum class TSaslMechanism { XOAuth2, OAuthBearer };

// The mechanism's name as it travels ("XOAUTH2", "OAUTHBEARER").
QString saslMechanismName(TSaslMechanism mechanism);

// The mechanism to use among the names a server lists (any case); none when it lists neither.
std::optional<TSaslMechanism> chooseOAuthMechanism(const QStringList& offered);

// XOAUTH2: "user=" U ^A "auth=Bearer " T ^A ^A, base64-encoded.
QByteArray xoauth2Response(const QString& user, const QString& token);

// OAUTHBEARER: the GS2 header "n,a=U," (',' and '=' in U escaped as "=2C" and "=3D"), then
// ^A "host=" H ^A "port=" P ^A "auth=Bearer " T ^A ^A, base64-encoded.
QByteArray oauthBearerResponse(const QString& user, const QString& host, quint16 port,
                               const QString& token);

// The response to either mechanism.
QByteArray oauthResponse(TSaslMechanism mechanism, const QString& user, const QString& host,
                         quint16 port, const QString& token);

// What the client answers to an error challenge, base64 as it travels: OAUTHBEARER asks for a
// single ^A ("AQ=="); XOAUTH2 for an empty response.
QByteArray abortResponse(TSaslMechanism mechanism);

// A server's error challenge: the JSON object RFC 7628 and XOAUTH2 send when a token is
// refused.
struct TOAuthErrorChallenge {
  QString status;   // "invalid_token", "insufficient_scope", or an HTTP code such as "401"
  QString schemes;  // "bearer"
  QString scope;    // the scope the server asks for (may be empty)
  QString openidConfiguration;
};

// Reads the challenge as it travels (base64 of a JSON object, surrounding blanks allowed); none
// when it is not one (not base64, not a JSON object, no "status").
std::optional<TOAuthErrorChallenge> readOAuthErrorChallenge(const QByteArray& challenge);

// The reason in plain words, for the failure's message: "status 401, scope https://...".
QString describeOAuthError(const TOAuthErrorChallenge& challenge);
