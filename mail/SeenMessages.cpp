#include "mail/SeenMessages.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringList>
#include <optional>

#include "platform/Errors.h"

namespace {

// The file: {"validita": "...", "messaggi": {"name": size, ...}}; earlier versions wrote
// {"validita": "...", "uid": ["name", ...]}.
const QString kValidity = QStringLiteral("validita");
const QString kMessages = QStringLiteral("messaggi");
const QString kNamesOnly = QStringLiteral("uid");

// A line of the journal: ["name", size, "validity"] (size -1: not known). Each line names its
// validity, so that the lines written under an IMAP folder's earlier UIDVALIDITY are passed over
// like a file kept under it.
struct JournalEntry {
  QString name;
  qint64 size;
  QString validity;
};

QByteArray journalLine(const QString& name, qint64 size, const QString& validity) {
  return QJsonDocument(QJsonArray{name, size, validity}).toJson(QJsonDocument::Compact);
}

std::optional<JournalEntry> journalEntry(const QByteArray& line) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
  const QJsonArray entry = document.array();
  if (entry.size() != 3 || !entry[0].isString() || !entry[1].isDouble() || !entry[2].isString())
    return std::nullopt;
  const QString name = entry[0].toString();
  if (name.isEmpty()) return std::nullopt;
  const double size = entry[1].toDouble();
  return JournalEntry{name, size >= 0 ? qint64(size) : -1, entry[2].toString()};
}

// The file's entries into seen; why it is damaged, or nothing.
QString readFile(const QJsonObject& stored, QHash<QString, qint64>& seen) {
  const QJsonValue messages = stored.value(kMessages);
  const QJsonValue namesOnly = stored.value(kNamesOnly);
  if (messages.isObject()) {
    const QJsonObject sizes = messages.toObject();
    seen.reserve(sizes.size());
    for (auto it = sizes.begin(); it != sizes.end(); ++it) {
      QString name = it.key();
      if (name.isEmpty()) continue;
      const double size = it.value().toDouble(-1);
      seen.insert(std::move(name), size >= 0 ? qint64(size) : -1);
    }
  } else if (namesOnly.isArray()) {
    for (const QJsonValue& uid : namesOnly.toArray())
      if (uid.isString() && !uid.toString().isEmpty()) seen.insert(uid.toString(), -1);
  } else {
    return QStringLiteral("no list of messages");
  }
  return QString();
}

}  // namespace

TSeenMessages::TSeenMessages(TStateFolder folder, const QString& protocol, const QString& server,
                             const QString& user, const QString& folderName,
                             const QString& validity)
    : folder_(std::move(folder)),
      name_(TStateFolder::fileName(QStringLiteral("visti"),
                                   {protocol.toLower(), server.toLower(), user, folderName})),
      journal_(folder_, name_),
      validity_(validity) {
  Stored stored = readStored();
  seen_ = std::move(stored.seen);
  fileEntries_ = stored.fileEntries;
  journalLines_ = stored.journalLines;
  damaged_ = std::move(stored.damaged);
}

TSeenMessages::Stored TSeenMessages::readStored() const {
  Stored stored;
  const auto file = folder_.readJson(name_, &stored.damaged);
  if (file && file->value(kValidity).toString() == validity_) {
    stored.damaged = readFile(*file, stored.seen);
    stored.fileEntries = stored.seen.size();
  }
  if (stored.damaged.isEmpty()) {
    try {
      replay(journal_.read(), stored);
    } catch (const Exception& unreadable) {
      stored.damaged = unreadable.message();
    }
  }
  if (!stored.damaged.isEmpty()) stored = Stored{{}, 0, 0, stored.damaged};
  return stored;
}

void TSeenMessages::replay(const QByteArrayList& lines, Stored& stored) const {
  stored.journalLines = lines.size();
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const std::optional<JournalEntry> entry = journalEntry(lines[i]);
    if (!entry) {
      // A crash can damage the line being written, the last one, and no other: a damaged line
      // before it was not written by this program.
      if (i == lines.size() - 1) break;
      stored.damaged = QStringLiteral("line %1 of its journal %2 is not a message's name and size")
                           .arg(i + 1)
                           .arg(QDir::toNativeSeparators(journal_.filePath()));
      return;
    }
    if (entry->validity == validity_) stored.seen.insert(entry->name, entry->size);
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
  try {
    journal_.append(journalLine(message.uid, size, validity_));
  } catch (const Exception&) {
    unwritten_ = true;
    throw;
  }
  ++journalLines_;
}

bool TSeenMessages::keepListed(Sizes& seen, const Sizes& listed) {
  bool changed = false;
  for (auto it = seen.begin(); it != seen.end();) {
    const auto now = listed.constFind(it.key());
    if (now == listed.cend() || !sameSize(*it, *now)) {
      it = seen.erase(it);
      changed = true;
      continue;
    }
    if (*it == kUnknownSize && *now >= 0) {
      *it = *now;
      changed = true;
    }
    ++it;
  }
  return changed;
}

void TSeenMessages::keepOnly(const QList<TMailboxEntry>& listed) {
  Sizes sizes;
  sizes.reserve(listed.size());
  for (const TMailboxEntry& message : listed)
    if (!message.uid.isEmpty()) sizes.insert(message.uid, message.size);
  const bool changed = keepListed(seen_, sizes);
  // A session of a large kept mailbox that found a few new messages and lost none leaves its
  // lines in the journal, read with the file by the next session, rather than writing the whole
  // file again; the file is written when it must change, and before the journal outgrows a
  // quarter of it (a file that is absent, damaged or of another validity counts as empty).
  if (!changed && !unwritten_ && journalLines_ * 4 <= fileEntries_) return;
  fold(sizes);
}

void TSeenMessages::fold(const Sizes& listed) {
  const TStateFolder::Lock lock = folder_.lock();
  // Read again under the lock: an installation that shares the folder and imports the same
  // mailbox may have added lines since, which the removal of the journal must not lose.
  Sizes merged = readStored().seen;
  for (auto it = seen_.cbegin(); it != seen_.cend(); ++it)
    if (*it != kUnknownSize || !merged.contains(it.key())) merged.insert(it.key(), *it);
  keepListed(merged, listed);

  // In the order an object keeps its keys, so that each one is appended, not inserted.
  QStringList names = merged.keys();
  names.sort();
  QJsonObject sizes;
  for (const QString& name : names) sizes.insert(name, merged.value(name));
  folder_.writeJson(name_, QJsonObject{{kValidity, validity_}, {kMessages, sizes}});
  journal_.remove();
  seen_ = std::move(merged);
  fileEntries_ = seen_.size();
  journalLines_ = 0;
  unwritten_ = false;
}
