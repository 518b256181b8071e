#pragma once
// Certificates made at test time with the openssl command: a private authority that the tests
// trust through CertificatiPOP3, and server certificates signed by it (for 127.0.0.1 and
// localhost, for another host, an expired one) or by an authority nobody trusts; and the
// S/MIME signing certificates of a certified-mail provider, by either authority. Made once per
// process in a temporary folder of their own.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the openssl command in the folder with input on its standard input and returns its
// standard output; raises std::runtime_error, with what it wrote on standard error, when it fails.
QByteArray runOpenssl(const QStringList& arguments, const QString& folder,
                      const QByteArray& input = {});

class TestCertificates {
 public:
  struct Pair {
    QString certificate;  // PEM
    QString key;          // PEM, unencrypted
  };

  // The certificates of this process (made on first use); raises std::runtime_error when the
  // openssl command fails.
  static const TestCertificates& instance();

  // The private authority's certificate: the file to trust.
  QString authority() const { return path("ca.pem"); }
  // For 127.0.0.1 and localhost, by the private authority.
  Pair server() const { return pair("server"); }
  // For altro.example only, by the private authority.
  Pair otherHost() const { return pair("other-host"); }
  // For 127.0.0.1 and localhost, by the private authority, expired.
  Pair expired() const { return pair("expired"); }
  // For 127.0.0.1 and localhost, by an authority that nobody trusts.
  Pair untrusted() const { return pair("untrusted"); }
  // A certified-mail provider's signing certificate (S/MIME: digital signature, e-mail
  // protection, for posta-certificata@pec.gestore.example), by the private authority.
  Pair provider() const { return pair("provider"); }
  // The same kind of certificate, by the authority that nobody trusts.
  Pair untrustedProvider() const { return pair("untrusted-provider"); }
  // A service account's RSA key pair (2048 bits): the public key (PEM) in certificate, the
  // private key (PKCS #8 PEM, as Google's key files hold it) in key.
  Pair serviceAccount() const { return pair("service-account"); }
  // Another such pair, that no token endpoint knows.
  Pair otherServiceAccount() const { return pair("other-service-account"); }

 private:
  TestCertificates();
  QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  Pair pair(const char* name) const;
  void authorityNamed(const char* name, const char* commonName) const;
  void serverCertificate(const char* name, const char* authority, const char* names,
                         int days) const;
  void signingCertificate(const char* name, const char* authority) const;
  void rsaKeyPair(const char* name) const;
  void issue(const char* name, const char* authority, const QByteArray& extensions,
             const char* subject, int days) const;

  QTemporaryDir dir_;
};
