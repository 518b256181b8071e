#include "mail/SeenMessages.h"

#include <QJsonArray>
#include <QJsonObject>

TSeenMessages::TSeenMessages(TStateFolder folder, const QString& protocol, const QString& server,
                             const QString& user, const QString& folderName,
                             const QString& validity)
    : folder_(std::move(folder)),
      name_(TStateFolder::fileName(QStringLiteral("visti"),
                                   {protocol.toLower(), server.toLower(), user, folderName})),
      validity_(validity) {
  const auto stored = folder_.readJson(name_, &damaged_);
  if (!stored || stored->value(QStringLiteral("validita")).toString() != validity_) return;
  const QJsonValue uids = stored->value(QStringLiteral("uid"));
  if (!uids.isArray()) {
    damaged_ = QStringLiteral("no list of messages");
    return;
  }
  for (const QJsonValue& uid : uids.toArray())
    if (uid.isString() && !uid.toString().isEmpty()) seen_.insert(uid.toString());
}

void TSeenMessages::add(const QString& uid) {
  if (uid.isEmpty() || seen_.contains(uid)) return;
  seen_.insert(uid);
  write();
}

void TSeenMessages::keepOnly(const QStringList& listed) {
  const QSet<QString> still(listed.begin(), listed.end());
  const qsizetype before = seen_.size();
  seen_.intersect(still);
  if (seen_.size() != before) write();
}

void TSeenMessages::write() const {
  QStringList sorted(seen_.begin(), seen_.end());
  sorted.sort();
  folder_.writeJson(name_,
                    QJsonObject{{QStringLiteral("validita"), validity_},
                                {QStringLiteral("uid"), QJsonArray::fromStringList(sorted)}});
}
