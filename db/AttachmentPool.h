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
// A connection hands in, with its attachment, the statements prepared on it that their owners
// let go and its ended read-only read-committed transactions, and the next connection takes them
// back with it: a statement that the same code prepares for every call (the counter draw, the
// registry lookup) is prepared once per process, and a lookup's transaction is started once.
//
// Off unless enabled: the program entry enables it, and the run empties it as soon as it ends,
// because an embedded attachment held open keeps other processes out of the file. A process
// that shares database files with others (tests that start the program) leaves it off.
#include <QByteArray>
#include <memory>
#include <vector>

#include "db/FbHandles.h"
#include "db/StatementHandle.h"
#include "platform/FileIdentity.h"

// A read-only read-committed transaction that its owner ended, by its parameter block: it
// sees what is committed when each statement runs, as a new one would, so the next owner with
// the same parameters carries on with it instead of starting one (a transaction's start and
// end each write the database's header page).
struct ReadingTransaction {
  QByteArray parameters;
  fb::Transaction transaction;
};

// An attachment with the idle statements prepared on it and its idle reading transactions,
// which all end before it.
struct PooledAttachment {
  PooledAttachment() = default;
  PooledAttachment(PooledAttachment&&) = default;
  PooledAttachment& operator=(PooledAttachment&&) = default;
  ~PooledAttachment() { release(); }

  // Frees the statements and ends the transactions (a failure drops them); the attachment
  // stays.
  void release();
  // At process exit: everything dropped without a call to the client library.
  void abandon();

  fb::Attachment attachment;
  std::vector<std::unique_ptr<StatementHandle>> statements;
  std::vector<ReadingTransaction> transactions;
};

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
  // local file, was made to the file the path names now, with its idle statements; or none.
  PooledAttachment take(const QByteArray& name, const QByteArray& parameters);
  // Takes the attachment, made to the file of that identity, over for a later take; false when
  // the pool is off, and the attachment stays with the caller, who detaches it.
  bool give(const QByteArray& name, const QByteArray& parameters, const FileIdentity& identity,
            PooledAttachment& pooled);
  // Detaches every idle attachment.
  void clear();
  size_t idleCount() const { return idle_.size(); }

 private:
  struct Entry {
    QByteArray name;
    QByteArray parameters;
    FileIdentity identity;
    PooledAttachment pooled;
  };
  AttachmentPool() = default;
  ~AttachmentPool();

  bool enabled_ = false;
  std::vector<Entry> idle_;
};
