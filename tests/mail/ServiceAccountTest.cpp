// A service account's key file and the assertion it signs: the claims Google checks, an RS256
// signature that the openssl command verifies with the public key, each key file that cannot
// be used refused with a message that never holds the key, and a key file other accounts may
// read refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "mail/auth/ServiceAccount.h"
#include "platform/OwnFile.h"
#include "tests/support/TestCertificates.h"

namespace {

const QString kEmail = QStringLiteral("velarin-import@progetto.iam.gserviceaccount.com");
const QString kUser = QStringLiteral("ufficio@studio.example");
const QString kScope = QStringLiteral("https://mail.google.com/");
const QString kAudience = QStringLiteral("https://oauth2.googleapis.com/token");
const QDateTime kNow = QDateTime(QDate(2026, 12, 18), QTime(8, 0, 0), Qt::UTC);

QByteArray fileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject keyObject(
    const QByteArray& pem = fileContent(TestCertificates::instance().serviceAccount().key)) {
  return {{"type", "service_account"},
          {"private_key_id", "abc123"},
          {"private_key", QString::fromLatin1(pem)},
          {"client_email", kEmail},
          {"client_id", "1047"},
          {"token_uri", kAudience}};
}

QByteArray json(const QJsonObject& object) {
  return QJsonDocument(object).toJson();
}

QJsonObject part(const QString& token, int index) {
  return QJsonDocument::fromJson(
             QByteArray::fromBase64(token.section(QLatin1Char('.'), index, index).toLatin1(),
                                    QByteArray::Base64UrlEncoding))
      .object();
}

// The openssl command's verdict on the assertion's signature, with the public key given.
bool verifies(const QString& assertion, const QString& publicKey) {
  QTemporaryDir dir;
  const QByteArray signedPart = assertion.section(QLatin1Char('.'), 0, 1).toLatin1();
  QFile data(dir.filePath("data")), signature(dir.filePath("sig"));
  if (!data.open(QIODevice::WriteOnly) || !signature.open(QIODevice::WriteOnly)) return false;
  data.write(signedPart);
  signature.write(QByteArray::fromBase64(assertion.section(QLatin1Char('.'), 2, 2).toLatin1(),
                                         QByteArray::Base64UrlEncoding));
  data.close();
  signature.close();
  try {
    runOpenssl({"dgst", "-sha256", "-verify", publicKey, "-signature", "sig", "data"}, dir.path());
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

TEST(ServiceAccountAssertion, CarriesTheClaimsAndAnRs256SignatureOfTheAccountsKey) {
  const TServiceAccountKey key = TServiceAccountKey::parse(json(keyObject()), "key.json");
  EXPECT_EQ(key.clientEmail, kEmail);
  EXPECT_EQ(key.clientId, "1047");
  EXPECT_EQ(key.tokenUri, kAudience);

  const QString assertion = key.assertion(kUser, kScope, kAudience, kNow);
  EXPECT_EQ(assertion.count(QLatin1Char('.')), 2);
  EXPECT_EQ(part(assertion, 0), (QJsonObject{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "abc123"}}));
  const QJsonObject claims = part(assertion, 1);
  EXPECT_EQ(claims.value("iss").toString(), kEmail);
  EXPECT_EQ(claims.value("sub").toString(), kUser);
  EXPECT_EQ(claims.value("scope").toString(), kScope);
  EXPECT_EQ(claims.value("aud").toString(), kAudience);
  EXPECT_EQ(claims.value("iat").toInteger(), kNow.toSecsSinceEpoch());
  EXPECT_EQ(claims.value("exp").toInteger(), kNow.toSecsSinceEpoch() + 3600);

  const TestCertificates& certificates = TestCertificates::instance();
  EXPECT_TRUE(verifies(assertion, certificates.serviceAccount().certificate));
  EXPECT_FALSE(verifies(assertion, certificates.otherServiceAccount().certificate));
  // A claim changed after signing no longer verifies.
  QJsonObject forged = claims;
  forged.insert("sub", "direttore@studio.example");
  const QString tampered = assertion.section(QLatin1Char('.'), 0, 0) + '.' +
                           QString::fromLatin1(QJsonDocument(forged)
                                                   .toJson(QJsonDocument::Compact)
                                                   .toBase64(QByteArray::Base64UrlEncoding |
                                                             QByteArray::OmitTrailingEquals)) +
                           '.' + assertion.section(QLatin1Char('.'), 2, 2);
  EXPECT_FALSE(verifies(tampered, certificates.serviceAccount().certificate));
}

TEST(ServiceAccountAssertion, NeverLivesMoreThanAnHour) {
  const TServiceAccountKey key = TServiceAccountKey::parse(json(keyObject()), "key.json");
  const QJsonObject claims =
      part(key.assertion(kUser, kScope, kAudience, kNow, std::chrono::hours(5)), 1);
  EXPECT_EQ(claims.value("exp").toInteger() - claims.value("iat").toInteger(), 3600);
}

TEST(ServiceAccountKeyFile, WithoutTokenUriGoesToGoogle) {
  QJsonObject object = keyObject();
  object.remove("token_uri");
  EXPECT_EQ(TServiceAccountKey::parse(json(object), "key.json").tokenUri, kAudience);
}

TEST(ServiceAccountKeyFile, ThatCannotBeUsedIsRefusedWithoutTheKeyInTheMessage) {
  QTemporaryDir dir;
  runOpenssl(
      {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-out", "ec.key"},
      dir.path());
  runOpenssl({"pkey", "-in", TestCertificates::instance().serviceAccount().key, "-aes256",
              "-passout", "pass:parola", "-out", "encrypted.key"},
             dir.path());
  const QByteArray pem = fileContent(TestCertificates::instance().serviceAccount().key);
  const auto without = [](const char* field) {
    QJsonObject object = keyObject();
    object.remove(QString::fromLatin1(field));
    return json(object);
  };
  const auto with = [](const char* field, const QJsonValue& value) {
    QJsonObject object = keyObject();
    object.insert(QString::fromLatin1(field), value);
    return json(object);
  };
  const struct {
    const char* name;
    QByteArray content;
    const char* why;
  } cases[] = {
      {"not JSON", "-----BEGIN PRIVATE KEY-----", "it is not a JSON object"},
      {"an OAuth client's file", with("type", "authorized_user"),
       "its type is \"authorized_user\", not \"service_account\""},
      {"no address", without("client_email"), "it has no client_email"},
      {"plain http", with("token_uri", "http://oauth2.googleapis.com/token"),
       "is not an https address"},
      {"no key", without("private_key"), "not an unencrypted RSA private key"},
      {"a damaged key", with("private_key", QString::fromLatin1(pem.left(pem.size() / 2))),
       "not an unencrypted RSA private key"},
      {"an elliptic-curve key",
       with("private_key", QString::fromLatin1(fileContent(dir.filePath("ec.key")))),
       "not an unencrypted RSA private key"},
      {"an encrypted key",
       with("private_key", QString::fromLatin1(fileContent(dir.filePath("encrypted.key")))),
       "not an unencrypted RSA private key"},
  };
  for (const auto& c : cases) {
    try {
      TServiceAccountKey::parse(c.content, "/etc/velarin/chiave.json");
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EServiceAccountKey& error) {
      EXPECT_TRUE(
          error.message().startsWith("The key file /etc/velarin/chiave.json cannot be "
                                     "used: "))
          << error.message().toStdString();
      EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.why)))
          << c.name << ": " << error.message().toStdString();
      EXPECT_FALSE(error.message().contains("PRIVATE KEY")) << c.name;
      EXPECT_FALSE(error.message().contains(QString::fromLatin1(pem.mid(40, 40)))) << c.name;
    }
  }
}

