#pragma once
// Commands and replies on the connection: a command line goes out whole, a reply line or a
// multi-line body comes in through one buffer. Bytes that arrive after a reply stay in the
// buffer for the next one, so replies to commands sent ahead of time (pipelining) are read in
// their order without loss.
#include <QByteArray>
#include <memory>

#include "mail/net/Transport.h"
#include "mail/pop3/Pop3Multiline.h"

class TPop3Wire {
 public:
  // The longest reply line accepted (a POP3 reply line has at most 512 octets).
  static constexpr qsizetype kMaxReplyLine = 64 * 1024;

  explicit TPop3Wire(std::unique_ptr<TTransport> transport) : transport_(std::move(transport)) {}

  TTransport& transport() { return *transport_; }
  // Sends the line followed by CR LF.
  void send(const QByteArray& line, TransportClock::time_point deadline);
  // The next reply line without its CR LF; raises ETransportError when it does not come whole
  // or is longer than kMaxReplyLine.
  QByteArray readLine(TransportClock::time_point deadline);
  // Feeds the decoder until it has seen the terminating line, or with stopAtLimit until it
  // overflows (the rest of the reply is then left unread: the caller must drop the connection).
  void readBody(TMultilineDecoder& decoder, TransportClock::time_point deadline,
                bool stopAtLimit = false);
  // True when reply bytes have arrived that nobody has read yet.
  bool hasUnreadBytes() const { return start_ < inbox_.size(); }

 private:
  void fill(TransportClock::time_point deadline);

  std::unique_ptr<TTransport> transport_;
  QByteArray inbox_;
  qsizetype start_ = 0;  // first unread byte of inbox_
};
