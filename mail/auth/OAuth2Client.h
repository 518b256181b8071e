#pragma once
// The grants asked of an OAuth 2.0 token endpoint: client credentials (an application's own
// access with no person involved: Microsoft's app-only access to mailboxes), a refresh token
// (access a person delegated once), and the device authorization grant (RFC 8628), by which that
// person signs in on any device with a browser to give the first refresh token; and a service
// account's signed assertion (RFC 7523, Google Workspace's domain-wide delegation), by which
// the account acts for a mailbox user with no person involved. Each request is
// a form post over HttpsClient (https only, verified, bounded); the client authenticates with
// its secret in the form (client_secret_post), which every provider takes, and a public client
// (no secret) sends its identifier only.
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "mail/auth/HttpsClient.h"
#include "mail/auth/OAuth2Answer.h"
#include "mail/auth/ServiceAccount.h"

struct TOAuth2Settings {
  QString tokenEndpoint;
  QString deviceEndpoint;  // the device authorization endpoint; empty: none known
  QString clientId;
  QString clientSecret;  // empty: a public client
  QString scope;         // blank-separated, sent as given; empty: none sent
  THttpsOptions https;
  // A service account's key (its client is the account's address), and the mailbox user it
  // acts for: the assertion's subject.
  std::shared_ptr<const TServiceAccountKey> serviceAccount;
  QString subject;
};

class TOAuth2Client {
 public:
  // How the device flow waits between two questions; tests may make it quicker.
  using Wait = std::function<void(std::chrono::seconds)>;

  explicit TOAuth2Client(TOAuth2Settings settings);

  const TOAuth2Settings& Settings() const { return settings_; }

  // The client credentials grant. Raises EOAuth2Error.
  TOAuth2Token ClientCredentials() const;
  // The refresh token grant; the answer may carry a new refresh token that replaces the one
  // given (providers rotate them). Raises EOAuth2Error, which carries the new refresh token when
  // the answer that gave one is refused for another reason.
  TOAuth2Token Refresh(const QString& refreshToken) const;
  // The JWT bearer grant of the service account (Settings().serviceAccount, which must be set)
  // for Settings().subject, with an assertion signed now and valid for an hour. Raises
  // EOAuth2Error.
  TOAuth2Token ServiceAccount() const;

  // The device authorization request: the code the person types and where. Raises EOAuth2Error
  // (NotHttps when no device endpoint is known).
  TDeviceAuthorization StartDeviceAuthorization() const;
  // Asks the token endpoint, every interval and five seconds more after each slow_down (never
  // more than TDeviceAuthorization::kLongestInterval), until the person has signed in: the
  // tokens. No pause reaches past the code's end. Raises EOAuth2Error when the person declines
  // (AccessDenied), when the code expires first (ExpiredCode) or for any other failure; a
  // failure carries a refresh token its answer gave (EOAuth2Error::refreshToken()).
  TOAuth2Token AwaitDeviceAuthorization(const TDeviceAuthorization& authorization,
                                        const Wait& wait = {}) const;

 private:
  TOAuth2Token requestToken(THttpsForm form, const QStringList& secrets) const;
  TOAuth2Token post(const THttpsForm& form, const QStringList& secrets) const;
  void addClient(THttpsForm& form) const;

  TOAuth2Settings settings_;
};
