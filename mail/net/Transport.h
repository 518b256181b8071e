#pragma once
// The TCP connection to the mail server, under either protocol's code. It owns the socket and
// bounds every wait twice: no single read or write waits longer than the read timeout, and none
// goes past the deadline of the command it serves, so a server that trickles bytes cannot hold
// a run longer than that command's deadline. Nothing is ever sent but what the protocol code
// asks for: closing the transport sends nothing (no QUIT). Made secure (TLS) it keeps those
// bounds, during the handshake and after it.
#include <QByteArrayView>
#include <QString>
#include <chrono>
#include <memory>

#include "mail/net/TlsSession.h"
#include "mail/net/TransportError.h"

using TransportClock = std::chrono::steady_clock;

class TTransport {
 public:
  // Connects to host:port within timeout; raises EMailboxError ("Cannot connect to ...").
  static std::unique_ptr<TTransport> open(const QString& host, quint16 port,
                                          std::chrono::seconds timeout);
  ~TTransport();
  TTransport(const TTransport&) = delete;
  TTransport& operator=(const TTransport&) = delete;

  std::chrono::seconds readTimeout() const { return timeout_; }

  // Reads what has arrived, at least one byte, into buffer; raises ETransportError when the
  // connection fails, the read timeout passes without a byte, or the deadline passes.
  qsizetype readSome(char* buffer, qsizetype size, TransportClock::time_point deadline);
  // Sends every byte, bounded the same way.
  void writeAll(QByteArrayView data, TransportClock::time_point deadline);
  // Makes the connection secure: from here on every byte goes through TLS. Raises ETlsError
  // with the reason in plain words, or ETransportError when the connection fails.
  void startTls(const TTlsPeer& peer, TransportClock::time_point deadline);
  bool encrypted() const { return tls_ != nullptr; }

 private:
  TTransport(int fd, std::chrono::seconds timeout) : fd_(fd), timeout_(timeout) {}
  void acknowledgeAtOnce();
  void waitFor(short events, TransportClock::time_point deadline);
  void waitFor(TTlsSession::Step step, TransportClock::time_point deadline);

  int fd_;
  std::chrono::seconds timeout_;
  std::unique_ptr<TTlsSession> tls_;
};
