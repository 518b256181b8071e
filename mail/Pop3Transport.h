#pragma once
// The TCP connection under libetpan's POP3 client. libetpan's own socket stream treats a
// connection closed by the server as "no data yet" and loops forever inside a multi-line
// reply, and its writes raise SIGPIPE on a closed connection; this stream reports both as
// errors, bounds every read and write by the read timeout, and can be cut off so that no
// further command (QUIT above all) leaves the process.
#include <QString>
#include <chrono>

struct _mailstream;

class TPop3Transport {
 public:
  // Connects to host:port within timeout; raises EPop3Error ("Cannot connect to ...").
  static TPop3Transport* open(const QString& host, quint16 port, std::chrono::seconds timeout);

  // A libetpan stream that owns this transport from now on: closing the stream closes the
  // socket and deletes the transport.
  _mailstream* makeStream();

  // From now on every read and write fails without touching the socket.
  void cutOff() { cutOff_ = true; }
  // Why the last read or write failed, for the message of the failure.
  const QString& lastError() const { return lastError_; }
  void clearError() { lastError_.clear(); }

  ssize_t read(void* buffer, size_t count);
  ssize_t write(const void* buffer, size_t count);
  int fd() const { return fd_; }
  void close();
  ~TPop3Transport();

 private:
  TPop3Transport(int fd, std::chrono::seconds timeout) : fd_(fd), timeout_(timeout) {}
  bool waitFor(short events);

  int fd_;
  std::chrono::seconds timeout_;
  bool cutOff_ = false;
  QString lastError_;
};
