#pragma once
// A TCP relay on loopback that puts a fixed delay on the data in each direction: every chunk
// read from one side is written to the other side only when the delay has passed since it
// arrived, so a request and its answer take twice the delay more than they would directly, on
// every exchange of a connection and not only when it opens. The end of a side's data (its
// half-close) travels with the same delay. It stands in for a server that is far away: a
// mailbox, or a database server whose every round trip costs a few milliseconds.
//
// It also counts what the clients send, so that a benchmark can tell how many round trips a
// piece of work needs: a turn is a client's send that comes after the server's data of its
// connection has reached it (a new request after an answer; a connection's first send is one
// too), and every chunk read from a client is counted besides, so requests sent without
// waiting for an answer show as chunks but not as turns. How late the chunks were passed on is
// summed too: the relay wakes up a little after a chunk is due, so the round trip it adds is
// the delay plus that, which a benchmark dividing by the round trip needs to know.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

class LatencyRelay {
 public:
  using Clock = std::chrono::steady_clock;

  struct Counts {
    std::uint64_t connections = 0;   // accepted since the start
    std::uint64_t open = 0;          // still relayed
    std::uint64_t clientChunks = 0;  // reads of client data
    std::uint64_t clientTurns = 0;   // client data after an answer (see above)
    std::uint64_t serverChunks = 0;  // reads of server data
    // Summed over the chunks passed on: the time past their due when they were.
    std::chrono::microseconds clientLateness{0}, serverLateness{0};
  };

  // Listens on 127.0.0.1:listenPort (0: a free port) and relays to targetHost:targetPort.
  LatencyRelay(std::uint16_t listenPort, std::string targetHost, std::uint16_t targetPort,
               std::chrono::microseconds delay);
  ~LatencyRelay();
  LatencyRelay(const LatencyRelay&) = delete;
  LatencyRelay& operator=(const LatencyRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // Relays until `wake` becomes true (checked at least every 100 ms, and at once when a signal
  // interrupts the wait); a later call goes on with the same connections. A signal handler may
  // set it: std::atomic<bool> is lock-free here.
  void run(const std::atomic<bool>& wake);
  Counts counts() const;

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
    // Server data has reached the client since its last send: its next send is a new turn.
    bool answered = true;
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
  std::chrono::microseconds delay_;
  std::list<Connection> connections_;
  Counts counts_;
};
