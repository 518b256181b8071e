#pragma once
// The body of a POP3 multi-line reply, byte for byte: lines end in CR LF, a line that begins
// with "." lost that dot (the server doubled it), and the line holding only "." ends the reply.
// Every other byte is kept as the server sent it: NUL bytes, a CR or an LF on its own, 8-bit
// bytes, lines of any length. Fed in pieces as they arrive, so a reply never has to be whole in
// memory before it is decoded; past the limit the bytes are counted and dropped, not kept.
#include <QByteArray>

class TMultilineDecoder {
 public:
  // limit: the most body bytes kept (negative: no limit).
  explicit TMultilineDecoder(qint64 limit = -1) : limit_(limit) {}

  // Makes room for the expected size at once, sparing the copies of a growing buffer.
  void reserve(qint64 expected);
  // Decodes bytes; returns how many it used: all of them, or fewer when the terminating line
  // ends inside them (what follows belongs to the next reply).
  qsizetype feed(const char* data, qsizetype size);

  bool done() const { return state_ == State::Done; }
  // The body grew past the limit: what was kept is gone, the rest was counted only.
  bool overflowed() const { return overflowed_; }
  // Body bytes decoded so far, kept or not.
  qint64 size() const { return size_; }
  // The body decoded so far (empty after an overflow).
  QByteArray take() { return std::move(body_); }

 private:
  enum class State { LineStart, AfterDot, AfterDotCr, InLine, InLineAfterCr, Done };
  void append(const char* data, qsizetype size);

  qint64 limit_;
  State state_ = State::LineStart;
  QByteArray body_;
  qint64 size_ = 0;
  bool overflowed_ = false;
};
