#include "db/AttachmentPool.h"

#include <QFile>

#include "db/FbApi.h"

namespace {

// The most idle attachments kept at once; the import needs two (registry and company).
constexpr size_t kMaxIdle = 8;

// The statements and transactions go first; a failed detach leaves the attachment with its
// owner, which drops it.
void detachQuietly(PooledAttachment& pooled) {
  pooled.release();
  try {
    pooled.attachment.detach();
  } catch (const EIBError&) {
    pooled.attachment.reset();
  }
}

// A plain path names a local file opened in-process; "host:path" goes through a server, which
// keeps its own files.
bool isLocal(const QByteArray& name) {
  return fb::isLocalPath(QFile::decodeName(name));
}

bool answers(Firebird::IAttachment* attachment) {
  try {
    fb::call([&](Firebird::ThrowStatusWrapper* status) { attachment->ping(status); });
    return true;
  } catch (const EIBError&) {
    return false;
  }
}

}  // namespace

void PooledAttachment::release() {
  statements.clear();
  for (ReadingTransaction& reading : transactions) {
    try {
      reading.transaction.commit();
    } catch (const EIBError&) {
      reading.transaction.reset();
    }
  }
  transactions.clear();
}

void PooledAttachment::abandon() {
  for (auto& statement : statements) statement->abandon();
  for (ReadingTransaction& reading : transactions) reading.transaction.abandon();
  attachment.abandon();
}

AttachmentPool& AttachmentPool::instance() {
  static AttachmentPool pool;
  return pool;
}

AttachmentPool::~AttachmentPool() {
  // The client library may already be shut down at static destruction: drop, do not detach.
  for (Entry& entry : idle_) entry.pooled.abandon();
}

void AttachmentPool::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled_) clear();
}

FileIdentity AttachmentPool::identityOf(const QByteArray& name) {
  return isLocal(name) ? fileIdentity(QFile::decodeName(name)) : FileIdentity{};
}

PooledAttachment AttachmentPool::take(const QByteArray& name, const QByteArray& parameters) {
  const bool local = isLocal(name);
  const FileIdentity current = identityOf(name);
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (it->name != name || it->parameters != parameters) {
      ++it;
      continue;
    }
    Entry entry = std::move(*it);
    it = idle_.erase(it);
    // An attachment to a file that is gone or was replaced is of no use to anybody any more.
    const bool sameFile = !local || (current.exists && current == entry.identity);
    if (sameFile && answers(entry.pooled.attachment.get())) return std::move(entry.pooled);
    detachQuietly(entry.pooled);
  }
  return {};
}

bool AttachmentPool::give(const QByteArray& name, const QByteArray& parameters,
                          const FileIdentity& identity, PooledAttachment& pooled) {
  if (!enabled_) return false;
  if (idle_.size() >= kMaxIdle) {
    detachQuietly(idle_.front().pooled);
    idle_.erase(idle_.begin());
  }
  idle_.push_back({name, parameters, identity, std::move(pooled)});
  return true;
}

void AttachmentPool::clear() {
  for (Entry& entry : idle_) detachQuietly(entry.pooled);
  idle_.clear();
}
