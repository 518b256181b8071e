/*
 * Accepts clients on a loopback port, opens a server connection for each, and moves their bytes
 * through two timed queues per connection, all on the thread that calls run. Each round builds the
 * poll set from the state of the queues, reads what has arrived, writes what is due and then drops
 * the connections that are finished. read stamps a chunk with its due time and queues it; write
 * takes chunks from the front. The object holds no lock, so counts belongs after run has returned,
 * or on the same thread.
 */
#include "bench/relay/LatencyRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// Reading stops while this much waits to go the other way, so a fast sender cannot make the
// relay hold a whole mailbox.
constexpr std::size_t kMaxQueued = 4 << 20;
// The queue limit is tested before a read, so a queue one byte short of it can still grow by this
// much.
constexpr std::size_t kReadSize = 64 << 10;

// Reads errno, so it must be called straight after the call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// One thread serves all the connections: a recv or send that blocked on one of them would hold up
// the chunks due on the others.
void nonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  // Without this the kernel may hold back a small chunk until earlier data is acknowledged, which
  // would add to the configured delay.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Tries the resolved addresses in turn and returns the first socket that connects, or -1 if none
// does; only a failed lookup throws. The socket is still blocking, so connect gives a final
// result. The caller owns it.
int connectTo(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    throw std::runtime_error("cannot resolve " + host);
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

}  // namespace

LatencyRelay::LatencyRelay(std::uint16_t listenPort, std::string targetHost,
                           std::uint16_t targetPort, std::chrono::microseconds delay)
    : targetHost_(std::move(targetHost)), targetPort_(targetPort), delay_(delay) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) fail("socket");
  // Lets a new run bind the port while old connections on it are still in TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listenPort);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
  if (::listen(listener_, 16) != 0) fail("listen");
  // With listenPort 0 the system picks the port at bind, so the real number is read back for
  // port().
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
}

LatencyRelay::~LatencyRelay() {
  for (Connection& connection : connections_) close(connection);
  if (listener_ >= 0) ::close(listener_);
}

