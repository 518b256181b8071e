/*
 * Decodes with a state machine whose state outlives each call, so a piece may end anywhere, even
 * inside ".\r\n". feed() steps byte by byte around line starts and ends, copies the rest in runs,
 * and sends every body byte through append(), which counts it and applies the limit. Where a case
 * changes state without advancing i, the next state sees the same byte.
 */
#include "mail/pop3/Pop3Multiline.h"

#include <cstring>

void TMultilineDecoder::reserve(qint64 expected) {
  if (expected > 0 && (limit_ < 0 || expected <= limit_)) body_.reserve(expected);
}

void TMultilineDecoder::append(const char* data, qsizetype size) {
  size_ += size;
  if (overflowed_) return;
  // A body of exactly limit bytes is kept; with limit 0 the first byte overflows.
  if (limit_ >= 0 && size_ > limit_) {
    overflowed_ = true;
    body_ = QByteArray();  // frees the memory, not only the contents
    return;
  }
  body_.append(data, size);
}

qsizetype TMultilineDecoder::feed(const char* data, qsizetype size) {
  qsizetype i = 0;
  while (i < size && state_ != State::Done) {
    const char c = data[i];
    switch (state_) {
      case State::LineStart:
        if (c == '.') {
          state_ = State::AfterDot;
          ++i;
        } else {
          state_ = State::InLine;
        }
        break;
      case State::AfterDot:
        // The dot of a stuffed line is dropped; ".\r\n" alone ends the reply.
        if (c == '\r') {
          state_ = State::AfterDotCr;
          ++i;
        } else {
          // The byte after the dot is kept: "..a" gives ".a".
          state_ = State::InLine;
        }
        break;
      case State::AfterDotCr:
        if (c == '\n') {
          state_ = State::Done;
          ++i;
        } else {
          // The CR held back was body after all: ".\rX" gives "\rX".
          append("\r", 1);
          state_ = State::InLineAfterCr;
        }
        break;
      case State::InLineAfterCr:
        if (c == '\n') {
          append("\n", 1);
          state_ = State::LineStart;
          ++i;
        } else {
          state_ = State::InLine;
        }
        break;
      case State::InLine: {
        // Up to and including the next LF in one piece; only CR LF ends a line.
        const void* found = std::memchr(data + i, '\n', static_cast<size_t>(size - i));
        if (found == nullptr) {
          append(data + i, size - i);
          // A CR ending the piece may pair with an LF opening the next.
          state_ = data[size - 1] == '\r' ? State::InLineAfterCr : State::InLine;
          i = size;
        } else {
          const qsizetype lf = static_cast<const char*>(found) - data;
          append(data + i, lf + 1 - i);
          // With lf == i no CR precedes in this run, and data[lf - 1] could lie before the buffer.
          state_ = lf > i && data[lf - 1] == '\r' ? State::LineStart : State::InLine;
          i = lf + 1;
        }
        break;
      }
      case State::Done:
        break;
    }
  }
  return i;
}
