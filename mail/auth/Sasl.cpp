/*
 * Builds the base64 responses that carry a bearer token in a SASL exchange, and reads the JSON
 * challenge that answers a refused one. chooseOAuthMechanism() picks the mechanism, whose value
 * then steers oauthResponse() and abortResponse(). The values are checked before they are joined,
 * and a bad one raises ESaslError, while a challenge that cannot be read gives an empty optional.
 * Nothing is kept between calls.
 */
#include "mail/auth/Sasl.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "mail/auth/OAuth2Answer.h"

namespace {

// Ends each field of a response. It lies below 0x20, so requirePlain() refuses it inside a value.
constexpr char kSeparator = '\x01';

// A value that would end a field of the response early, or a line of the protocol.
void requirePlain(const QString& value, const QString& what) {
  for (const QChar c : value) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      throw ESaslError(QStringLiteral("The %1 contains a control character").arg(what));
  }
}

// What a token endpoint's answer was checked for before the token was kept (OAuth2Answer): a
// token that would end a field of the response, or a line of the protocol, never travels.
void requireBearerToken(const QString& token) {
  if (const QString problem = bearerTokenProblem(token); !problem.isEmpty())
    throw ESaslError(QStringLiteral("The access token %1").arg(problem));
}

// RFC 5801's saslname: ',' and '=' escaped.
QByteArray saslName(const QString& user) {
  // '=' has to go first: "a=b,c" becomes "a=3Db,c", then "a=3Db=2Cc". The other way round, the '='
  // of "=2C" would be escaped again.
  QByteArray name = user.toUtf8();
  name.replace("=", "=3D");
  name.replace(",", "=2C");
  return name;
}

}  // namespace

QString saslMechanismName(TSaslMechanism mechanism) {
  return mechanism == TSaslMechanism::XOAuth2 ? QStringLiteral("XOAUTH2")
                                              : QStringLiteral("OAUTHBEARER");
}

std::optional<TSaslMechanism> chooseOAuthMechanism(const QStringList& offered) {
  // The order of this list is the preference; the order in which the server lists its names has no
  // effect.
  for (TSaslMechanism mechanism : {TSaslMechanism::XOAuth2, TSaslMechanism::OAuthBearer}) {
    if (offered.contains(saslMechanismName(mechanism), Qt::CaseInsensitive)) return mechanism;
  }
  return std::nullopt;
}

QByteArray xoauth2Response(const QString& user, const QString& token) {
  requirePlain(user, QStringLiteral("user name"));
  requireBearerToken(token);
  // For user u and token t: "user=u^Aauth=Bearer t^A^A". The first ^A at the end closes the field,
  // the second the whole response.
  const QByteArray raw = "user=" + user.toUtf8() + kSeparator + "auth=Bearer " + token.toLatin1() +
                         kSeparator + kSeparator;
  return raw.toBase64();
}

QByteArray oauthBearerResponse(const QString& user, const QString& host, quint16 port,
                               const QString& token) {
  requirePlain(user, QStringLiteral("user name"));
  requirePlain(host, QStringLiteral("host name"));
  requireBearerToken(token);
  // Only the user name is escaped, because it alone stands in the comma-separated header. User u,
  // host h, port 993 and token t give "n,a=u,^Ahost=h^Aport=993^Aauth=Bearer t^A^A".
  const QByteArray raw = "n,a=" + saslName(user) + "," + kSeparator + "host=" + host.toUtf8() +
                         kSeparator + "port=" + QByteArray::number(port) + kSeparator +
                         "auth=Bearer " + token.toLatin1() + kSeparator + kSeparator;
  return raw.toBase64();
}

QByteArray oauthResponse(TSaslMechanism mechanism, const QString& user, const QString& host,
                         quint16 port, const QString& token) {
  // XOAUTH2 has no place for host and port, so they are neither used nor checked there.
  return mechanism == TSaslMechanism::XOAuth2 ? xoauth2Response(user, token)
                                              : oauthBearerResponse(user, host, port, token);
}

QByteArray abortResponse(TSaslMechanism mechanism) {
  return mechanism == TSaslMechanism::OAuthBearer ? QByteArray("AQ==") : QByteArray();
}

std::optional<TOAuthErrorChallenge> readOAuthErrorChallenge(const QByteArray& challenge) {
  // Qt skips invalid characters by default, which could turn ordinary text into bytes; here the
  // first one ends the reading. Blanks around the text would count as such, hence the trimming.
  const auto decoded =
      QByteArray::fromBase64Encoding(challenge.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  // Servers send the status as a string; a number is read the same.
  const QJsonValue status = object.value(QLatin1String("status"));
  TOAuthErrorChallenge result;
  // The number 401 becomes "401". A status that is missing, null or of another type means this is
  // no challenge at all.
  if (status.isString()) {
    result.status = status.toString();
  } else if (status.isDouble()) {
    result.status = QString::number(status.toInteger());
  } else {
    return std::nullopt;
  }
  // These fields are optional: a missing one, or one that is not a string, reads as empty.
  result.schemes = object.value(QLatin1String("schemes")).toString();
  result.scope = object.value(QLatin1String("scope")).toString();
  result.openidConfiguration = object.value(QLatin1String("openid-configuration")).toString();
  return result;
}

QString describeOAuthError(const TOAuthErrorChallenge& challenge) {
  QString text = QStringLiteral("status %1").arg(challenge.status);
  if (!challenge.scope.isEmpty()) text += QStringLiteral(", scope %1").arg(challenge.scope);
  return text;
}
