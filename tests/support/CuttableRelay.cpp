/*
 * Passes TCP data between a loopback port and a target port, and can break the link on demand. One
 * background thread polls the sockets and owns the list of connections; the destructor touches
 * that list only after joining it. The other threads reach it through a pipe, where one byte asks
 * for a cut or a stop. cut_ is guarded by the mutex, and the condition variable tells cut() when
 * the resets are done.
 */
#include "tests/support/CuttableRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

constexpr char kCut = 'c';
constexpr char kStop = 's';

// Takes the port in host byte order; port 0 lets the system choose a free one.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Closes with a reset (RST) instead of an orderly end, as a link that went down: the peer's
// next read or write fails instead of seeing an end of stream it could take for a goodbye.
void reset(int fd) {
  // Lingering switched on with a time of zero makes close() drop unsent data and send the reset.
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

}  // namespace

CuttableRelay::CuttableRelay(std::uint16_t targetPort) : targetPort_(targetPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // The steps run in order and stop at the first failure. getsockname() overwrites address with
  // the port the system chose, and pipe2() comes last, so after a failure only the listener may
  // need closing.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(commandPipe_, O_CLOEXEC) != 0) {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("the relay cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Started last, because run() uses the descriptors set up above.
  thread_ = std::thread([this] { run(); });
}

CuttableRelay::~CuttableRelay() {
  (void)!::write(commandPipe_[1], &kStop, 1);
  // The descriptors are closed after the join, since the thread may still be polling them until
  // then.
  thread_.join();
  for (const Connection& connection : connections_) {
    ::close(connection.client);
    ::close(connection.server);
  }
  ::close(listener_);
  ::close(commandPipe_[0]);
  ::close(commandPipe_[1]);
}

void CuttableRelay::cut() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (cut_) return;
  (void)!::write(commandPipe_[1], &kCut, 1);
  // Waiting releases the mutex, which resetAll() needs in order to set cut_. When this returns,
  // the old connections have been reset.
  changed_.wait(lock, [this] { return cut_; });
}

void CuttableRelay::restore() {
  // Affects new connections only; those that were cut stay closed.
  const std::lock_guard<std::mutex> lock(mutex_);
  cut_ = false;
  holding_ = false;
}

void CuttableRelay::run() {
  for (;;) {
    std::vector<pollfd> waits = {{commandPipe_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const Connection& connection : connections_) {
      waits.push_back({connection.client, POLLIN, 0});
      waits.push_back({connection.server, POLLIN, 0});
    }
    // An interrupted poll is simply tried again.
    if (::poll(waits.data(), waits.size(), -1) < 0) continue;
    if (waits[0].revents != 0) {
      char command = kStop;
      if (::read(commandPipe_[0], &command, 1) != 1 || command == kStop) return;
      resetAll();
      // The connections polled in this round are closed now, so their results must not be used.
      continue;
    }
    if (waits[1].revents != 0) accept();
    // Back to front, so that ending one leaves the indexes of those before it valid.
    for (std::size_t i = connections_.size(); i-- > 0;) {
      const Connection connection = connections_[i];
      const bool fromClient = waits[2 + 2 * i].revents != 0;
      const bool fromServer = waits[3 + 2 * i].revents != 0;
      // While holding_ is set, the server's bytes are read and dropped, and the client sees
      // silence on an open connection. An end or error on either side closes both.
      if ((fromClient && !pass(connection.client, connection.server)) ||
          (fromServer && !pass(connection.server, holding_ ? -1 : connection.client))) {
        ::close(connection.client);
        ::close(connection.server);
        connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void CuttableRelay::accept() {
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  bool down = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    down = cut_;
  }
  // A relay that is cut takes the same way out as a failed connect: the client is accepted and
  // then reset.
  const int server = down ? -1 : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(targetPort_);
  if (server < 0 ||
      ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (server >= 0) ::close(server);
    reset(client);
    return;
  }
  connections_.push_back({client, server});
}

bool CuttableRelay::pass(int from, int to) {
  char buffer[64 * 1024];
  const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  if (to < 0) return true;
  // send() may take only part of the data: if 600 of 1000 bytes go out, the next call sends the
  // remaining 400. MSG_NOSIGNAL turns a closed peer into an error result instead of a SIGPIPE that
  // would end the process.
  for (ssize_t done = 0; done < got;) {
    const ssize_t sent =
        ::send(to, buffer + done, static_cast<std::size_t>(got - done), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += sent;
  }
  return true;
}

void CuttableRelay::resetAll() {
  for (const Connection& connection : connections_) {
    reset(connection.client);
    reset(connection.server);
  }
  connections_.clear();
  // Locked only after the resets, so cut_ becomes true, and cut() returns, when no old connection
  // is left.
  const std::lock_guard<std::mutex> lock(mutex_);
  cut_ = true;
  changed_.notify_all();
}
