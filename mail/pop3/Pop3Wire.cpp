#include "mail/pop3/Pop3Wire.h"

namespace {

// Bytes read from the socket at a time.
constexpr qsizetype kChunk = 64 * 1024;

}  // namespace

void TPop3Wire::send(const QByteArray& line, TransportClock::time_point deadline) {
  transport_->writeAll(line + "\r\n", deadline);
}

// Appends what has arrived to the unread bytes, dropping the bytes already read.
void TPop3Wire::fill(TransportClock::time_point deadline) {
  if (start_ > 0) {
    inbox_.remove(0, start_);
    start_ = 0;
  }
  const qsizetype used = inbox_.size();
  inbox_.resize(used + kChunk);
  qsizetype got = 0;
  try {
    got = transport_->readSome(inbox_.data() + used, kChunk, deadline);
  } catch (...) {
    inbox_.resize(used);
    throw;
  }
  inbox_.resize(used + got);
}

QByteArray TPop3Wire::readLine(TransportClock::time_point deadline) {
  qsizetype searched = start_;
  for (;;) {
    const qsizetype lf = inbox_.indexOf('\n', searched);
    if (lf >= 0) {
      QByteArray line = inbox_.mid(start_, lf - start_);
      if (line.endsWith('\r')) line.chop(1);
      start_ = lf + 1;
      return line;
    }
    if (inbox_.size() - start_ > kMaxReplyLine)
      throw ETransportError(QStringLiteral("a reply line longer than %1 bytes").arg(kMaxReplyLine));
    searched = inbox_.size() - start_;  // offsets change when fill() drops the read bytes
    fill(deadline);
    searched += start_;
  }
}

void TPop3Wire::readBody(TMultilineDecoder& decoder, TransportClock::time_point deadline,
                         bool stopAtLimit) {
  for (;;) {
    start_ += decoder.feed(inbox_.constData() + start_, inbox_.size() - start_);
    if (decoder.done() || (stopAtLimit && decoder.overflowed())) return;
    // Everything was used: start the next read from an empty buffer, so it never grows.
    inbox_.clear();
    start_ = 0;
    fill(deadline);
  }
}