// The file is read as the program's own files are, and only while no other account may read
// or write it.
TEST(ServiceAccountKeyFile, IsReadOnlyWhenOtherAccountsCannotReadIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("chiave.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(json(keyObject()));
  file.close();
  const QByteArray name = QFile::encodeName(path);
  ASSERT_EQ(::chmod(name.constData(), 0600), 0);
  EXPECT_EQ(TServiceAccountKey::read(path).clientEmail, kEmail);

  for (const mode_t mode : {0644, 0640, 0604, 0620, 0602}) {
    ASSERT_EQ(::chmod(name.constData(), mode), 0);
    try {
      TServiceAccountKey::read(path);
      ADD_FAILURE() << "mode " << std::oct << mode << " accepted";
    } catch (const EUnusableFile& error) {
      EXPECT_EQ(error.path(), path);
      EXPECT_TRUE(error.reason().contains(QStringLiteral("mode %1").arg(mode, 4, 8, QChar('0'))))
          << error.reason().toStdString();
    }
  }

  // A link to the file is not followed, even to a file of mode 600.
  ASSERT_EQ(::chmod(name.constData(), 0600), 0);
  const QString link = dir.filePath("collegamento.json");
  ASSERT_TRUE(QFile::link(path, link));
  EXPECT_THROW(TServiceAccountKey::read(link), EUnusableFile);
  EXPECT_THROW(TServiceAccountKey::read(dir.filePath("manca.json")), EInOutError);
}

}  // namespace
