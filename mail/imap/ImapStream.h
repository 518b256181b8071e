#pragma once
// The byte stream under libetpan's IMAP code: a mailstream whose low-level driver is ours, so
// that every byte goes through our transport with its bounds (the read timeout on each wait, the
// deadline of the command being served, TLS by OpenSSL, STARTTLS on the same socket).
//
// libetpan gathers a response in memory until its tagged end. The stream bounds that: each
// command is given a budget of bytes, and a response that grows past it fails the stream. The
// bytes of a message body do not count against the budget, since the session takes them as they
// arrive and keeps no more of them than the size limit allows.
//
// A failure (the transport's, or a budget passed) is kept here, the driver answers libetpan with
// an error, and from then on every read and write fails at once: the session asks failure() why,
// and drops the connection.
#include <QString>
#include <memory>
#include <optional>

#include "mail/net/Transport.h"

struct _mailstream;
struct _mailstream_low;

class TImapStream {
 public:
  explicit TImapStream(std::unique_ptr<TTransport> transport);
  ~TImapStream();
  TImapStream(const TImapStream&) = delete;
  TImapStream& operator=(const TImapStream&) = delete;

  // A new mailstream over this stream, for mailimap_connect, which takes it; it must be closed
  // (mailstream_close) before this object goes.
  _mailstream* open();

  // The next command: its deadline, and how many bytes its response may hold besides message
  // bodies.
  void begin(TransportClock::time_point deadline, qint64 budget);
  TransportClock::time_point deadline() const { return deadline_; }
  // Bytes of a message body the session has taken out of the response.
  void bodyBytes(qint64 count) { bodyBytes_ += count; }

  // From here on nothing is read or written (the connection is being closed).
  void shut();
  // The session found the answer unacceptable (reason): the stream fails as if the transport had.
  void fail(const QString& reason);

  // Why the stream failed; none while it works.
  const std::optional<ETransportError>& failure() const { return failure_; }

  TTransport& transport() { return *transport_; }

 private:
  // The driver functions libetpan calls.
  struct Driver;
  qsizetype read(char* buffer, qsizetype size);
  bool write(const char* data, qsizetype size);

  std::unique_ptr<TTransport> transport_;
  TransportClock::time_point deadline_;
  qint64 budget_ = 0;
  qint64 received_ = 0;
  qint64 bodyBytes_ = 0;
  std::optional<ETransportError> failure_;
};
