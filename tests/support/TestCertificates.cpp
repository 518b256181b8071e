/*
 * Makes the tests' keys and certificates by running the openssl command in one temporary folder.
 * The constructor first creates two self-signed authorities, then has issue() sign certificates
 * with them, and adds RSA key pairs that no authority signs. The steps share nothing but files
 * named after a base name, so an authority must exist before anything it signs, and two entries
 * must not use the same name.
 */
#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <stdexcept>

namespace {

// Small elliptic-curve keys: quick to make.
const QStringList kNewKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

}  // namespace

// Each wait has its own limit of 60 seconds. If the program does not start, nothing is written,
// the second wait fails too, and the same exception reports it.
QByteArray runOpenssl(const QStringList& arguments, const QString& folder,
                      const QByteArray& input) {
  QProcess process;
  process.setWorkingDirectory(folder);
  process.start(QStringLiteral("openssl"), arguments);
  if (process.waitForStarted(60000)) {
    process.write(input);
    // Closing the channel gives openssl its end of input; a command that reads standard input to
    // the end would otherwise wait until the time limit.
    process.closeWriteChannel();
  }
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    throw std::runtime_error("openssl " + arguments.join(' ').toStdString() +
                             " failed: " + process.readAllStandardError().toStdString());
  return process.readAllStandardOutput();
}

const TestCertificates& TestCertificates::instance() {
  // Built by the first caller, while other threads wait. If the constructor throws, the object
  // does not count as made and the next call tries again.
  static const TestCertificates certificates;
  return certificates;
}

TestCertificates::TestCertificates() {
  if (!dir_.isValid()) throw std::runtime_error("no temporary folder for the certificates");
  authorityNamed("ca", "Velarin Test CA");
  authorityNamed("other-ca", "Unknown Test CA");
  serverCertificate("server", "ca", "IP:127.0.0.1,DNS:localhost", 30);
  serverCertificate("other-host", "ca", "DNS:altro.example", 30);
  // A negative number of days puts the end of validity one day in the past, so the certificate is
  // born expired.
  serverCertificate("expired", "ca", "IP:127.0.0.1,DNS:localhost", -1);
  serverCertificate("untrusted", "other-ca", "IP:127.0.0.1,DNS:localhost", 30);
  signingCertificate("provider", "ca");
  signingCertificate("untrusted-provider", "other-ca");
  rsaKeyPair("service-account");
  rsaKeyPair("other-service-account");
  // The server's processes run as other users: they must be able to read the files.
  QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                         QFile::ExeGroup);
}

// Builds the two paths without looking at the disk: a name that the constructor did not make gives
// paths to files that do not exist.
TestCertificates::Pair TestCertificates::pair(const char* name) const {
  const QString base = QString::fromLatin1(name);
  return {dir_.filePath(base + ".pem"), dir_.filePath(base + ".key")};
}

// With -x509, req writes a self-signed certificate instead of a request. CA:TRUE and keyCertSign
// are what let it sign the others.
void TestCertificates::authorityNamed(const char* name, const char* commonName) const {
  const QString base = QString::fromLatin1(name);
  runOpenssl(QStringList{"req", "-x509"} + kNewKey +
                 QStringList{"-keyout", base + ".key", "-out", base + ".pem", "-days", "30",
                             "-subj", QStringLiteral("/CN=") + commonName, "-addext",
                             "basicConstraints=critical,CA:TRUE", "-addext",
                             "keyUsage=critical,keyCertSign,cRLSign"},
             dir_.path());
}

void TestCertificates::serverCertificate(const char* name, const char* authority, const char* names,
                                         int days) const {
  issue(name, authority,
        QByteArray("subjectAltName=") + names +
            "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n",
        "/CN=server", days);
  // Dovecot's log-in processes read the key as another user.
  QFile::setPermissions(dir_.filePath(QString::fromLatin1(name) + ".key"),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
}

// The private key is made first, since the second command derives the public key from it. Here the
// .pem file holds a bare public key, not a certificate.
void TestCertificates::rsaKeyPair(const char* name) const {
  const QString base = QString::fromLatin1(name);
  runOpenssl(
      {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", base + ".key"},
      dir_.path());
  runOpenssl({"pkey", "-in", base + ".key", "-pubout", "-out", base + ".pem"}, dir_.path());
}

// As providers of certified mail sign their messages: a certificate for signing mail only.
void TestCertificates::signingCertificate(const char* name, const char* authority) const {
  issue(name, authority,
        "subjectAltName=email:posta-certificata@pec.gestore.example\n"
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
        "extendedKeyUsage=emailProtection\n",
        "/O=Gestore PEC di prova/CN=posta-certificata@pec.gestore.example", 30);
}

// Works in three steps: the extensions file, a new key with its request, then the signature by the
// authority. The extensions are given at signing because x509 -req does not take them from the
// request by default.
void TestCertificates::issue(const char* name, const char* authority, const QByteArray& extensions,
                             const char* subject, int days) const {
  const QString base = QString::fromLatin1(name);
  const QString ca = QString::fromLatin1(authority);
  QFile extensionsFile(dir_.filePath(base + ".ext"));
  if (!extensionsFile.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write the certificate extensions");
  extensionsFile.write(extensions);
  extensionsFile.close();
  runOpenssl(QStringList{"req"} + kNewKey +
                 QStringList{"-keyout", base + ".key", "-out", base + ".csr", "-subj",
                             QString::fromLatin1(subject)},
             dir_.path());
  // Certificates of one authority must differ in serial number. The counter is shared by both
  // authorities and is raised before use, so "server" gets 2, "other-host" 3 and "expired" 4.
  static int serial = 1;
  runOpenssl({"x509", "-req", "-in", base + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
              "-set_serial", QString::number(++serial), "-days", QString::number(days), "-out",
              base + ".pem", "-extfile", base + ".ext"},
             dir_.path());
}
