/*
 * Carries libetpan's stream calls over a non-blocking TCP socket. The open function resolves the
 * host and connects, and makeStream wraps the transport in a libetpan stream whose driver table
 * sends each call back to the transport through low->data. Reads and writes wait in poll before
 * touching the socket, and record the reason for a failure in lastError_, which the session reads
 * to word its message. Closing the stream closes the socket and then deletes the transport, so the
 * session must not use its pointer afterwards.
 */
#include "mail/Pop3Transport.h"

#include <libetpan/libetpan.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mail/Pop3Session.h"

namespace {

TPop3Transport* transportOf(mailstream_low* low) {
  return static_cast<TPop3Transport*>(low->data);
}

ssize_t lowRead(mailstream_low* low, void* buffer, size_t count) {
  return transportOf(low)->read(buffer, count);
}
ssize_t lowWrite(mailstream_low* low, const void* buffer, size_t count) {
  return transportOf(low)->write(buffer, count);
}
int lowClose(mailstream_low* low) {
  transportOf(low)->close();
  return 0;
}
int lowFd(mailstream_low* low) {
  return transportOf(low)->fd();
}
// The transport's ownership ends here: makeStream put it in low->data, and nothing else deletes it
// once a stream exists.
void lowFree(mailstream_low* low) {
  delete transportOf(low);
  low->data = nullptr;
  std::free(low);  // mailstream_low_new allocated it with malloc
}
struct mailstream_cancel* lowNoCancel(mailstream_low*) {
  return nullptr;
}
int lowNoIdle(mailstream_low*) {
  return -1;
}

// The entries are positional: read, write, close, descriptor, free, cancel, get cancel,
// certificate chain, then the three idle calls.
mailstream_low_driver kDriver = {lowRead,     lowWrite, lowClose,  lowFd,     lowFree,  nullptr,
                                 lowNoCancel, nullptr,  lowNoIdle, lowNoIdle, lowNoIdle};

QString errnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// One non-blocking connect bounded by timeout; returns the socket or -1 with reason set.
int connectOne(const addrinfo* address, std::chrono::seconds timeout, QString& reason) {
  // Without SOCK_NONBLOCK, connect would block for the system's own limit and the poll below could
  // not bound it.
  const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address->ai_protocol);
  if (fd < 0) {
    reason = errnoText(errno);
    return -1;
  }
  if (::connect(fd, address->ai_addr, address->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    // The reason is taken before close, which may overwrite errno.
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
    // Poll also reports a failed connect as ready, so only SO_ERROR tells success (0) from, say,
    // ECONNREFUSED.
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

TPop3Transport* TPop3Transport::open(const QString& host, quint16 port,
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
    throw EPop3Error(
        QStringLiteral("Cannot connect to %1: host not found (%2)").arg(where, reason));
  }
  QString reason;
  int fd = -1;
  // Addresses are tried in the resolver's order until one connects. Each gets the full timeout, so
  // two silent ones at 60 s take 120 s, and reason keeps the last failure.
  for (const addrinfo* address = addresses; address != nullptr && fd < 0;
       address = address->ai_next) {
    fd = connectOne(address, timeout, reason);
  }
  ::freeaddrinfo(addresses);
  if (fd < 0) throw EPop3Error(QStringLiteral("Cannot connect to %1: %2").arg(where, reason));
  return new TPop3Transport(fd, timeout);
}

_mailstream* TPop3Transport::makeStream() {
  mailstream_low* low = mailstream_low_new(this, &kDriver);
  if (low == nullptr) throw EPop3Error(QStringLiteral("Out of memory"));
  mailstream* stream = mailstream_new(low, 8192);
  if (stream == nullptr) {
    low->data = nullptr;  // the caller still owns this transport
    std::free(low);
    throw EPop3Error(QStringLiteral("Out of memory"));
  }
  return stream;
}

// True also comes back for a hang-up or socket error; the recv or send that follows then reports
// it.
bool TPop3Transport::waitFor(short events) {
  pollfd entry{fd_, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout_.count() * 1000));
    if (ready > 0) return true;
    if (ready == 0) {
      lastError_ = QStringLiteral("no answer within %1 s").arg(timeout_.count());
      return false;
    }
    if (errno != EINTR) {
      lastError_ = errnoText(errno);
      return false;
    }
  }
}

ssize_t TPop3Transport::read(void* buffer, size_t count) {
  // A cut-off read leaves lastError_ as it was.
  if (cutOff_ || fd_ < 0) return -1;
  for (;;) {
    if (!waitFor(POLLIN)) return -1;
    const ssize_t got = ::recv(fd_, buffer, count, 0);
    if (got > 0) return got;
    if (got == 0) {
      lastError_ = QStringLiteral("the server closed the connection");
      return -1;
    }
    // EAGAIN can follow a successful poll, so the loop waits again with a fresh timeout.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError_ = errnoText(errno);
      return -1;
    }
  }
}

// May send fewer bytes than count; the result tells the caller how many went out.
ssize_t TPop3Transport::write(const void* buffer, size_t count) {
  if (cutOff_ || fd_ < 0) return -1;
  // A send of nothing returns 0, which the loop below would retry endlessly.
  if (count == 0) return 0;
  for (;;) {
    if (!waitFor(POLLOUT)) return -1;
    const ssize_t sent = ::send(fd_, buffer, count, MSG_NOSIGNAL);
    if (sent > 0) return sent;
    if (sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      lastError_ = errnoText(errno);
      return -1;
    }
  }
}

// Resetting fd_ lets the destructor run after lowClose without closing a descriptor number that
// may have been reused.
void TPop3Transport::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

TPop3Transport::~TPop3Transport() {
  close();
}
