#pragma once
// A per-process cache of open attachments. A connection that is closed hands its attachment
// here instead of detaching it, and the next connection to the same database with the same
// parameters takes it back, so code that opens and closes a database for every call (the
// parameter store draws each counter value that way) pays the attach once per process.
// Nothing a user or another program can see changes: an attachment is only reused when it
// still answers and, for a local file, the file is still there; transactions and statements
// are ended before an attachment is handed in.
//
// Off unless enabled: the program entry enables it and empties it before exit. A process that
// shares database files with others (tests that start the program) leaves it off, because an
// embedded attachment held open keeps other processes out of the file.
#include <QByteArray>
#include <vector>

namespace Firebird {
class IAttachment;
}

class AttachmentPool {
 public:
  static AttachmentPool& instance();

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);

  // An idle attachment to that database with those parameters that still answers, or null.
  Firebird::IAttachment* take(const QByteArray& name, const QByteArray& parameters);
  // Keeps the attachment for a later take; false when the pool is off (the caller detaches).
  bool give(const QByteArray& name, const QByteArray& parameters,
            Firebird::IAttachment* attachment);
  // Detaches every idle attachment.
  void clear();
  size_t idleCount() const { return idle_.size(); }

 private:
  struct Entry {
    QByteArray name;
    QByteArray parameters;
    Firebird::IAttachment* attachment;
  };
  AttachmentPool() = default;
  ~AttachmentPool();

  bool enabled_ = false;
  std::vector<Entry> idle_;
};
