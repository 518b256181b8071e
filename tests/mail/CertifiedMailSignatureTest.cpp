// The provider's S/MIME signature of certified mail: intact or not (content changed after
// signing, no signature, a signature that cannot be read), and with a trust file, whether its
// signer is a trusted provider. Signed by `openssl cms -sign` with certificates made for the test.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>

#include "mail/message/CertifiedMail.h"
#include "tests/support/CertifiedMailBuilder.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestFiles.h"

namespace {

using Signature = TCertifiedMail::Signature;

// What the trust file holds.
enum class Trust { None, Authority, ProviderItself, OtherAuthorityOnly, MissingFile, NotPem };

struct SignatureCase {
  const char* name;
  std::function<void(CertifiedMailBuilder&)> setup;
  Trust trust;
  Signature signature;
  const char* problem;  // words of signatureProblem; empty: none at all
  std::function<void(QByteArray&)> retouch = nullptr;
};
void PrintTo(const SignatureCase& c, std::ostream* out) {
  *out << c.name;
}

// The trust file of the case, made in dir when it is not one of TestCertificates'.
QString trustFile(Trust trust, const QTemporaryDir& dir) {
  const TestCertificates& certificates = TestCertificates::instance();
  switch (trust) {
    case Trust::None:
      return {};
    case Trust::Authority:
      return certificates.authority();
    case Trust::ProviderItself:
      return certificates.provider().certificate;
    case Trust::OtherAuthorityOnly:
      return certificates.untrustedProvider().certificate;
    case Trust::MissingFile:
      return dir.filePath(QStringLiteral("nessuno.pem"));
    case Trust::NotPem:
      break;
  }
  const QString path = dir.filePath(QStringLiteral("non-pem.pem"));
  writeFile(path, "questo non e' un certificato\n");
  return path;
}

class CertifiedMailSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(CertifiedMailSignature, StandsAsItWasFound) {
  const SignatureCase& c = GetParam();
  CertifiedMailBuilder builder;
  if (c.setup) c.setup(builder);
  QByteArray raw = builder.envelope(sampleCertifiedOriginal());
  if (c.retouch) c.retouch(raw);
  QTemporaryDir dir;
  TCertifiedMailOptions options;
  options.trustedSigners = TTrustedSigners(trustFile(c.trust, dir));

  const std::optional<TCertifiedMail> mail = readCertifiedMail(raw, options);
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->signature, c.signature) << qPrintable(mail->signatureProblem);
  if (*c.problem == '\0')
    EXPECT_TRUE(mail->signatureProblem.isEmpty()) << qPrintable(mail->signatureProblem);
  else
    EXPECT_TRUE(mail->signatureProblem.contains(QLatin1String(c.problem)))
        << qPrintable(mail->signatureProblem);
  // Whatever the signature, the certified fields are read.
  EXPECT_EQ(mail->sender, QStringLiteral("mario.rossi@pec.fornitore.example"));
}

void untrustedSigner(CertifiedMailBuilder& b) {
  b.signer = TestCertificates::instance().untrustedProvider();
}

// The signature's own bytes (smime.p7s, base64) damaged past reading.
void damageSignature(QByteArray& raw) {
  const QByteArray mark = "filename=\"smime.p7s\"\r\n\r\n";
  const qsizetype at = raw.indexOf(mark);
  ASSERT_GT(at, 0);
  raw.replace(at + mark.size(), 8, "AAAAAAAA");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CertifiedMailSignature,
    ::testing::Values(
        SignatureCase{"Intact", nullptr, Trust::None, Signature::Verified, ""},
        SignatureCase{"AlteredAfterSigning", [](auto& b) { b.alteredAfterSigning = true; },
                      Trust::None, Signature::Broken,
                      "the signed content was changed after signing"},
        SignatureCase{"NotSigned", [](auto& b) { b.signer.reset(); }, Trust::None,
                      Signature::Broken, "not signed"},
        SignatureCase{"Unreadable", nullptr, Trust::None, Signature::Broken,
                      "the signature cannot be read", damageSignature},
        // Without a trust file any intact signature stands, whoever signed.
        SignatureCase{"UnknownSignerWithoutTrustFile", untrustedSigner, Trust::None,
                      Signature::Verified, ""},
        SignatureCase{"SignerIssuedByATrustedAuthority", nullptr, Trust::Authority,
                      Signature::Verified, ""},
        SignatureCase{"SignerListedItself", nullptr, Trust::ProviderItself, Signature::Verified,
                      ""},
        SignatureCase{"SignerOfAnotherAuthority", untrustedSigner, Trust::Authority,
                      Signature::Untrusted, "neither a trusted signer's nor issued by one"},
        SignatureCase{"SignerNotListed", nullptr, Trust::OtherAuthorityOnly, Signature::Untrusted,
                      "neither a trusted signer's nor issued by one"},
        // A TLS server's certificate by the trusted authority: not made for signing mail.
        SignatureCase{"CertificateNotForSigningMail",
                      [](auto& b) { b.signer = TestCertificates::instance().server(); },
                      Trust::Authority, Signature::Untrusted, "not made for signing mail"},
        SignatureCase{"AlteredByATrustedSigner", [](auto& b) { b.alteredAfterSigning = true; },
                      Trust::Authority, Signature::Broken, "changed after signing"},
        SignatureCase{"TrustFileMissing", nullptr, Trust::MissingFile, Signature::Untrusted,
                      "nessuno.pem cannot be read"},
        SignatureCase{"TrustFileWithoutCertificates", nullptr, Trust::NotPem, Signature::Untrusted,
                      "non-pem.pem cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

// Receipts and anomalies carry the provider's signature as envelopes do.
TEST(CertifiedMailSignature, OfReceiptsAndAnomaliesToo) {
  CertifiedMailBuilder builder;
  TCertifiedMailOptions options;
  options.trustedSigners = TTrustedSigners(TestCertificates::instance().authority());
  for (const QByteArray& raw : {builder.receipt(QStringLiteral("avvenuta-consegna")),
                                builder.anomaly(sampleCertifiedOriginal())}) {
    const std::optional<TCertifiedMail> mail = readCertifiedMail(raw, options);
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->signature, Signature::Verified) << qPrintable(mail->signatureProblem);
  }
  builder.alteredAfterSigning = true;
  const std::optional<TCertifiedMail> altered =
      readCertifiedMail(builder.receipt(QStringLiteral("accettazione")), options);
  ASSERT_TRUE(altered);
  EXPECT_EQ(altered->signature, Signature::Broken);
}

}  // namespace
