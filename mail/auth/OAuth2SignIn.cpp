#include "mail/auth/OAuth2SignIn.h"

TOAuth2SignIn::TOAuth2SignIn(TOAuth2Client client, TOAuth2Grant grant, TOAuth2TokenStore store,
                             QString environmentRefreshToken)
    : client_(std::move(client)),
      grant_(grant),
      store_(std::move(store)),
      environmentRefreshToken_(std::move(environmentRefreshToken)) {}

QString TOAuth2SignIn::grantName() const {
  switch (grant_) {
    case TOAuth2Grant::ClientCredentials:
      return QStringLiteral("client_credentials");
    case TOAuth2Grant::ServiceAccount:
      return QStringLiteral("service_account");
    case TOAuth2Grant::RefreshToken:
      break;
  }
  return QStringLiteral("refresh_token");
}

// Stores what the endpoint gave (the new refresh token first of all) and hands out the token.
QString TOAuth2SignIn::keep(const TOAuth2Token& token) {
  store_.Store(token.refreshToken,
               {token.accessToken, token.expiresAt, client_.Settings().scope, grantName()});
  last_ = token.accessToken;
  lastFromStore_ = false;
  return last_;
}

// Asks the endpoint. An answer refused for anything but its refresh token has that one stored
// before the failure goes on: the one sent may be spent already.
TOAuth2Token TOAuth2SignIn::ask(const std::function<TOAuth2Token()>& request) {
  try {
    return request();
  } catch (const EOAuth2Error& failure) {
    if (!failure.refreshToken().isEmpty()) store_.Store(failure.refreshToken(), {});
    throw;
  }
}

QString TOAuth2SignIn::AccessToken() {
  const TOAuth2TokenStore::AccessToken cached = store_.CachedAccessToken();
  // One no mailbox could be sent (kept by an older version, or put there by hand) is dropped
  // rather than refused at every run until it ends.
  const bool sendable = bearerTokenProblem(cached.token).isEmpty();
  if (!cached.token.isEmpty() && !sendable) store_.ForgetAccessToken();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  if (sendable && cached.expiresAt.isValid() &&
      cached.expiresAt > now.addSecs(std::chrono::seconds(kReuseMargin).count()) &&
      cached.scope == client_.Settings().scope && cached.grant == grantName()) {
    last_ = cached.token;
    lastFromStore_ = true;
    return last_;
  }
  if (grant_ == TOAuth2Grant::ClientCredentials)
    return keep(ask([&] { return client_.ClientCredentials(); }));
  if (grant_ == TOAuth2Grant::ServiceAccount)
    return keep(ask([&] { return client_.ServiceAccount(); }));

  QString refresh = store_.RefreshToken();
  if (refresh.isEmpty()) refresh = environmentRefreshToken_;
  if (refresh.isEmpty())
    throw EOAuth2Error(EOAuth2Error::Kind::NoRefreshToken,
                       QStringLiteral("No refresh token is stored in %1 or given in the "
                                      "environment")
                           .arg(store_.FilePath()));
  TOAuth2Token token = ask([&] { return client_.Refresh(refresh); });
  // A provider that does not rotate gives none: the one used stays (and one that came from the
  // environment is stored, so the store holds it from now on).
  if (token.refreshToken.isEmpty()) token.refreshToken = refresh;
  return keep(token);
}

void TOAuth2SignIn::Refused() {
  if (!last_.isEmpty() && store_.CachedAccessToken().token == last_) store_.ForgetAccessToken();
  lastFromStore_ = false;
}

void TOAuth2SignIn::Authorize(const std::function<void(const TDeviceAuthorization&)>& show,
                              const TOAuth2Client::Wait& wait) {
  const TDeviceAuthorization authorization = client_.StartDeviceAuthorization();
  show(authorization);
  const TOAuth2Token token =
      ask([&] { return client_.AwaitDeviceAuthorization(authorization, wait); });
  if (token.refreshToken.isEmpty())
    throw EOAuth2Error(EOAuth2Error::Kind::NoRefreshToken,
                       QStringLiteral("The endpoint %1 gave no refresh token after the sign-in")
                           .arg(endpointForMessages(client_.Settings().tokenEndpoint)));
  // The refresh grant is what uses it; the access token came with the person's consent.
  store_.Store(token.refreshToken, {token.accessToken, token.expiresAt, client_.Settings().scope,
                                    QStringLiteral("refresh_token")});
}

QStringList TOAuth2SignIn::Secrets() const {
  QStringList secrets{client_.Settings().clientSecret, environmentRefreshToken_,
                      store_.RefreshToken(), store_.CachedAccessToken().token, last_};
  secrets.removeAll(QString());
  return secrets;
}
