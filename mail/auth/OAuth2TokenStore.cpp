/*
 * Keeps one mailbox's tokens as a JSON object in memory and writes each change through to a file
 * of the state folder. Load() fills the object and the getters read straight from it, so before
 * Load() they answer as for an empty file. Store() and ForgetAccessToken() change the object and
 * then call write(), which first compares it with what the file holds by then.
 */
#include "mail/auth/OAuth2TokenStore.h"

namespace {

const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kAccessToken = QStringLiteral("access_token");
const QString kExpires = QStringLiteral("access_token_expires");
const QString kScope = QStringLiteral("access_token_scope");
const QString kGrant = QStringLiteral("access_token_grant");
const QString kRefreshUsed = QStringLiteral("refresh_token_last_used");

}  // namespace

TOAuth2TokenStore::TOAuth2TokenStore(TStateFolder folder, const QString& endpoint,
                                     const QString& clientId, const QString& user)
    : folder_(std::move(folder)),
      name_(TStateFolder::fileName(QStringLiteral("oauth2"), {endpoint, clientId, user})),
      identity_{{QStringLiteral("endpoint"), endpoint},
                {QStringLiteral("client_id"), clientId},
                {QStringLiteral("user"), user}} {}

QString TOAuth2TokenStore::FilePath() const {
  return folder_.filePath(name_);
}

// When readJson() gives no object, an empty one stands in, so the getters return empty strings and
// invalid times. The refresh token found is remembered for write() to compare with.
void TOAuth2TokenStore::Load() {
  damaged_.clear();
  content_ = folder_.readJson(name_, &damaged_).value_or(QJsonObject());
  refreshTokenRead_ = RefreshToken();
}

QString TOAuth2TokenStore::RefreshToken() const {
  return content_.value(kRefreshToken).toString();
}

QDateTime TOAuth2TokenStore::RefreshTokenLastUsed() const {
  if (RefreshToken().isEmpty()) return {};
  return QDateTime::fromString(content_.value(kRefreshUsed).toString(), Qt::ISODate);
}

TOAuth2TokenStore::AccessToken TOAuth2TokenStore::CachedAccessToken() const {
  return {content_.value(kAccessToken).toString(),
          QDateTime::fromString(content_.value(kExpires).toString(), Qt::ISODate),
          content_.value(kScope).toString(), content_.value(kGrant).toString()};
}

// Builds the object anew from the identity, so nothing of the earlier access token survives:
// Store("r2", {}) leaves r2, its time of use and no access token.
void TOAuth2TokenStore::Store(const QString& refreshToken, const AccessToken& access) {
  QJsonObject content = identity_;
  const QString refresh = refreshToken.isEmpty() ? RefreshToken() : refreshToken;
  if (!refresh.isEmpty()) content.insert(kRefreshToken, refresh);
  // The time moves on even when the token given equals the one kept, which is how an exchange
  // without rotation is recorded.
  if (!refreshToken.isEmpty())
    content.insert(kRefreshUsed, QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
  else if (content_.contains(kRefreshUsed) && !refresh.isEmpty())
    content.insert(kRefreshUsed, content_.value(kRefreshUsed));
  if (!access.token.isEmpty()) {
    content.insert(kAccessToken, access.token);
    // An unknown end is left out and reads back as an invalid time.
    if (access.expiresAt.isValid())
      content.insert(kExpires, access.expiresAt.toUTC().toString(Qt::ISODate));
    content.insert(kScope, access.scope);
    content.insert(kGrant, access.grant);
  }
  // Set before the file is written, so the getters give the new tokens even if writing fails.
  content_ = content;
  write();
}

void TOAuth2TokenStore::ForgetAccessToken() {
  if (!content_.contains(kAccessToken)) return;
  for (const QString& key : {kAccessToken, kExpires, kScope, kGrant}) content_.remove(key);
  write();
}

void TOAuth2TokenStore::write() {
  // Under the state folder's lock: a refresh token that another installation sharing it stored
  // since this one read the file replaced the one read (the provider may already have revoked
  // that), so it is kept unless this run has a new one of its own.
  folder_.updateJson(name_, [this](const QJsonObject& stored) -> std::optional<QJsonObject> {
    const QString theirs = stored.value(kRefreshToken).toString();
    // An unchanged refresh token in memory yields to a different one in the file: r1 read and
    // still held, r2 in the file, r2 is kept with its own time. Had Store() put r3 in memory, r3
    // would replace r2.
    if (RefreshToken() == refreshTokenRead_ && !theirs.isEmpty() && theirs != RefreshToken()) {
      content_.insert(kRefreshToken, theirs);
      if (stored.contains(kRefreshUsed))
        content_.insert(kRefreshUsed, stored.value(kRefreshUsed));
      else
        content_.remove(kRefreshUsed);
    }
    return content_;
  });
  // What was written is the new base for the comparison. If updateJson() raises, this is not
  // reached, and a new token still counts as this run's own at the next write.
  refreshTokenRead_ = RefreshToken();
  damaged_.clear();
}
