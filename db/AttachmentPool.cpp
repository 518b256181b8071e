#include "db/AttachmentPool.h"

#include <QFile>

#include "db/FbApi.h"

namespace {

// The most idle attachments kept at once; the import needs two (registry and company).
constexpr size_t kMaxIdle = 8;

void detachQuietly(Firebird::IAttachment* attachment) {
  try {
    fb::call([&](Firebird::ThrowStatusWrapper* status) { attachment->detach(status); });
  } catch (const EIBError&) {
    attachment->release();
  }
}

// A plain path names a local file opened in-process; "host:path" goes through a server.
bool localFileGone(const QByteArray& name) {
  const QString path = QFile::decodeName(name);
  return fb::isLocalPath(path) && !QFile::exists(path);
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
  idle_.clear();
}

void AttachmentPool::setEnabled(bool enabled) {
  enabled_ = enabled;
  if (!enabled_) clear();
}

Firebird::IAttachment* AttachmentPool::take(const QByteArray& name, const QByteArray& parameters) {
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (it->name != name || it->parameters != parameters) continue;
    Firebird::IAttachment* attachment = it->attachment;
    idle_.erase(it);
    if (!localFileGone(name) && answers(attachment)) return attachment;
    detachQuietly(attachment);
    return nullptr;
  }
  return nullptr;
}

bool AttachmentPool::give(const QByteArray& name, const QByteArray& parameters,
                          Firebird::IAttachment* attachment) {
  if (!enabled_) return false;
  if (idle_.size() >= kMaxIdle) {
    detachQuietly(idle_.front().attachment);
    idle_.erase(idle_.begin());
  }
  idle_.push_back({name, parameters, attachment});
  return true;
}

void AttachmentPool::clear() {
  for (const Entry& entry : idle_) detachQuietly(entry.attachment);
  idle_.clear();
}
