#pragma once
// A per-process cache of open attachments. A connection that is closed hands its attachment
// here instead of detaching it, and the next connection to the same database with the same
// parameters takes it back, so code that opens and closes a database for every call (the
// parameter store draws each counter value that way) pays the attach once per process.
// Nothing a user or another program can see changes: an attachment is only reused when it
// still answers and, for a local file, the path still names the very file that was attached
// (same device and file number: a database replaced under the same path, a restored backup, is
// opened anew); transactions and statements are ended before an attachment is handed in.
//
// Off unless enabled: the program entry enables it, and the run empties it as soon as it ends,
// because an embedded attachment held open keeps other processes out of the file. A process
// that shares database files with others (tests that start the program) leaves it off.
#include <QByteArray>
#include <vector>

#include "db/FbHandles.h"
#include "platform/FileIdentity.h"

class AttachmentPool {
 public:
  static AttachmentPool& instance();

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);

  // The identity of the file that a connection string names now: that of the file for a local
  // path, none for a database reached through a server. Taken before attaching, it is the
  // identity to give back with the attachment.
  static FileIdentity identityOf(const QByteArray& name);

  // An idle attachment to that database with those parameters that still answers and, for a
  // local file, was made to the file the path names now; or none.
  fb::Attachment take(const QByteArray& name, const QByteArray& parameters);
  // Takes the attachment, made to the file of that identity, over for a later take; false when
  // the pool is off, and the attachment stays with the caller, who detaches it.
  bool give(const QByteArray& name, const QByteArray& parameters, const FileIdentity& identity,
            fb::Attachment& attachment);
  // Detaches every idle attachment.
  void clear();
  size_t idleCount() const { return idle_.size(); }

 private:
  struct Entry {
    QByteArray name;
    QByteArray parameters;
    FileIdentity identity;
    fb::Attachment attachment;
  };
  AttachmentPool() = default;
  ~AttachmentPool();

  bool enabled_ = false;
  std::vector<Entry> idle_;
};
