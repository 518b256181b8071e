#include "platform/StateJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <optional>

#include "platform/DurableFile.h"
#include "platform/Errors.h"
#include "platform/OwnFile.h"

namespace {

// Cuts off what follows the last line end: a line a crash tore, which the next line appended
// would otherwise complete into a line of both. Read backwards from the end, a piece at a time:
// the journal is usually whole, and the cost should not grow with it.
void cutTornLine(TOwnFile& journal) {
  constexpr qint64 kPiece = 4096;
  qint64 end = journal.size();
  bool whole = true;
  while (end > 0) {
    const qint64 from = std::max<qint64>(0, end - kPiece);
    const QByteArray piece = journal.readAt(from, end - from);
    const qsizetype lineEnd = piece.lastIndexOf('\n');
    if (lineEnd >= 0) {
      if (!whole || lineEnd != piece.size() - 1) journal.truncate(from + lineEnd + 1);
      return;
    }
    whole = false;
    end = from;
  }
  if (!whole) journal.truncate(0);
}

void syncFolderOf(const QString& path, const QString& folder) {
  if (const int error = syncFolder(folder); error != 0)
    throw EInOutError(QStringLiteral("Cannot sync the folder of the file %1: %2")
                          .arg(QDir::toNativeSeparators(path), errnoText(error)));
}

}  // namespace

TStateJournal::TStateJournal(TStateFolder folder, const QString& fileName)
    : folder_(std::move(folder)), name_(fileName + QLatin1Char('l')) {}

QByteArrayList TStateJournal::read() const {
  const std::optional<QByteArray> content = readOwnFile(filePath(), TStateFolder::kLargestFile);
  if (!content) return {};
  QByteArrayList lines = content->split('\n');
  // What follows the last line end: nothing, or a line a crash tore.
  lines.removeLast();
  return lines;
}

void TStateJournal::append(QByteArrayView line) const {
  const TStateFolder::Lock lock = folder_.lock();
  const QString path = filePath();
  std::optional<TOwnFile> journal = TOwnFile::open(path, O_RDWR | O_APPEND);
  const bool made = !journal;
  if (made)
    journal = TOwnFile::open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0600);
  else
    cutTornLine(*journal);
  QByteArray bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line).append('\n');
  // One write: a line is never split between two writes that another installation's append
  // could come between (the folder's lock also keeps it out).
  journal->write(bytes);
  journal->sync();
  if (made) syncFolderOf(path, folder_.path());
}

void TStateJournal::remove() const {
  const QString path = filePath();
  const QByteArray name = QFile::encodeName(path);
  struct stat status {};
  if (::lstat(name.constData(), &status) != 0) {
    const int error = errno;
    if (error == ENOENT) return;
    throw EInOutError(QStringLiteral("Cannot read the state of the file %1: %2")
                          .arg(QDir::toNativeSeparators(path), errnoText(error)));
  }
  if (!ownFileProblem(status).isEmpty()) return;
  if (::unlink(name.constData()) != 0) {
    const int error = errno;
    if (error == ENOENT) return;
    throw EInOutError(QStringLiteral("Cannot remove the file %1: %2")
                          .arg(QDir::toNativeSeparators(path), errnoText(error)));
  }
  // A journal that came back after a power cut would be read over the file again.
  syncFolderOf(path, folder_.path());
}
