// What the relay counts of the clients' sends: the benchmark's round trips per message rest on
// it. Each case is a conversation through the relay between a client and a server of the test's
// own; what it checks is the count, not the time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "bench/relay/LatencyRelay.h"

namespace {

using namespace std::chrono_literals;

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error("socket");
  }
  ~Socket() { ::close(fd_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  std::string receive(std::size_t size) const {
    std::string bytes;
    char buffer[64];
    while (bytes.size() < size) {
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - bytes.size()), 0);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// A server on a free loopback port, the relay in front of it running on a thread of its own.
class RelayUnderTest {
 public:
  explicit RelayUnderTest(std::chrono::microseconds delay)
      : listener_(::socket(AF_INET, SOCK_STREAM, 0)),
        relay_(0, "127.0.0.1", listen(), delay),
        thread_([this] { relay_.run(stop_); }) {}
  ~RelayUnderTest() { finish(); }

  // A client connected through the relay, and the server's end of the same connection.
  std::pair<std::unique_ptr<Socket>, std::unique_ptr<Socket>> connect() {
    auto client = std::make_unique<Socket>(::socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in address = loopback(relay_.port());
    if (::connect(client->fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect");
    auto server = std::make_unique<Socket>(::accept(listener_.fd(), nullptr, nullptr));
    return {std::move(client), std::move(server)};
  }
  LatencyRelay::Counts finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return relay_.counts();
  }

 private:
  std::uint16_t listen() {
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.fd(), 4) != 0 ||
        ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("listen");
    return ntohs(address.sin_port);
  }

  Socket listener_;
  LatencyRelay relay_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// A conversation, its steps apart by spaces: "C>x" the client sends x, "S>x" the server sends
// x, "S<x" the server receives x, "C<x" the client receives x; "..." a pause of 50 ms, for the
// relay to have read what was sent before it.
void play(const Socket& client, const Socket& server, const std::string& conversation) {
  std::istringstream steps(conversation);
  for (std::string step; steps >> step;) {
    if (step == "...") {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    const Socket& side = step[0] == 'C' ? client : server;
    const std::string bytes = step.substr(2);
    if (step[1] == '>')
      side.send(bytes);
    else
      EXPECT_EQ(side.receive(bytes.size()), bytes) << step;
  }
}

struct Conversation {
  const char* name;
  std::chrono::microseconds delay;
  const char* steps;
  std::uint64_t turns;
  std::uint64_t minChunks, maxChunks;  // sends close together may be read as one chunk
};

TEST(LatencyRelayTest, CountsAClientsTurnsAndChunks) {
  const Conversation conversations[] = {
      {"a request after each answer", 2500us, "C>A S<A S>a C<a C>B S<B S>b C<b C>C S<C", 3, 3, 3},
      {"requests sent without waiting for their answers", 2500us, "C>A C>B S<AB S>ab C<ab C>C S<C",
       2, 2, 3},
      // The answer has left the server but is still in the relay when the client sends again:
      // the client has not seen it, so its send is no new turn.
      {"a send while the answer is on its way", 500ms, "C>A S<A S>a ... C>B S<B C<a", 1, 2, 2},
      {"answers of several chunks", 2500us, "C>A S<A S>a C<a S>b C<b S>c C<c C>B S<B", 2, 2, 2},
  };
  for (const Conversation& conversation : conversations) {
    SCOPED_TRACE(conversation.name);
    RelayUnderTest relay(conversation.delay);
    auto [client, server] = relay.connect();
    play(*client, *server, conversation.steps);
    const LatencyRelay::Counts counts = relay.finish();
    EXPECT_EQ(counts.clientTurns, conversation.turns);
    EXPECT_GE(counts.clientChunks, conversation.minChunks);
    EXPECT_LE(counts.clientChunks, conversation.maxChunks);
  }
}

TEST(LatencyRelayTest, AddsUpTheConnections) {
  RelayUnderTest relay(2500us);
  auto [firstClient, firstServer] = relay.connect();
  auto [secondClient, secondServer] = relay.connect();
  play(*firstClient, *firstServer, "C>A S<A S>a C<a C>B S<B");
  play(*secondClient, *secondServer, "C>X S<X");
  const LatencyRelay::Counts counts = relay.finish();
  EXPECT_EQ(counts.connections, 2u);
  EXPECT_EQ(counts.open, 2u);
  EXPECT_EQ(counts.clientTurns, 3u);
  EXPECT_EQ(counts.clientChunks, 3u);
  EXPECT_EQ(counts.serverChunks, 1u);
}

}  // namespace
