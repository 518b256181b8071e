/*
 * Relays TCP connections between a loopback port of its own and a server's port, on one background
 * thread that serves one connection at a time. run() accepts and relay() copies bytes both ways,
 * dropping a chosen line or breaking the connection when told to. The test thread hands over its
 * wishes through atomics and a mutex, and each connection reads them once at its start. A pipe
 * wakes the thread when the object is destroyed.
 */
#include "tests/support/ManInTheMiddle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <stdexcept>

namespace {

// Guards dropLine_, a QByteArray that the test thread writes while the relay thread may be copying
// it.
std::mutex dropLineMutex;

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send() may take just a part, hence the loop. MSG_NOSIGNAL turns a closed peer into an error
    // return, where SIGPIPE could end the test process.
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Closes with a reset (RST) instead of an orderly end.
void reset(int fd) {
  // Lingering switched on with a time of zero makes close() discard unsent data and send RST.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

ManInTheMiddle::ManInTheMiddle(std::uint16_t targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe(stopPipe_) != 0)
    throw std::runtime_error("the relay cannot listen");
  port_ = ntohs(address.sin_port);
  // Started last, because run() uses the listener and the pipe at once. The socket is already
  // listening, so clients can connect as soon as the constructor returns.
  thread_ = std::thread([this] { run(); });
}

ManInTheMiddle::~ManInTheMiddle() {
  (void)!::write(stopPipe_[1], "x", 1);
  // The byte written above is not read by anyone, so the pipe stays readable: it first breaks the
  // loop in relay(), if one is running, and then ends run(). The descriptors are closed after the
  // join because the thread polls them until then.
  thread_.join();
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

void ManInTheMiddle::dropServerLine(const QByteArray& line) {
  const std::lock_guard<std::mutex> lock(dropLineMutex);
  dropLine_ = line;
  dropping_ = !line.isEmpty();
}

void ManInTheMiddle::resetAfterServerBytes(std::int64_t bytes) {
  resetAfter_ = bytes;
}

void ManInTheMiddle::run() {
  for (;;) {
    pollfd waits[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    if (waits[1].revents != 0) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) relay(client);  // one connection at a time, as a run makes them
  }
}

void ManInTheMiddle::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(targetPort_);
  if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  QByteArray dropLine;
  bool dropping = dropping_;
  if (dropping) {
    const std::lock_guard<std::mutex> lock(dropLineMutex);
    dropLine = dropLine_;
  }
  const std::int64_t resetAfter = resetAfter_;
  std::int64_t fromServer = 0;
  QByteArray partialLine;  // server bytes held until their line is complete (dropping only)
  char buffer[64 * 1024];
  for (;;) {
    pollfd waits[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(waits, 3, -1) < 0) continue;
    if (waits[2].revents != 0) break;
    if (waits[0].revents != 0) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      // With a limit of 1000 the connection survives exactly 1000 server bytes and breaks at the
      // client's first write after 1001. Dropped lines count too, as bytes are counted on arrival.
      // The counter rises before the client can notice the break.
      if (resetAfter > 0 && fromServer > resetAfter) {
        // As a server that goes away: its end first, then a reset once the client has seen it,
        // so that the client's next write meets a broken pipe.
        ++resets_;
        ::shutdown(client, SHUT_WR);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reset(client);
        ::close(server);
        return;
      }
      if (!sendAll(server, buffer, static_cast<std::size_t>(got))) break;
    }
    if (waits[1].revents != 0) {
      const ssize_t got = ::recv(server, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      fromServer += got;
      if (!dropping) {
        if (!sendAll(client, buffer, static_cast<std::size_t>(got))) break;
        continue;
      }
      // A line may arrive in pieces: "+OK\r\nST" sends on "+OK" and holds "ST" until "LS\r\n"
      // completes it for the comparison. Bytes with no line end after them stay held, so dropping
      // suits line-based text.
      partialLine.append(buffer, got);
      QByteArray out;
      for (qsizetype end = partialLine.indexOf("\r\n"); end >= 0;
           end = partialLine.indexOf("\r\n")) {
        const QByteArray line = partialLine.left(end);
        if (line != dropLine) out += line + "\r\n";
        partialLine.remove(0, end + 2);
      }
      if (!out.isEmpty() && !sendAll(client, out.constData(), static_cast<std::size_t>(out.size())))
        break;
    }
  }
  ::close(server);
  ::close(client);
}
