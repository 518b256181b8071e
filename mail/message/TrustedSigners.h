#pragma once
// The certified-mail providers' certificates (CertificatiPEC), read once from their PEM file and
// then checked against every signature of a run: a mailbox of certified mail is mostly signed
// messages, and the file need not be read again for each.
#include <QString>
#include <memory>

struct x509_store_st;

class TTrustedSigners {
 public:
  // None: a signature is checked for integrity only, not its signer.
  TTrustedSigners() = default;
  // The certificates of the PEM file at path (empty: none). Any certificate of the file is trusted
  // as it stands (a provider's own, or an authority above it). A file that cannot be read is kept
  // as its reason: every signature checked against it is then Untrusted, with that reason.
  explicit TTrustedSigners(const QString& path);

  bool none() const { return path_.isEmpty(); }
  // The certificates read (null when none or when the file could not be read).
  x509_store_st* store() const { return store_.get(); }
  // Why the file could not be read (empty when it was).
  const QString& problem() const { return problem_; }

 private:
  QString path_;
  std::shared_ptr<x509_store_st> store_;
  QString problem_;
};
