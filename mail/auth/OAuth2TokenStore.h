#pragma once
// The tokens of one mailbox's OAuth 2.0 sign-in, in a file of the state folder: one file per
// token endpoint, application and mailbox user, readable by the running account only and
// replaced whole (atomically) at each change, so a run that stops half-way leaves the old
// tokens or the new ones, never a mixture. It holds the refresh token, replaced whenever the
// endpoint gives a new one (providers rotate them; the old one then stops working), and the last
// access token with its end, its scope and its grant. No other file holds a token. With the
// refresh token goes the time of its last use (when it was stored, or last exchanged by the
// endpoint): providers end a refresh token left unused for months. Files written before that
// time was kept read as before, the time unknown.
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "platform/StateFolder.h"

class TOAuth2TokenStore {
 public:
  struct AccessToken {
    QString token;
    QDateTime expiresAt;  // UTC; invalid: unknown
    QString scope;
    QString grant;  // "client_credentials", "refresh_token"
  };

  TOAuth2TokenStore(TStateFolder folder, const QString& endpoint, const QString& clientId,
                    const QString& user);

  // The file's path, for the lines that tell an administrator what to remove.
  QString FilePath() const;

  // Reads the file again. A damaged file counts as absent; why is in Damaged() until the next
  // read (the caller writes the warning).
  void Load();
  const QString& Damaged() const { return damaged_; }

  QString RefreshToken() const;
  // When the refresh token was last stored or exchanged; invalid when unknown or there is none.
  QDateTime RefreshTokenLastUsed() const;
  AccessToken CachedAccessToken() const;

  // Replaces the file (EInOutError when it cannot be written). An empty refresh token keeps the
  // one there, with its time of last use; a refresh token given was issued or used just now.
  void Store(const QString& refreshToken, const AccessToken& access);
  // Drops the access token (the mailbox refused it), keeping the refresh token.
  void ForgetAccessToken();

 private:
  void write();

  TStateFolder folder_;
  QString name_;
  QJsonObject identity_;  // endpoint, application and user, to tell the files apart by eye
  QJsonObject content_;
  QString refreshTokenRead_;  // the refresh token of the file as Load() or write() left it
  QString damaged_;
};
