#include "mail/message/CmsSignature.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QFile>
#include <limits>
#include <memory>
#include <vector>

namespace {

using Signature = TCertifiedMail::Signature;

struct OpenSslFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
  void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// The certificates the signature carries (each referenced by the stack).
struct CertificatesFree {
  void operator()(STACK_OF(X509) * certificates) const {
    sk_X509_pop_free(certificates, X509_free);
  }
};
// The signers' certificates, borrowed from the signature: only the stack is freed.
struct SignersFree {
  void operator()(STACK_OF(X509) * signers) const { sk_X509_free(signers); }
};

// OpenSSL's queued errors, oldest first; the queue is emptied.
std::vector<unsigned long> takeErrors() {
  std::vector<unsigned long> errors;
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error())
    errors.push_back(error);
  return errors;
}

// The reason of the last of the errors, in OpenSSL's words.
QString reasonOf(const std::vector<unsigned long>& errors) {
  const char* reason = errors.empty() ? nullptr : ERR_reason_error_string(errors.back());
  return reason != nullptr ? QString::fromLatin1(reason) : QStringLiteral("unknown error");
}

bool hasCmsReason(const std::vector<unsigned long>& errors, int reason) {
  for (const unsigned long error : errors)
    if (ERR_GET_LIB(error) == ERR_LIB_CMS && ERR_GET_REASON(error) == reason) return true;
  return false;
}

// Why CMS_verify found the signature broken, from the errors it queued.
QString integrityProblem() {
  const std::vector<unsigned long> errors = takeErrors();
  // A digest that no longer matches: the content signed is not the content received.
  if (hasCmsReason(errors, CMS_R_CONTENT_VERIFY_ERROR))
    return QStringLiteral("the signed content was changed after signing");
  if (hasCmsReason(errors, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND))
    return QStringLiteral("the signer's certificate is not in the signature");
  return QStringLiteral("the signature does not verify (%1)").arg(reasonOf(errors));
}

// Why the signer's certificate was refused, in plain words.
QString signerProblem(int result) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return QStringLiteral(
          "the signer's certificate is neither a trusted signer's nor issued by one");
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QStringLiteral("the signer's certificate has expired");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("the signer's certificate is not valid yet");
    case X509_V_ERR_INVALID_PURPOSE:
      return QStringLiteral("the signer's certificate is not made for signing mail");
    default:
      return QStringLiteral("the signer's certificate was refused (%1)")
          .arg(QString::fromLatin1(X509_verify_cert_error_string(result)));
  }
}

// Each signer of a signature found intact, against the trusted signers.
TSignatureCheck checkSigners(CMS_ContentInfo* cms, const TTrustedSigners& trusted) {
  if (trusted.store() == nullptr) return {Signature::Untrusted, trusted.problem()};
  const std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms));
  const std::unique_ptr<STACK_OF(X509), CertificatesFree> carried(CMS_get1_certs(cms));
  if (!signers || sk_X509_num(signers.get()) == 0)
    return {Signature::Untrusted, QStringLiteral("the signature names no signer")};
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    OpenSslPtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), trusted.store(),
                                        sk_X509_value(signers.get(), i), carried.get()) != 1)
      return {Signature::Untrusted,
              QStringLiteral("the signer cannot be checked (%1)").arg(reasonOf(takeErrors()))};
    // Providers sign with S/MIME signing certificates: the purpose CMS_verify itself checks.
    X509_STORE_CTX_set_default(context.get(), "smime_sign");
    if (X509_verify_cert(context.get()) != 1)
      return {Signature::Untrusted, signerProblem(X509_STORE_CTX_get_error(context.get()))};
  }
  return {Signature::Verified, {}};
}

}  // namespace

TSignatureCheck checkSignature(const QByteArray& raw, const TTrustedSigners& trustedSigners) {
  ERR_clear_error();
  if (raw.size() > std::numeric_limits<int>::max())
    return {Signature::Broken, QStringLiteral("the message is too large to check its signature")};
  OpenSslPtr<BIO> in(BIO_new_mem_buf(raw.constData(), static_cast<int>(raw.size())));
  BIO* detached = nullptr;
  const OpenSslPtr<CMS_ContentInfo> cms(in ? SMIME_read_CMS(in.get(), &detached) : nullptr);
  const OpenSslPtr<BIO> content(detached);
  if (!cms)
    return {Signature::Broken,
            QStringLiteral("the signature cannot be read (%1)").arg(reasonOf(takeErrors()))};
  // Integrity first, whoever signed: the content as it was signed, the signature over it.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY) !=
      1)
    return {Signature::Broken, integrityProblem()};
  TSignatureCheck check{Signature::Verified, {}};
  if (!trustedSigners.none()) check = checkSigners(cms.get(), trustedSigners);
  ERR_clear_error();
  return check;
}

TTrustedSigners::TTrustedSigners(const QString& path) : path_(path) {
  if (path_.isEmpty()) return;
  ERR_clear_error();
  OpenSslPtr<X509_STORE> store(X509_STORE_new());
  const QByteArray name = QFile::encodeName(path);
  if (!store || X509_STORE_load_file(store.get(), name.constData()) != 1) {
    problem_ = QStringLiteral("the trusted signers' file %1 cannot be read (%2)")
                   .arg(path, reasonOf(takeErrors()));
    return;
  }
  // The file may list the providers' own certificates rather than the authorities above them:
  // any certificate of the file is trusted as it stands.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  store_.reset(store.release(), X509_STORE_free);
}
