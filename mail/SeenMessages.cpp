#include "mail/SeenMessages.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

namespace {

// The file: {"validita": "...", "messaggi": {"name": size, ...}}; earlier versions wrote
// {"validita": "...", "uid": ["name", ...]}.
const QString kValidity = QStringLiteral("validita");
const QString kMessages = QStringLiteral("messaggi");
const QString kNamesOnly = QStringLiteral("uid");

}  // namespace

TSeenMessages::TSeenMessages(TStateFolder folder, const QString& protocol, const QString& server,
                             const QString& user, const QString& folderName,
                             const QString& validity)
    : folder_(std::move(folder)),
      name_(TStateFolder::fileName(QStringLiteral("visti"),
                                   {protocol.toLower(), server.toLower(), user, folderName})),
      validity_(validity) {
  const auto stored = folder_.readJson(name_, &damaged_);
  if (stored && stored->value(kValidity).toString() == validity_) read(*stored);
}

void TSeenMessages::read(const QJsonObject& stored) {
  const QJsonValue messages = stored.value(kMessages);
  const QJsonValue namesOnly = stored.value(kNamesOnly);
  if (messages.isObject()) {
    const QJsonObject sizes = messages.toObject();
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
      if (it.key().isEmpty()) continue;
      const double size = it.value().toDouble(kUnknownSize);
      seen_.insert(it.key(), size >= 0 ? qint64(size) : kUnknownSize);
    }
  } else if (namesOnly.isArray()) {
    for (const QJsonValue& uid : namesOnly.toArray())
      if (uid.isString() && !uid.toString().isEmpty()) seen_.insert(uid.toString(), kUnknownSize);
  } else {
    damaged_ = QStringLiteral("no list of messages");
  }
}

bool TSeenMessages::contains(const TMailboxEntry& message) const {
  if (message.uid.isEmpty()) return false;
  const auto found = seen_.constFind(message.uid);
  if (found == seen_.cend()) return false;
  return sameSize(*found, message.size);
}

void TSeenMessages::add(const TMailboxEntry& message) {
  if (message.uid.isEmpty()) return;
  const qint64 size = message.size >= 0 ? message.size : kUnknownSize;
  const auto found = seen_.constFind(message.uid);
  if (found != seen_.cend() && *found == size) return;
  seen_.insert(message.uid, size);
  write();
}

void TSeenMessages::keepOnly(const QList<TMailboxEntry>& listed) {
  QHash<QString, qint64> sizes;
  sizes.reserve(listed.size());
  for (const TMailboxEntry& message : listed)
    if (!message.uid.isEmpty()) sizes.insert(message.uid, message.size);
  bool changed = false;
  for (auto it = seen_.begin(); it != seen_.end();) {
    const auto now = sizes.constFind(it.key());
    const bool gone = now == sizes.cend() || !sameSize(*it, *now);
    if (gone) {
      it = seen_.erase(it);
      changed = true;
      continue;
    }
    if (*it == kUnknownSize && *now >= 0) {
      *it = *now;
      changed = true;
    }
    ++it;
  }
  if (changed) write();
}

void TSeenMessages::write() const {
  // In the order an object keeps its keys, so that each one is appended, not inserted.
  QStringList names = seen_.keys();
  names.sort();
  QJsonObject sizes;
  for (const QString& name : names) sizes.insert(name, seen_.value(name));
  folder_.writeJson(name_, QJsonObject{{kValidity, validity_}, {kMessages, sizes}});
}
