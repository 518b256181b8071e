#include "mail/auth/OAuth2Answer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "mail/auth/HttpsClient.h"

namespace {

using Kind = EOAuth2Error::Kind;

// Microsoft's numbers whose meaning is more precise than the error code they come with.
struct AadstsCase {
  qint64 code;
  Kind kind;
};
constexpr AadstsCase kAadsts[] = {
    {65001, Kind::Unauthorized},          // consent missing (comes as invalid_grant)
    {700016, Kind::ApplicationNotFound},  // application not in the tenant (unauthorized_client)
    {90002, Kind::ApplicationNotFound},   // no such tenant (invalid_request)
    {7000215, Kind::InvalidClient},       // wrong secret
    {7000222, Kind::InvalidClient},       // expired secret
    {700025, Kind::PublicClientSecret},   // a public client sent a secret (invalid_client)
    {500011, Kind::InvalidScope},         // the resource of the scope is not in the tenant
};

// Descriptions that say more than the error code they come with, for the codes named.
struct DescriptionCase {
  const char* error;
  const char* pattern;  // case-insensitive
  Kind kind;
};
const DescriptionCase kDescriptions[] = {
    // Any provider's wording for a secret sent by a public client.
    {"invalid_client", "public client|client is public", Kind::PublicClientSecret},
    {"invalid_request", "public client|client is public", Kind::PublicClientSecret},
    {"unauthorized_client", "public client|client is public", Kind::PublicClientSecret},
    // Google, to a service account's assertion: "Invalid JWT: Token must be a short-lived token
    // (60 minutes) and in a reasonable timeframe. Check your iat and exp values ...".
    {"invalid_grant", "reasonable timeframe|short-lived|\\biat\\b|\\bexp\\b", Kind::ClockSkew},
    // "Invalid email or User ID", "Not a valid email or user ID.": no such user in the domain.
    {"invalid_grant", "email or user id", Kind::UnknownUser},
    // "Invalid JWT Signature.": the key was deleted, or is not the account's.
    {"invalid_grant", "jwt signature", Kind::InvalidClient},
};

struct ErrorCase {
  const char* error;
  Kind kind;
};
constexpr ErrorCase kErrors[] = {
    {"invalid_client", Kind::InvalidClient},
    {"unauthorized_client", Kind::Unauthorized},
    {"consent_required", Kind::Unauthorized},
    {"invalid_grant", Kind::InvalidGrant},
    {"invalid_scope", Kind::InvalidScope},
    {"authorization_pending", Kind::AuthorizationPending},
    {"slow_down", Kind::SlowDown},
    {"access_denied", Kind::AccessDenied},
    {"authorization_declined", Kind::AccessDenied},  // Microsoft's name for it
    {"expired_token", Kind::ExpiredCode},
};

// The longest part of a provider's description a message keeps.
constexpr qsizetype kDescriptionChars = 300;

QString scrub(QString text, const QStringList& secrets) {
  for (const QString& secret : secrets) {
    if (!secret.isEmpty()) text.replace(secret, QStringLiteral("****"));
  }
  return text;
}

QString firstLine(const QString& text) {
  static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
  return text.section(lineEnd, 0, 0).trimmed().left(kDescriptionChars);
}

// A redirect is not followed (the request carries a secret or a code): it is refused, with
// where it pointed.
void refuseRedirect(const THttpsAnswer& answer, const QString& endpoint) {
  if (answer.status < 300 || answer.status >= 400) return;
  const QString location = endpointForMessages(answer.location);
  EOAuth2Error error(
      Kind::Redirected,
      QStringLiteral("The endpoint %1 answered HTTP %2, a redirect to %3, which is not followed")
          .arg(endpointForMessages(endpoint))
          .arg(answer.status)
          .arg(location.isEmpty() ? QStringLiteral("no address") : location));
  error.setLocation(location);
  throw error;
}

QJsonObject jsonObject(const THttpsAnswer& answer, const QString& endpoint) {
  refuseRedirect(answer, endpoint);
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(answer.body, &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    throw EOAuth2Error(Kind::BadAnswer,
                       QStringLiteral("The endpoint %1 answered HTTP %2 without a JSON object")
                           .arg(endpointForMessages(endpoint))
                           .arg(answer.status));
  return document.object();
}

// Raises the error the answer carries, if it carries one.
void raiseError(const QJsonObject& object, const THttpsAnswer& answer, const QString& endpoint,
                const QStringList& secrets) {
  const QJsonValue error = object.value(QLatin1String("error"));
  if (error.isUndefined() && answer.status >= 200 && answer.status < 300) return;
  const QString code = error.toString();
  const QString description = object.value(QLatin1String("error_description")).toString();
  QList<qint64> codes;
  for (const QJsonValue& value : object.value(QLatin1String("error_codes")).toArray())
    codes << value.toInteger();
  QString message = QStringLiteral("The endpoint %1 refused the request (HTTP %2): %3")
                        .arg(endpointForMessages(endpoint))
                        .arg(answer.status)
                        .arg(code.isEmpty() ? QStringLiteral("no error code") : code);
  if (!firstLine(description).isEmpty()) message += QStringLiteral(", ") + firstLine(description);
  throw EOAuth2Error(oauth2ErrorKind(code, description, codes), scrub(message, secrets));
}

// A number of seconds, sent as a number or (by some providers) as a string, fractions allowed;
// none when it is no finite number.
std::optional<double> seconds(const QJsonValue& value) {
  double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
  if (value.isString()) {
    bool ok = false;
    number = value.toString().toDouble(&ok);
    if (!ok) return std::nullopt;
  }
  return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// A lifetime to the second below (3599.5 lives 3599 s), between none and the longest believed.
qint64 lifetime(double seconds) {
  const auto longest = double(std::chrono::seconds(kLongestLifetime).count());
  return qint64(std::floor(std::clamp(seconds, 0.0, longest)));
}

QString requiredText(const QJsonObject& object, const char* name, const QString& endpoint) {
  const QString value = object.value(QLatin1String(name)).toString();
  if (value.isEmpty())
    throw EOAuth2Error(Kind::BadAnswer,
                       QStringLiteral("The endpoint %1 gave an answer without %2")
                           .arg(endpointForMessages(endpoint), QString::fromLatin1(name)));
  return value;
}

}  // namespace

EOAuth2Error::Kind oauth2ErrorKind(const QString& error, const QString& description,
                                   const QList<qint64>& errorCodes) {
  QList<qint64> codes = errorCodes;
  static const QRegularExpression aadsts(QStringLiteral("\\bAADSTS(\\d+)\\b"));
  if (codes.isEmpty()) {
    const QRegularExpressionMatch match = aadsts.match(description);
    if (match.hasMatch()) codes << match.captured(1).toLongLong();
  }
  for (const qint64 code : codes) {
    for (const AadstsCase& known : kAadsts)
      if (known.code == code) return known.kind;
  }
  for (const DescriptionCase& known : kDescriptions) {
    if (error != QLatin1String(known.error)) continue;
    const QRegularExpression pattern(QString::fromLatin1(known.pattern),
                                     QRegularExpression::CaseInsensitiveOption);
    if (pattern.match(description).hasMatch()) return known.kind;
  }
  for (const ErrorCase& known : kErrors)
    if (error == QLatin1String(known.error)) return known.kind;
  return Kind::Refused;
}

QString bearerTokenProblem(const QString& token) {
  if (token.isEmpty()) return QStringLiteral("is empty");
  if (token.size() > kLongestAccessToken)
    return QStringLiteral("is longer than %1 characters").arg(kLongestAccessToken);
  // RFC 6750's b64token: letters, digits, "-._~+/", then "=" only as trailing padding.
  bool padding = false;
  for (const QChar c : token) {
    const char16_t u = c.unicode();
    const bool tokenChar = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                           (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~' ||
                           u == '+' || u == '/';
    if (u == '=') {
      padding = true;
    } else if (!tokenChar || padding) {
      return QStringLiteral("holds characters a bearer token cannot");
    }
  }
  return {};
}

TOAuth2Token readTokenAnswer(const THttpsAnswer& answer, const QString& endpoint,
                             const QDateTime& now, const QStringList& secrets) {
  const QJsonObject object = jsonObject(answer, endpoint);
  // Read first: once a provider rotates, the refresh token sent is spent, and this one is all
  // that is left of the grant whatever else the answer holds.
  const QString refreshToken = object.value(QLatin1String("refresh_token")).toString();
  try {
    raiseError(object, answer, endpoint, secrets);
    TOAuth2Token token;
    token.accessToken = requiredText(object, "access_token", endpoint);
    const QJsonValue type = object.value(QLatin1String("token_type"));
    if (!type.isUndefined() &&
        type.toString().compare(QLatin1String("bearer"), Qt::CaseInsensitive) != 0)
      throw EOAuth2Error(
          Kind::BadAnswer,
          QStringLiteral("The endpoint %1 gave a token of type \"%2\", not a bearer token")
              .arg(endpointForMessages(endpoint), scrub(type.toString(), secrets)));
    if (const QString problem = bearerTokenProblem(token.accessToken); !problem.isEmpty())
      throw EOAuth2Error(Kind::UnusableToken,
                         QStringLiteral("The endpoint %1 gave an access token that cannot be "
                                        "sent to a mail server: it %2")
                             .arg(endpointForMessages(endpoint), problem));
    if (const auto given = seconds(object.value(QLatin1String("expires_in"))))
      token.expiresAt = now.toUTC().addSecs(lifetime(*given));
    token.refreshToken = refreshToken;
    return token;
  } catch (EOAuth2Error& error) {
    error.setRefreshToken(refreshToken);
    throw;
  }
}

TDeviceAuthorization readDeviceAnswer(const THttpsAnswer& answer, const QString& endpoint,
                                      const QDateTime& now, const QStringList& secrets) {
  const QJsonObject object = jsonObject(answer, endpoint);
  raiseError(object, answer, endpoint, secrets);
  TDeviceAuthorization authorization;
  authorization.deviceCode = requiredText(object, "device_code", endpoint);
  authorization.userCode = requiredText(object, "user_code", endpoint);
  authorization.verificationUri = object.value(QLatin1String("verification_uri")).toString();
  if (authorization.verificationUri.isEmpty())
    authorization.verificationUri = requiredText(object, "verification_url", endpoint);
  authorization.verificationUriComplete =
      object.value(QLatin1String("verification_uri_complete")).toString();
  const auto given = seconds(object.value(QLatin1String("expires_in")));
  if (!given || lifetime(*given) <= 0)
    throw EOAuth2Error(Kind::BadAnswer, QStringLiteral("The endpoint %1 gave an answer without "
                                                       "expires_in")
                                            .arg(endpointForMessages(endpoint)));
  authorization.expiresAt = now.toUTC().addSecs(lifetime(*given));
  // Never quicker than asked (2.5 s is 3 s), never so long that a sign-in waits for minutes.
  if (const auto interval = seconds(object.value(QLatin1String("interval")));
      interval && *interval > 0) {
    const auto longest = double(TDeviceAuthorization::kLongestInterval.count());
    authorization.interval = std::chrono::seconds(qint64(std::ceil(std::min(*interval, longest))));
  }
  return authorization;
}

QString deviceEndpointFor(const QString& tokenEndpoint) {
  QUrl url(tokenEndpoint);
  if (!url.isValid() || url.scheme() != QLatin1String("https")) return {};
  const QString path = url.path();
  if (url.host() == QLatin1String("oauth2.googleapis.com") && path == QLatin1String("/token")) {
    url.setPath(QStringLiteral("/device/code"));
  } else if (path.endsWith(QLatin1String("/oauth2/v2.0/token")) ||
             path.endsWith(QLatin1String("/oauth2/token"))) {
    url.setPath(path.left(path.size() - 5) + QStringLiteral("devicecode"));
  } else {
    return {};
  }
  url.setQuery(QString());
  url.setFragment(QString());
  return url.toString();
}
