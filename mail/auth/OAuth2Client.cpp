#include "mail/auth/OAuth2Client.h"

#include <algorithm>
#include <thread>

namespace {

using Kind = EOAuth2Error::Kind;

const QString kDeviceCodeGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:device_code");
const QString kJwtBearerGrant = QStringLiteral("urn:ietf:params:oauth:grant-type:jwt-bearer");
// RFC 8628 section 3.5: slow_down adds five seconds to the interval.
constexpr std::chrono::seconds kSlowDownStep{5};

QDateTime now() {
  return QDateTime::currentDateTimeUtc();
}

// A failure of the request itself, as a failure of the grant.
EOAuth2Error asGrantFailure(const EHttpsError& error) {
  switch (error.kind()) {
    case EHttpsError::Kind::NotHttps:
      return EOAuth2Error(Kind::NotHttps, error.message());
    case EHttpsError::Kind::Insecure:
      return EOAuth2Error(Kind::Insecure, error.message());
    case EHttpsError::Kind::TooLong:
      return EOAuth2Error(Kind::BadAnswer, error.message());
    case EHttpsError::Kind::Unreachable:
      break;
  }
  return EOAuth2Error(Kind::Unreachable, error.message());
}

// Runs a request to url; a failure, of the connection or of the answer, carries the address,
// so that its line names the key that holds it.
template <typename Request>
auto at(const QString& url, const Request& request) {
  try {
    return request();
  } catch (const EHttpsError& error) {
    EOAuth2Error failure = asGrantFailure(error);
    failure.setEndpoint(url);
    throw failure;
  } catch (EOAuth2Error& failure) {
    if (failure.endpoint().isEmpty()) failure.setEndpoint(url);
    throw;
  }
}

}  // namespace

TOAuth2Client::TOAuth2Client(TOAuth2Settings settings) : settings_(std::move(settings)) {}

void TOAuth2Client::addClient(THttpsForm& form) const {
  form.append({QStringLiteral("client_id"), settings_.clientId});
  if (!settings_.clientSecret.isEmpty())
    form.append({QStringLiteral("client_secret"), settings_.clientSecret});
}

TOAuth2Token TOAuth2Client::requestToken(THttpsForm form, const QStringList& secrets) const {
  addClient(form);
  if (!settings_.scope.isEmpty()) form.append({QStringLiteral("scope"), settings_.scope});
  return post(form, secrets);
}

TOAuth2Token TOAuth2Client::post(const THttpsForm& form, const QStringList& secrets) const {
  return at(settings_.tokenEndpoint, [&] {
    const THttpsAnswer answer = postForm(settings_.tokenEndpoint, form, settings_.https);
    return readTokenAnswer(answer, settings_.tokenEndpoint, now(),
                           secrets + QStringList{settings_.clientSecret});
  });
}

TOAuth2Token TOAuth2Client::ClientCredentials() const {
  return requestToken({{QStringLiteral("grant_type"), QStringLiteral("client_credentials")}}, {});
}

TOAuth2Token TOAuth2Client::Refresh(const QString& refreshToken) const {
  return requestToken({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                       {QStringLiteral("refresh_token"), refreshToken}},
                      {refreshToken});
}

// The assertion names the client, the user and the scope; the form carries nothing else, no
// secret above all (Google's server-to-server flow).
TOAuth2Token TOAuth2Client::ServiceAccount() const {
  if (!settings_.serviceAccount)
    throw EOAuth2Error(Kind::BadAnswer, QStringLiteral("No service account key is loaded"));
  QString assertion;
  try {
    assertion = settings_.serviceAccount->assertion(settings_.subject, settings_.scope,
                                                    settings_.tokenEndpoint, now());
  } catch (const EServiceAccountKey& error) {
    throw EOAuth2Error(Kind::InvalidClient, error.message());
  }
  return post(
      {{QStringLiteral("grant_type"), kJwtBearerGrant}, {QStringLiteral("assertion"), assertion}},
      {assertion});
}

TDeviceAuthorization TOAuth2Client::StartDeviceAuthorization() const {
  if (settings_.deviceEndpoint.isEmpty())
    throw EOAuth2Error(Kind::NotHttps,
                       QStringLiteral("No device authorization endpoint is known for %1")
                           .arg(endpointForMessages(settings_.tokenEndpoint)));
  THttpsForm form;
  addClient(form);
  if (!settings_.scope.isEmpty()) form.append({QStringLiteral("scope"), settings_.scope});
  return at(settings_.deviceEndpoint, [&] {
    const THttpsAnswer answer = postForm(settings_.deviceEndpoint, form, settings_.https);
    return readDeviceAnswer(answer, settings_.deviceEndpoint, now(), {settings_.clientSecret});
  });
}

TOAuth2Token TOAuth2Client::AwaitDeviceAuthorization(const TDeviceAuthorization& authorization,
                                                     const Wait& wait) const {
  std::chrono::seconds interval = authorization.interval;
  for (;;) {
    // Checked before each pause, which never reaches past the code's end: a code that has
    // expired is not asked about, and nobody waits on one.
    const std::chrono::seconds left{now().secsTo(authorization.expiresAt)};
    if (left <= std::chrono::seconds::zero())
      throw EOAuth2Error(Kind::ExpiredCode,
                         QStringLiteral("The code expired before anyone signed in at %1")
                             .arg(authorization.verificationUri));
    const std::chrono::seconds pause = std::min(interval, left);
    if (wait) {
      wait(pause);
    } else {
      std::this_thread::sleep_for(pause);
    }
    try {
      // The device code grant carries no scope: the one of the request stands.
      THttpsForm form{{QStringLiteral("grant_type"), kDeviceCodeGrant},
                      {QStringLiteral("device_code"), authorization.deviceCode}};
      addClient(form);
      return post(form, {authorization.deviceCode});
    } catch (const EOAuth2Error& error) {
      if (error.kind() == Kind::SlowDown) {
        interval = std::min(interval + kSlowDownStep, TDeviceAuthorization::kLongestInterval);
      } else if (error.kind() != Kind::AuthorizationPending) {
        throw;
      }
    }
  }
}
