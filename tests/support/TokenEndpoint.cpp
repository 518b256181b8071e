/*
 * Runs the token endpoint script and talks to it through files in a temporary folder. The settings
 * live in config_, and each change writes them out again to config.json; what the endpoint did is
 * read back from requests.log. The constructor prepares key, settings and certificate before it
 * starts the server, and the addresses can be built only afterwards, since they need its port.
 */
#include "tests/support/TokenEndpoint.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>
#include <stdexcept>

TokenEndpoint::TokenEndpoint(const QString& user, const TestCertificates::Pair* certificate) {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
  QByteArray key(32, Qt::Uninitialized);
  // Fills the key as 32-bit words: 32 bytes are 8 words. A length that is not a multiple of 4
  // would leave its last bytes uninitialised.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(key.data()), key.size() / 4);
  key_ = key.toBase64();
  config_ = {{"key", QString::fromLatin1(key_)}, {"user", user},     {"client_id", kClientId},
             {"client_secret", kClientSecret},   {"lifetime", 3600}, {"rotate", true}};
  config_.insert(
      "service_account",
      QJsonObject{{"client_email", kServiceAccount},
                  {"public_key", TestCertificates::instance().serviceAccount().certificate},
                  {"kid", kServiceAccountKeyId}});
  // Written before the server starts, so the settings are already in the folder that the script is
  // given.
  write();
  const TestCertificates::Pair pair =
      certificate ? *certificate : TestCertificates::instance().server();
  server_.emplace(QStringLiteral("token-endpoint.py"),
                  QStringList{dir_.path(), pair.certificate, pair.key});
}

QString TokenEndpoint::tokenUrl() const {
  return QStringLiteral("https://127.0.0.1:%1/velarin-test/oauth2/v2.0/token").arg(server_->port());
}

QString TokenEndpoint::deviceUrl() const {
  return QStringLiteral("https://127.0.0.1:%1/velarin-test/oauth2/v2.0/devicecode")
      .arg(server_->port());
}

QString TokenEndpoint::googleTokenUrl() const {
  return QStringLiteral("https://127.0.0.1:%1/token").arg(server_->port());
}

// Another private key changes the private_key field alone. Account and key id stay those the
// endpoint was set up with, so an assertion made from such a file differs in its signature and not
// in whom it names.
QByteArray TokenEndpoint::serviceAccountKey(const QString& privateKeyFile) const {
  QFile pem(privateKeyFile.isEmpty() ? TestCertificates::instance().serviceAccount().key
                                     : privateKeyFile);
  if (!pem.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read the private key");
  const QJsonObject key{
      {"type", "service_account"},
      {"project_id", "progetto"},
      {"private_key_id", kServiceAccountKeyId},
      {"private_key", QString::fromLatin1(pem.readAll())},
      {"client_email", kServiceAccount},
      {"client_id", kServiceAccountClientId},
      {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
      {"token_uri", googleTokenUrl()},
      {"auth_provider_x509_cert_url", "https://www.googleapis.com/oauth2/v1/certs"},
      {"client_x509_cert_url",
       "https://www.googleapis.com/robot/v1/metadata/x509/velarin-import%40progetto.iam."
       "gserviceaccount.com"},
      {"universe_domain", "googleapis.com"}};
  return QJsonDocument(key).toJson();
}

// Writes the whole configuration again without restarting the server, so the port and the
// addresses stay valid.
void TokenEndpoint::set(const QString& name, const QJsonValue& value) {
  if (value.isNull()) {
    config_.remove(name);
  } else {
    config_.insert(name, value);
  }
  write();
}

// Replaced whole, so the endpoint never reads half a file.
void TokenEndpoint::write() const {
  QSaveFile file(dir_.filePath(QStringLiteral("config.json")));
  if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config_).toJson()) < 0 ||
      !file.commit())
    throw std::runtime_error("cannot write the token endpoint's settings");
}

// Reads the log afresh at each call. A log that cannot be opened, as before it exists, gives an
// empty list. Each line holds one JSON object; the empty piece after the last line end is skipped.
QList<QJsonObject> TokenEndpoint::requests() const {
  QList<QJsonObject> result;
  QFile file(dir_.filePath(QStringLiteral("requests.log")));
  if (!file.open(QIODevice::ReadOnly)) return result;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (!line.trimmed().isEmpty()) result << QJsonDocument::fromJson(line).object();
  }
  return result;
}

QString TokenEndpoint::lastIssuedRefreshToken() const {
  QString token;
  // The log runs from oldest to newest, so the last token found wins; a later request that issued
  // none does not clear it.
  for (const QJsonObject& request : requests()) {
    const QString issued = request.value(QLatin1String("issued_refresh")).toString();
    if (!issued.isEmpty()) token = issued;
  }
  return token;
}

QStringList TokenEndpoint::tokens() const {
  QStringList result;
  for (const QJsonObject& request : requests()) {
    for (const char* field : {"issued_access", "issued_refresh", "refresh_token", "assertion"})
      result << request.value(QLatin1String(field)).toString();
  }
  for (const QJsonValue& known : config_.value(QLatin1String("refresh_tokens")).toArray())
    result << known.toString();
  // Fields missing from a request came in as empty strings and go out here. A refresh token that
  // was issued and later sent back is then listed once.
  result.removeAll(QString());
  result.removeDuplicates();
  return result;
}
