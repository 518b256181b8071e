/*
 * Carries libetpan's IMAP traffic over a TTransport. open() builds a mailstream whose low-level
 * driver points back at the TImapStream, so libetpan's calls land in Driver's static functions,
 * which hand reads and writes to the members. begin() sets the deadline and budget those members
 * apply and has to come before a command's traffic. The first failure stays in failure_, which
 * nothing here clears, so a failed stream cannot be revived.
 */
#include "mail/imap/ImapStream.h"

#include <libetpan/mailstream.h>
#include <libetpan/mailstream_low.h>

#include <stdexcept>

namespace {

// libetpan reads in pieces of this size; larger pieces spare calls on a fast line.
constexpr size_t kStreamBufferSize = 64 * 1024;

}  // namespace

struct TImapStream::Driver {
  // low->data is the this pointer that open() gave to mailstream_low_new.
  static TImapStream& of(mailstream_low* low) { return *static_cast<TImapStream*>(low->data); }

  static ssize_t read(mailstream_low* low, void* buffer, size_t size) {
    return of(low).read(static_cast<char*>(buffer), static_cast<qsizetype>(size));
  }
  static ssize_t write(mailstream_low* low, const void* data, size_t size) {
    const bool sent = of(low).write(static_cast<const char*>(data), static_cast<qsizetype>(size));
    return sent ? static_cast<ssize_t>(size) : -1;
  }
  // Closing sends nothing; the transport goes with this object.
  static int close(mailstream_low*) { return 0; }
  static int fd(mailstream_low*) { return -1; }
  // Frees the low-level struct alone; the TImapStream behind it is not libetpan's to delete.
  static void free(mailstream_low* low) { std::free(low); }
  static void cancel(mailstream_low*) {}
  static struct mailstream_cancel* getCancel(mailstream_low*) { return nullptr; }
  static carray* certificates(mailstream_low*) { return nullptr; }
  static int noIdle(mailstream_low*) { return -1; }

  static mailstream_low_driver table;
};

// The entries are matched by position, so their order must follow the fields of
// mailstream_low_driver.
mailstream_low_driver TImapStream::Driver::table = {
    read, write, close, fd, free, cancel, getCancel, certificates, noIdle, noIdle, noIdle,
};

TImapStream::TImapStream(std::unique_ptr<TTransport> transport)
    : transport_(std::move(transport)), deadline_(TransportClock::now()) {}

TImapStream::~TImapStream() = default;

mailstream* TImapStream::open() {
  mailstream_low* low = mailstream_low_new(this, &Driver::table);
  if (low == nullptr) throw std::bad_alloc();
  mailstream* stream = mailstream_new(low, kStreamBufferSize);
  // Until mailstream_new succeeds nobody else owns low, so it is freed here; afterwards it goes
  // with the stream.
  if (stream == nullptr) {
    mailstream_low_free(low);
    throw std::bad_alloc();
  }
  return stream;
}

void TImapStream::begin(TransportClock::time_point deadline, qint64 budget) {
  deadline_ = deadline;
  budget_ = budget;
  received_ = 0;
  bodyBytes_ = 0;
}

void TImapStream::shut() {
  if (!failure_) failure_.emplace(QStringLiteral("the connection was closed"));
}

void TImapStream::fail(const QString& reason) {
  if (!failure_) failure_.emplace(reason);
}

// No exception may cross libetpan's C code: a failure is kept and answered with -1.
qsizetype TImapStream::read(char* buffer, qsizetype size) {
  if (failure_) return -1;
  try {
    const qsizetype got = transport_->readSome(buffer, size, deadline_);
    received_ += got;
    // Checked after the bytes arrive: with a budget of 1000, 5000 received and 4200 reported as
    // body, 800 count and the read passes. Body bytes not yet reported through bodyBytes() still
    // count.
    if (received_ - bodyBytes_ > budget_) {
      failure_.emplace(QStringLiteral("the answer grew past %1 bytes").arg(budget_));
      return -1;
    }
    return got;
  } catch (const ETransportError& error) {
    // A transport error is kept whole; other standard exceptions leave only their text.
    failure_ = error;
  } catch (const std::exception& error) {
    failure_.emplace(QString::fromLocal8Bit(error.what()));
  }
  return -1;
}

bool TImapStream::write(const char* data, qsizetype size) {
  if (failure_) return false;
  try {
    transport_->writeAll(QByteArrayView(data, size), deadline_);
    return true;
  } catch (const ETransportError& error) {
    failure_ = error;
  } catch (const std::exception& error) {
    failure_.emplace(QString::fromLocal8Bit(error.what()));
  }
  return false;
}