void LatencyRelay::run(const std::atomic<bool>& wake) {
  while (!wake) {
    const Clock::time_point now = Clock::now();
    Clock::duration wait = std::chrono::milliseconds(100);
    // Entry 0 is the listener; connection k of the list, from 0, has its client at 1 + 2k and its
    // server at 2 + 2k. The reading loop below relies on this order.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (Connection& c : connections_) {
      short clientEvents = 0, serverEvents = 0;
      for (Direction* d : {&c.up, &c.down}) {
        // Each socket is the source of one direction and the destination of the other, so its
        // events combine a read for one with a write for the other.
        short& fromEvents = d == &c.up ? clientEvents : serverEvents;
        short& toEvents = d == &c.up ? serverEvents : clientEvents;
        if (!d->readDone && d->queuedBytes < kMaxQueued) fromEvents |= POLLIN;
        if (d->pending.empty()) continue;
        // Writability is asked for only when the front chunk is due; asked earlier, an idle socket
        // would end the wait at once, again and again. The front is enough to look at, because the
        // delay is fixed and chunks queue in order of arrival.
        if (d->pending.front().due <= now)
          toEvents |= POLLOUT;
        else
          wait = std::min(wait, d->pending.front().due - now);
      }
      fds.push_back({c.client, clientEvents, 0});
      fds.push_back({c.server, serverEvents, 0});
    }
    // A delay of a few milliseconds is kept to the microsecond, not rounded to poll's
    // millisecond: at 2.5 ms each way a rounding would add a fifth to every round trip.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000),
                           static_cast<long>(ns % 1000000000)};
    if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) fail("poll");
    // New connections go to the end of the list, so the ones already polled still match their
    // entries.
    if (fds[0].revents & POLLIN) accept();

    std::size_t at = 1;
    for (Connection& c : connections_) {
      if (at + 1 >= fds.size()) break;  // accepted in this round: nothing polled yet
      const short clientReady = fds[at++].revents, serverReady = fds[at++].revents;
      // poll reports hang-up and error without being asked; recv then tells whether it is an end
      // or a failure.
      constexpr short kReadable = POLLIN | POLLHUP | POLLERR;
      if (clientReady & kReadable) read(c.up, c);
      if (serverReady & kReadable) read(c.down, c);
      // Called whatever poll reported: write checks the due time itself, and a full socket just
      // makes it return.
      write(c.up, c);
      write(c.down, c);
    }
    // Erased only after the loop above, which needs list and poll entries in step.
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (finished(*it)) {
        close(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void LatencyRelay::accept() {
  const int client = ::accept(listener_, nullptr, nullptr);
  if (client < 0) return;
  // The server side is opened first: if it cannot be reached, the client is closed and not
  // counted.
  const int server = connectTo(targetHost_, targetPort_);
  if (server < 0) {
    ::close(client);
    return;
  }
  nonBlocking(client);
  nonBlocking(server);
  ++counts_.connections;
  Connection& c = connections_.emplace_back();
  c.client = client;
  c.server = server;
  c.up.from = client, c.up.to = server;
  c.down.from = server, c.down.to = client;
}

void LatencyRelay::read(Direction& d, Connection& c) {
  if (d.readDone || c.broken) return;
  std::vector<char> buffer(kReadSize);
  const ssize_t n = ::recv(d.from, buffer.data(), buffer.size(), 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
    return;
  }
  // The end of the data is queued as a chunk too, so it cannot overtake bytes read before it.
  Chunk chunk{Clock::now() + delay_, {}, n == 0};
  if (n == 0) {
    // A socket at its end stays readable, so polling it further for input would keep waking the
    // loop.
    d.readDone = true;
  } else {
    buffer.resize(static_cast<std::size_t>(n));
    if (&d == &c.up) {
      ++counts_.clientChunks;
      // A client sends A, gets its answer, then sends B and C, read separately: A and B are turns,
      // C is not, as no answer came in between. That makes three chunks and two turns.
      if (c.answered) ++counts_.clientTurns;
      c.answered = false;
    }
    chunk.bytes = std::move(buffer);
    d.queuedBytes += chunk.bytes.size();
  }
  d.pending.push_back(std::move(chunk));
}

void LatencyRelay::write(Direction& d, Connection& c) {
  const Clock::time_point now = Clock::now();
  while (!c.broken && !d.pending.empty() && d.pending.front().due <= now) {
    Chunk& chunk = d.pending.front();
    // Only the sending half is shut, so the other direction can still deliver its answer.
    if (chunk.end) {
      ::shutdown(d.to, SHUT_WR);
      d.writeDone = true;
      d.pending.pop_front();
      continue;
    }
    const ssize_t n =
        ::send(d.to, chunk.bytes.data() + d.written, chunk.bytes.size() - d.written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) c.broken = true;
      return;
    }
    // A send may take part of a chunk: if 40000 of 65536 bytes go out, the chunk stays in front
    // and the next call sends the other 25536.
    d.written += static_cast<std::size_t>(n);
    // Set by the first bytes of an answer, not by its completion.
    if (&d == &c.down) c.answered = true;
    if (d.written < chunk.bytes.size()) return;
    // Measured from the time this call began: a chunk due at 10.00 ms and handled by a call begun
    // at 10.08 adds 80 microseconds.
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(now - chunk.due);
    (&d == &c.up ? counts_.clientLateness : counts_.serverLateness) += late;
    if (&d == &c.down) ++counts_.serverChunks;
    // chunk refers to the front of the queue, so its size must be taken before the pop.
    d.queuedBytes -= chunk.bytes.size();
    d.written = 0;
    d.pending.pop_front();
  }
}

LatencyRelay::Counts LatencyRelay::counts() const {
  Counts counts = counts_;
  // Taken from the list at each call; the open field in counts_ itself is not kept up.
  counts.open = connections_.size();
  return counts;
}

// Both ends must have been passed on, so a client that has stopped sending still gets its answer.
// A broken connection is dropped with whatever is still queued.
bool LatencyRelay::finished(const Connection& c) {
  return c.broken || (c.up.writeDone && c.down.writeDone);
}

void LatencyRelay::close(Connection& c) {
  if (c.client >= 0) ::close(c.client);
  if (c.server >= 0) ::close(c.server);
  // The directions keep their copies of the old descriptors, so a closed connection must not be
  // read or written again.
  c.client = c.server = -1;
}
