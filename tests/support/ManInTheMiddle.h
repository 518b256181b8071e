#pragma once
// A relay on loopback between the program and a real mail server that can do what someone on
// the network could: take a capability out of the server's plain-text answers (STLS from CAPA),
// or reset the connection when the client writes again after the server has sent a given number
// of bytes (a connection broken while the client pipelines its commands). Otherwise it passes
// every byte as it is, TLS included.
#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <thread>

class ManInTheMiddle {
 public:
  ManInTheMiddle(std::uint16_t targetPort);
  ~ManInTheMiddle();
  ManInTheMiddle(const ManInTheMiddle&) = delete;
  ManInTheMiddle& operator=(const ManInTheMiddle&) = delete;

  std::uint16_t port() const { return port_; }
  // From the next connection on: lines equal to this (without the line end) are dropped from
  // what the server sends; empty: nothing is dropped.
  void dropServerLine(const QByteArray& line);
  // From the next connection on: once the server has sent more than this many bytes, the first
  // bytes the client sends are not passed on, and the client's connection is ended and then
  // reset, as by a server that went away (0: never).
  void resetAfterServerBytes(std::int64_t bytes);
  // Connections reset so far.
  int resets() const { return resets_; }

 private:
  void run();
  void relay(int client);

  int listener_ = -1;
  int stopPipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::uint16_t targetPort_;
  std::atomic<std::int64_t> resetAfter_{0};
  QByteArray dropLine_;
  std::atomic<bool> dropping_{false};
  std::atomic<int> resets_{0};
  std::thread thread_;
};
