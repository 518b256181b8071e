#pragma once
// The access token a mailbox session sends, and where it comes from. The one kept in the token
// store is reused while more than five minutes of it are left, so a run every few minutes does
// not ask the endpoint each time; otherwise the endpoint gives a new one by the configured
// grant, and a new refresh token it gives with it replaces the stored one at once, before the
// access token is used, and even when the rest of that answer is refused. Only a token that
// can be sent is stored or given out. The first refresh token may come from the environment; it
// is used only while the store holds none (after the first exchange the store holds the current
// one, and the one in the environment has usually been spent). Each refresh token stored, and
// each use of one that the endpoint accepted, sets the time of its last use in the store: a
// provider ends a refresh token left unused too long.
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

#include "mail/auth/OAuth2Client.h"
#include "mail/auth/OAuth2TokenStore.h"

// The application's own access, access a person delegated once, and a service account acting
// for the mailbox user (TOAuth2Client::ServiceAccount).
enum class TOAuth2Grant { ClientCredentials, RefreshToken, ServiceAccount };

class TOAuth2SignIn {
 public:
  static constexpr std::chrono::minutes kReuseMargin{5};

  TOAuth2SignIn(TOAuth2Client client, TOAuth2Grant grant, TOAuth2TokenStore store,
                QString environmentRefreshToken);

  // Reads the store; Store().Damaged() then says whether its file was damaged (and is ignored).
  void Load() { store_.Load(); }
  const TOAuth2TokenStore& Store() const { return store_; }

  // A token for the mailbox. Raises EOAuth2Error (NoRefreshToken when the refresh grant has
  // none) and EInOutError when the store cannot be written.
  QString AccessToken();
  // The token last given came from the store, not from the endpoint.
  bool LastFromStore() const { return lastFromStore_; }
  // The mailbox refused the last token: it is forgotten, and the next one asked of the endpoint.
  void Refused();

  // The device authorization grant: show is given the address and the code to type, and once
  // the person has signed in the refresh token is stored. Raises EOAuth2Error.
  void Authorize(const std::function<void(const TDeviceAuthorization&)>& show,
                 const TOAuth2Client::Wait& wait = {});

  // The values that must never appear in a message: the secret and the tokens in hand.
  QStringList Secrets() const;

 private:
  QString grantName() const;
  TOAuth2Token ask(const std::function<TOAuth2Token()>& request);
  QString keep(const TOAuth2Token& token);

  TOAuth2Client client_;
  TOAuth2Grant grant_;
  TOAuth2TokenStore store_;
  QString environmentRefreshToken_;
  QString last_;
  bool lastFromStore_ = false;
};
