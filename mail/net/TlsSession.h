#pragma once
// TLS over the connection's socket (OpenSSL): TLS 1.2 or newer, the server's certificate chain
// verified against the system's store and an optional PEM file of further trusted certificates,
// and its name checked against the host as the settings write it (a name, or an IP address;
// the name also travels as SNI). OpenSSL works on the transport's own non-blocking socket, so
// the transport's read timeout and command deadlines bound the handshake and every read and
// write after it, exactly as on a plain connection.
#include <QByteArray>
#include <QString>
#include <memory>

#include "mail/net/TransportError.h"

struct ssl_st;
struct ssl_ctx_st;

// What TLS needs to know of the server it talks to.
struct TTlsPeer {
  QString host;                     // as the settings write it
  QString trustedCertificatesFile;  // PEM, besides the system's store; empty: none
};

class TTlsSession {
 public:
  // What a single step of OpenSSL needs before it can go on.
  enum class Step { Done, WantRead, WantWrite };

  // Prepares TLS on the socket; raises ETlsError when the certificates file cannot be read.
  TTlsSession(int fd, const TTlsPeer& peer);
  ~TTlsSession();
  TTlsSession(const TTlsSession&) = delete;
  TTlsSession& operator=(const TTlsSession&) = delete;

  // One step of the handshake; raises ETlsError with the reason in plain words.
  Step handshake();
  // One step of a read: bytes (> 0), or 0 with what is needed before the next try. The server
  // closing or breaking the connection, or TLS failing on it, raises ETransportError: after the
  // handshake every failure is a lost connection.
  qsizetype read(char* buffer, qsizetype size, Step& step);
  qsizetype write(const char* data, qsizetype size, Step& step);

 private:
  Step pending(int result, const char* during);
  [[noreturn]] void fail(int result, const char* during);

  struct CtxFree {
    void operator()(ssl_ctx_st* ctx) const;
  };
  struct SslFree {
    void operator()(ssl_st* ssl) const;
  };
  QString host_;
  std::unique_ptr<ssl_ctx_st, CtxFree> ctx_;
  std::unique_ptr<ssl_st, SslFree> ssl_;
};
