#pragma once
// A TCP relay on loopback that puts a fixed delay on the data in each direction: every chunk
// read from one side is written to the other side only when the delay has passed since it
// arrived, so a request and its answer take twice the delay more than they would directly, on
// every exchange of a connection and not only when it opens. The end of a side's data (its
// half-close) travels with the same delay. It stands in for a mail server that is far away.
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

class LatencyRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // Listens on 127.0.0.1:listenPort (0: a free port) and relays to targetHost:targetPort.
  LatencyRelay(std::uint16_t listenPort, std::string targetHost, std::uint16_t targetPort,
               std::chrono::milliseconds delay);
  ~LatencyRelay();
  LatencyRelay(const LatencyRelay&) = delete;
  LatencyRelay& operator=(const LatencyRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Relays until stopRequested becomes true (checked at least every 100 ms).
  void run(const volatile bool& stopRequested);

 private:
  // Bytes read from one side at one moment, due on the other side at due; no bytes: the end.
  struct Chunk {
    Clock::time_point due;
    std::vector<char> bytes;
    bool end = false;
  };
  // One direction of a connection: what was read from `from` and is still to go to `to`.
  struct Direction {
    int from = -1;
    int to = -1;
    std::deque<Chunk> pending;
    std::size_t queuedBytes = 0;
    std::size_t written = 0;  // of the front chunk
    bool readDone = false;    // `from` has ended its data
    bool writeDone = false;   // the end has been passed on to `to`
  };
  struct Connection {
    int client = -1;
    int server = -1;
    Direction up;    // client -> server
    Direction down;  // server -> client
    bool broken = false;
  };

  void accept();
  void read(Direction& direction, Connection& connection);
  void write(Direction& direction, Connection& connection);
  static bool finished(const Connection& connection);
  static void close(Connection& connection);

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string targetHost_;
  std::uint16_t targetPort_;
  std::chrono::milliseconds delay_;
  std::list<Connection> connections_;
};
