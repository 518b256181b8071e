/*
 * Runs the client side of TLS over a connected socket descriptor, one step at a time. The
 * constructor prepares the context, the trusted certificates and the host check without any
 * traffic; handshake() must then reach Done before read() and write() carry data. These three
 * share one path: an incomplete call goes to pending(), which returns the direction to wait for or
 * hands over to fail(), which throws. They clear OpenSSL's error queue and errno first, because
 * both are per-thread state that the diagnosis reads afterwards.
 */
#include "mail/net/TlsSession.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace {

bool isIpAddress(const QByteArray& host) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of an IPv4 one; only the
  // success of the parse matters.
  unsigned char address[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.constData(), address) == 1 ||
         ::inet_pton(AF_INET6, host.constData(), address) == 1;
}

// OpenSSL's queued errors, most recent last, as one text; the queue is emptied.
QString openSslErrors() {
  QString text;
  for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(error, buffer, sizeof buffer);
    // Null when OpenSSL has no text for the code; the formatted code in buffer then stands in.
    const char* reason = ERR_reason_error_string(error);
    if (!text.isEmpty()) text += QStringLiteral("; ");
    text += QString::fromLatin1(reason != nullptr ? reason : buffer);
  }
  return text;
}

// Why the server's certificate was refused, in plain words.
QString certificateProblem(long result, const QString& host) {
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return QStringLiteral("the server's certificate is not issued by a trusted authority");
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return QStringLiteral("the server's certificate has expired");
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return QStringLiteral("the server's certificate is not valid yet");
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return QStringLiteral("the server's certificate is for another host, not %1").arg(host);
    case X509_V_ERR_CERT_REVOKED:
      return QStringLiteral("the server's certificate has been revoked");
    default:
      return QStringLiteral("the server's certificate was refused (%1)")
          .arg(QString::fromLatin1(X509_verify_cert_error_string(result)));
  }
}

}  // namespace

void TTlsSession::CtxFree::operator()(ssl_ctx_st* ctx) const {
  SSL_CTX_free(ctx);
}

// SSL_set_fd does not pass ownership of the socket, so the descriptor stays open after this. No
// closing alert is sent either.
void TTlsSession::SslFree::operator()(ssl_st* ssl) const {
  SSL_free(ssl);
}

TTlsSession::TTlsSession(int fd, const TTlsPeer& peer) : host_(peer.host) {
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  if (!ctx_) throw ETlsError(QStringLiteral("TLS cannot be set up: %1").arg(openSslErrors()));
  SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION);
  // Without SSL_VERIFY_PEER a client handshake would succeed even with a refused certificate.
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx_.get());
  // The file's certificates are added to the system's default ones, not put in their place.
  if (!peer.trustedCertificatesFile.isEmpty()) {
    const QByteArray file = QFile::encodeName(peer.trustedCertificatesFile);
    if (SSL_CTX_load_verify_locations(ctx_.get(), file.constData(), nullptr) != 1)
      throw ETlsError(QStringLiteral("the certificates file %1 cannot be read (%2)")
                          .arg(peer.trustedCertificatesFile, openSslErrors()));
  }
  ssl_.reset(SSL_new(ctx_.get()));
  if (!ssl_ || SSL_set_fd(ssl_.get(), fd) != 1)
    throw ETlsError(QStringLiteral("TLS cannot be set up: %1").arg(openSslErrors()));
  const QByteArray host = peer.host.trimmed().toUtf8();
  X509_VERIFY_PARAM* check = SSL_get0_param(ssl_.get());
  // A wildcard must fill a whole label: *.example.com still matches, mail*.example.com does not.
  X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (isIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(check, host.constData());
  } else {
    X509_VERIFY_PARAM_set1_host(check, host.constData(), 0);
    SSL_set_tlsext_host_name(ssl_.get(), host.constData());  // SNI: names only, never addresses
  }
}

TTlsSession::~TTlsSession() = default;

void TTlsSession::fail(int result, const char* during) {
  // Order matters: SSL_get_error looks at the error queue, which openSslErrors() empties, and
  // errno must be saved before later calls can change it.
  const int error = SSL_get_error(ssl_.get(), result);
  const int systemError = errno;
  const long verified = SSL_get_verify_result(ssl_.get());
  const QString queued = openSslErrors();
  const bool handshaking = std::strcmp(during, "handshake") == 0;
  if (handshaking && verified != X509_V_OK)
    throw ETlsError(certificateProblem(verified, host_), ETlsError::Kind::Certificate);
  // A close shows in three ways: the peer's closing alert, an end of file with errno still 0, or
  // OpenSSL 3's queued "unexpected eof" error.
  const bool closed = error == SSL_ERROR_ZERO_RETURN ||
                      (error == SSL_ERROR_SYSCALL && queued.isEmpty() && systemError == 0) ||
                      queued.contains(QLatin1String("unexpected eof"));
  if (handshaking) {
    if (closed)
      throw ETlsError(QStringLiteral("the server closed the connection during the TLS handshake"));
    if (error == SSL_ERROR_SYSCALL && queued.isEmpty())
      throw ETransportError(QString::fromLocal8Bit(std::strerror(systemError)));
    throw ETlsError(QStringLiteral("the TLS handshake failed (%1)").arg(queued));
  }
  // Once the connection is secure, whatever breaks it is a lost connection like any other.
  if (closed) throw ETransportError(QStringLiteral("the server closed the connection"));
  if (error == SSL_ERROR_SYSCALL && queued.isEmpty())
    throw ETransportError(QString::fromLocal8Bit(std::strerror(systemError)));
  throw ETransportError(
      QStringLiteral("the TLS %1 failed (%2)").arg(QLatin1String(during), queued));
}

// What OpenSSL needs before a call that did not complete can go on; other outcomes raise.
TTlsSession::Step TTlsSession::pending(int result, const char* during) {
  const int error = SSL_get_error(ssl_.get(), result);
  if (error == SSL_ERROR_WANT_READ) return Step::WantRead;
  if (error == SSL_ERROR_WANT_WRITE) return Step::WantWrite;
  fail(result, during);
}

TTlsSession::Step TTlsSession::handshake() {
  ERR_clear_error();
  errno = 0;
  const int result = SSL_connect(ssl_.get());
  return result == 1 ? Step::Done : pending(result, "handshake");
}

// A return of 0 with WantRead or WantWrite means no data yet, not the end of the stream, which
// arrives as ETransportError. A read may need WantWrite, so wait for the direction in step.
qsizetype TTlsSession::read(char* buffer, qsizetype size, Step& step) {
  ERR_clear_error();
  errno = 0;
  size_t got = 0;
  const int result = SSL_read_ex(ssl_.get(), buffer, static_cast<size_t>(size), &got);
  step = result == 1 ? Step::Done : pending(result, "read");
  return step == Step::Done ? static_cast<qsizetype>(got) : 0;
}

// Partial writes are not enabled, so Done means all size bytes were taken. After WantRead or
// WantWrite, repeat the call with the same buffer and size, as OpenSSL requires by default.
qsizetype TTlsSession::write(const char* data, qsizetype size, Step& step) {
  ERR_clear_error();
  errno = 0;
  size_t sent = 0;
  const int result = SSL_write_ex(ssl_.get(), data, static_cast<size_t>(size), &sent);
  step = result == 1 ? Step::Done : pending(result, "write");
  return step == Step::Done ? static_cast<qsizetype>(sent) : 0;
}
