#pragma once
// A relay on loopback to a TCP server that carries any number of connections at once (a
// program's database attachments) and can be cut as a network that goes down: every connection
// it carries is reset at both ends, so the client's pending call fails at once while the server
// finds its peer gone, and every later connection is reset as soon as it is accepted, until it
// is restored. It can also hold back what the server sends, so that an answer the server gave
// never reaches the client before the cut. Otherwise it passes every byte as it is.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class CuttableRelay {
 public:
  explicit CuttableRelay(std::uint16_t targetPort);
  ~CuttableRelay();
  CuttableRelay(const CuttableRelay&) = delete;
  CuttableRelay& operator=(const CuttableRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // From now on, what the server sends is dropped: the client keeps waiting for answers that
  // left the server.
  void holdServerBytes() { holding_ = true; }
  // Cuts the link; returns once every connection carried so far is reset.
  void cut();
  // Carries new connections again, and what the server sends.
  void restore();

 private:
  struct Connection {
    int client;
    int server;
  };
  void run();
  void accept();
  // Passes what `from` has to `to` (nowhere when `to` is -1); false when either end is gone.
  static bool pass(int from, int to);
  void resetAll();

  int listener_ = -1;
  int commandPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::uint16_t targetPort_;
  std::vector<Connection> connections_;  // the relay thread's own
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cut_ = false;
  std::atomic<bool> holding_{false};
  std::thread thread_;
};
