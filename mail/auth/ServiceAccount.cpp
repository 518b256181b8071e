/*
 * Turns a service account's JSON key file into a checked key and signs JWT assertions with it
 * through OpenSSL. read() loads the file within a size limit and passes it to parse(), which
 * checks the fields and proves that the private key loads. The key is kept as PEM text, so
 * assertion() loads it again at each call, signs the header and claims, and returns the three
 * parts joined by dots. Unusable content and failed signing raise EServiceAccountKey.
 */
#include "mail/auth/ServiceAccount.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "platform/OwnFile.h"

namespace {

// A key file is a few kilobytes; a larger file is not one.
constexpr qint64 kLongestKeyFile = 64 * 1024;

// OpenSSL's objects must be released by its own functions; these deleters let unique_ptr do so on
// every way out, a throw included.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// An encrypted key would make OpenSSL ask for a pass phrase on the terminal: there is none.
int noPassphrase(char* /*buffer*/, int /*size*/, int /*rwflag*/, void* /*user*/) {
  // A negative length tells OpenSSL that no pass phrase was given, so reading an encrypted key
  // fails and rsaKey() returns none.
  return -1;
}

// The RSA private key of the PEM text, or none.
Key rsaKey(const QByteArray& pem) {
  // The BIO reads the bytes of pem in place without copying them, so pem has to outlive it.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
  if (!bio) return nullptr;
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
  // RS256 needs a plain RSA key. An elliptic curve key loads just as well but has another id and
  // is refused, as is one restricted to RSA-PSS.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

// The parts of a JWT use the URL alphabet without padding: the bytes FB FF give "-_8", where plain
// base64 gives "+/8=".
QByteArray base64url(const QByteArray& bytes) {
  return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray compact(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

// A field that is not a string reads as empty, so a numeric client_email is refused as missing.
// client_id and private_key_id may stay empty; token_uri has a default.
TServiceAccountKey TServiceAccountKey::parse(QByteArrayView json, const QString& source) {
  const auto refused = [&](const QString& why) {
    return EServiceAccountKey(QStringLiteral("The key file %1 cannot be used: %2")
                                  .arg(QDir::toNativeSeparators(source), why));
  };
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject())
    throw refused(QStringLiteral("it is not a JSON object"));
  const QJsonObject object = document.object();
  const QString type = object.value(QLatin1String("type")).toString();
  if (type != QLatin1String("service_account"))
    throw refused(QStringLiteral("its type is \"%1\", not \"service_account\"").arg(type));
  TServiceAccountKey key;
  key.clientEmail = object.value(QLatin1String("client_email")).toString().trimmed();
  key.clientId = object.value(QLatin1String("client_id")).toString().trimmed();
  key.privateKeyId = object.value(QLatin1String("private_key_id")).toString().trimmed();
  key.tokenUri = object.value(QLatin1String("token_uri")).toString().trimmed();
  key.privateKey = object.value(QLatin1String("private_key")).toString().toLatin1();
  if (key.clientEmail.isEmpty()) throw refused(QStringLiteral("it has no client_email"));
  if (key.tokenUri.isEmpty()) key.tokenUri = QString::fromLatin1(kGoogleTokenUri);
  // Strict mode refuses a malformed address instead of repairing it. The host is checked
  // separately because an address can have the https scheme and still name no host.
  const QUrl tokenUri(key.tokenUri, QUrl::StrictMode);
  if (!tokenUri.isValid() || tokenUri.scheme() != QLatin1String("https") ||
      tokenUri.host().isEmpty())
    throw refused(QStringLiteral("its token_uri \"%1\" is not an https address").arg(key.tokenUri));
  // Checked now, so that a key that cannot sign stops the start-up, not the first sign-in.
  if (key.privateKey.isEmpty() || !rsaKey(key.privateKey))
    throw refused(QStringLiteral("its private_key is not an unencrypted RSA private key in PEM"));
  return key;
}

TServiceAccountKey TServiceAccountKey::read(const QString& path) {
  // An absent file gives an empty optional and raises EInOutError, which sets it apart from a file
  // whose content is unusable.
  const std::optional<QByteArray> content = readPrivateOwnFile(path, kLongestKeyFile);
  if (!content)
    throw EInOutError(
        QStringLiteral("The key file %1 does not exist").arg(QDir::toNativeSeparators(path)));
  return parse(*content, path);
}

QString TServiceAccountKey::assertion(const QString& subject, const QString& scope,
                                      const QString& audience, const QDateTime& issuedAt,
                                      std::chrono::seconds lifetime) const {
  QJsonObject header{{QStringLiteral("alg"), QStringLiteral("RS256")},
                     {QStringLiteral("typ"), QStringLiteral("JWT")}};
  // Names the key, so that the receiver can find the matching public one; left out when the key
  // file gave no id.
  if (!privateKeyId.isEmpty()) header.insert(QStringLiteral("kid"), privateKeyId);
  const qint64 iat = issuedAt.toSecsSinceEpoch();
  // The lifetime is held between one second and kLongestAssertion: with iat 1000, a lifetime of 0
  // gives exp 1001, and one that is too long is cut to the limit.
  const qint64 exp = iat + std::clamp(lifetime, std::chrono::seconds(1), kLongestAssertion).count();
  QJsonObject claims{{QStringLiteral("iss"), clientEmail},
                     {QStringLiteral("scope"), scope},
                     {QStringLiteral("aud"), audience},
                     {QStringLiteral("iat"), iat},
                     {QStringLiteral("exp"), exp}};
  // Without a subject the claim is left out rather than sent empty.
  if (!subject.isEmpty()) claims.insert(QStringLiteral("sub"), subject);
  // The signature covers exactly these bytes, so the same text must be signed and returned;
  // building the JSON a second time is avoided.
  const QByteArray signedPart = base64url(compact(header)) + '.' + base64url(compact(claims));

  const Key key = rsaKey(privateKey);
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  size_t length = 0;
  const auto data = reinterpret_cast<const unsigned char*>(signedPart.constData());
  // With no buffer, EVP_DigestSign() only reports how much room the signature may need, 256 bytes
  // for a 2048-bit key. A key that did not load is caught first, before it is used.
  if (!key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, data, size_t(signedPart.size())) != 1)
    throw EServiceAccountKey(
        QStringLiteral("The key of the service account %1 cannot sign").arg(clientEmail));
  QByteArray signature(qsizetype(length), Qt::Uninitialized);
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     data, size_t(signedPart.size())) != 1)
    throw EServiceAccountKey(
        QStringLiteral("The key of the service account %1 cannot sign").arg(clientEmail));
  // The second call sets length to the bytes really written, which may be fewer than the room
  // reported.
  signature.resize(qsizetype(length));
  return QString::fromLatin1(signedPart + '.' + base64url(signature));
}
