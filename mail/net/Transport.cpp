#include "mail/net/Transport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "mail/MailboxError.h"
#include "platform/Errors.h"

namespace {

// Milliseconds to wait: the read timeout, shortened to what is left before the deadline.
int waitMs(std::chrono::seconds timeout, TransportClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TransportClock::now());
  const auto wait = std::min<std::chrono::milliseconds>(timeout, left);
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

// One non-blocking connect bounded by timeout; returns the socket or -1 with reason set.
int connectOne(const addrinfo* address, std::chrono::seconds timeout, QString& reason) {
  const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address->ai_protocol);
  if (fd < 0) {
    reason = errnoText(errno);
    return -1;
  }
  if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    reason = errnoText(errno);
    ::close(fd);
    return -1;
  }
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(timeout.count() * 1000));
  } while (ready < 0 && errno == EINTR);
  int error = 0;
  socklen_t length = sizeof error;
  if (ready == 0) {
    reason = QStringLiteral("no answer within %1 s").arg(timeout.count());
  } else if (ready < 0) {
    reason = errnoText(errno);
  } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0 || error != 0) {
    reason = errnoText(error != 0 ? error : errno);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

std::unique_ptr<TTransport> TTransport::open(const QString& host, quint16 port,
                                             std::chrono::seconds timeout) {
  const QString where = QStringLiteral("%1:%2").arg(host).arg(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const int resolved = ::getaddrinfo(host.toUtf8().constData(),
                                     QByteArray::number(port).constData(), &hints, &addresses);
  if (resolved != 0) {
    const QString reason =
        resolved == EAI_SYSTEM ? errnoText(errno) : QString::fromLocal8Bit(gai_strerror(resolved));
    throw EMailboxError(
        QStringLiteral("Cannot connect to %1: host not found (%2)").arg(where, reason));
  }
  QString reason;
  int fd = -1;
  for (const addrinfo* address = addresses; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = connectOne(address, timeout, reason);
  }
  ::freeaddrinfo(addresses);
  if (fd < 0) throw EMailboxError(QStringLiteral("Cannot connect to %1: %2").arg(where, reason));
  // Commands sent ahead are small writes in a row: none waits for the answer to the one before.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::unique_ptr<TTransport>(new TTransport(fd, timeout));
}

TTransport::~TTransport() {
  tls_.reset();  // no close_notify: closing sends nothing
  ::close(fd_);
}

void TTransport::waitFor(TTlsSession::Step step, TransportClock::time_point deadline) {
  waitFor(step == TTlsSession::Step::WantWrite ? POLLOUT : POLLIN, deadline);
}

void TTransport::startTls(const TTlsPeer& peer, TransportClock::time_point deadline) {
  auto tls = std::make_unique<TTlsSession>(fd_, peer);
  for (TTlsSession::Step step = tls->handshake(); step != TTlsSession::Step::Done;
       step = tls->handshake())
    waitFor(step, deadline);
  tls_ = std::move(tls);
}

void TTransport::waitFor(short events, TransportClock::time_point deadline) {
  pollfd entry{fd_, events, 0};
  for (;;) {
    const int ms = waitMs(timeout_, deadline);
    const int ready = ms > 0 ? ::poll(&entry, 1, ms) : 0;
    if (ready > 0) return;
    if (ready == 0) {
      // The deadline cut this wait short: a whole read timeout of silence is the other reason.
      if (ms < std::chrono::milliseconds(timeout_).count())
        throw ETransportError(QStringLiteral("deadline passed"),
                              ETransportError::Kind::DeadlinePassed);
      throw ETransportError(QStringLiteral("no answer within %1 s").arg(timeout_.count()));
    }
    if (errno != EINTR) throw ETransportError(errnoText(errno));
  }
}

// Linux delays the acknowledgement of what it received, hoping to send it with data; a server
// that writes an answer in pieces and waits for that acknowledgement before the next piece
// (Nagle's algorithm, as Courier-IMAP does) then waits 40 ms per answer. The kernel turns quick
// acknowledgement off again by itself: it is asked for after every read.
void TTransport::acknowledgeAtOnce() {
#ifdef TCP_QUICKACK
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

qsizetype TTransport::readSome(char* buffer, qsizetype size, TransportClock::time_point deadline) {
  if (tls_) {
    // OpenSSL may hold bytes already: ask it first, wait only for what it says it needs.
    for (;;) {
      TTlsSession::Step step;
      const qsizetype got = tls_->read(buffer, size, step);
      acknowledgeAtOnce();
      if (got > 0) return got;
      waitFor(step, deadline);
    }
  }
  for (;;) {
    waitFor(POLLIN, deadline);
    const ssize_t got = ::recv(fd_, buffer, static_cast<size_t>(size), 0);
    acknowledgeAtOnce();
    if (got > 0) return got;
    if (got == 0) throw ETransportError(QStringLiteral("the server closed the connection"));
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
      throw ETransportError(errnoText(errno));
  }
}

void TTransport::writeAll(QByteArrayView data, TransportClock::time_point deadline) {
  const char* next = data.data();
  qsizetype left = data.size();
  while (left > 0 && tls_) {
    TTlsSession::Step step;
    const qsizetype sent = tls_->write(next, left, step);
    next += sent;
    left -= sent;
    if (step != TTlsSession::Step::Done) waitFor(step, deadline);
  }
  while (left > 0) {
    waitFor(POLLOUT, deadline);
    const ssize_t sent = ::send(fd_, next, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (sent > 0) {
      next += sent;
      left -= sent;
    } else if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      throw ETransportError(errnoText(errno));
    }
  }
}
