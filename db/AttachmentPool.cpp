#include "db/AttachmentPool.h"

#include <QFile>

#include "db/FbApi.h"

namespace {

// The most idle attachments kept at once; the import needs two (registry and company).
constexpr size_t kMaxIdle = 8;

// A failed detach leaves the attachment with its owner, which drops it.
void detachQuietly(fb::Attachment& attachment) {
  try {
    attachment.detach();
  } catch (const EIBError&) {
    attachment.reset();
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

AttachmentPool& AttachmentPool::instance() {
  static AttachmentPool pool;
  return pool;
}

AttachmentPool::~AttachmentPool() {
  // The client library may already be shut down at static destruction: drop, do not detach.
  for (Entry& entry : idle_) entry.attachment.abandon();
}

void AttachmentPool::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled_) clear();
}

FileIdentity AttachmentPool::identityOf(const QByteArray& name) {
  return isLocal(name) ? fileIdentity(QFile::decodeName(name)) : FileIdentity{};
}

fb::Attachment AttachmentPool::take(const QByteArray& name, const QByteArray& parameters) {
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
    if (sameFile && answers(entry.attachment.get())) return std::move(entry.attachment);
    detachQuietly(entry.attachment);
  }
  return {};
}

bool AttachmentPool::give(const QByteArray& name, const QByteArray& parameters,
                          const FileIdentity& identity, fb::Attachment& attachment) {
  if (!enabled_) return false;
  if (idle_.size() >= kMaxIdle) {
    detachQuietly(idle_.front().attachment);
    idle_.erase(idle_.begin());
  }
  idle_.push_back({name, parameters, identity, std::move(attachment)});
  return true;
}

void AttachmentPool::clear() {
  for (Entry& entry : idle_) detachQuietly(entry.attachment);
  idle_.clear();
}
