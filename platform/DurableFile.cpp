#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Errors.h"

namespace {

QByteArray encoded(const QString& path) {
  return QFile::encodeName(path);
}

QString folderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// Gives the temporary file the name without replacing anything: an atomic rename that refuses a
// taken name where the file system has one, else a hard link (which also refuses it).
int placeWithoutReplacing(const QByteArray& from, const QByteArray& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  if (::link(from.constData(), to.constData()) != 0) return errno;
  ::unlink(from.constData());
  return 0;
}

}  // namespace

// A folder that cannot be synced at all (EINVAL: the file system has no such operation) is taken
// as it is; any other failure is a failure.
int syncFolder(const QString& folder) {
  const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int result = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return result;
}

TDurableFile::TDurableFile(QString path, mode_t mode) : path_(std::move(path)) {
  const QString folder = folderOf(path_);
  const QString base = path_.mid(path_.lastIndexOf(QLatin1Char('/')) + 1);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = QStringLiteral("%1/.%2.%3.tmp")
                     .arg(folder, base)
                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    fd_ = ::open(encoded(temporary_).constData(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0 && errno != EEXIST) fail(errnoText(errno));
  }
  if (fd_ < 0) fail(errnoText(EEXIST));
}

TDurableFile::~TDurableFile() {
  if (!committed_) discard();
}

void TDurableFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.isEmpty()) ::unlink(encoded(temporary_).constData());
  temporary_.clear();
}

void TDurableFile::fail(const QString& reason) {
  discard();
  throw EInOutError(
      QStringLiteral("Cannot write the file %1: %2").arg(QDir::toNativeSeparators(path_), reason));
}

void TDurableFile::setMode(mode_t mode) {
  if (fd_ < 0) fail(QStringLiteral("the file is closed"));
  if (::fchmod(fd_, mode) != 0) fail(errnoText(errno));
}

void TDurableFile::write(QByteArrayView bytes) {
  if (fd_ < 0) fail(QStringLiteral("the file is closed"));
  const char* next = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(fd_, next, static_cast<size_t>(left));
    if (done < 0) {
      if (errno == EINTR) continue;
      fail(errnoText(errno));
    }
    next += done;
    left -= done;
    written_ += done;
  }
}

void TDurableFile::commit(Replace replace) {
  if (fd_ < 0) fail(QStringLiteral("the file is closed"));
  struct stat status {};
  if (::fstat(fd_, &status) != 0) fail(errnoText(errno));
  if (status.st_size != written_)
    fail(QStringLiteral("%1 bytes on disk instead of %2").arg(status.st_size).arg(written_));
  if (::fsync(fd_) != 0) fail(errnoText(errno));
  // A network share or a full quota may report a failed write only now.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) fail(errnoText(errno));

  const QByteArray from = encoded(temporary_);
  const QByteArray to = encoded(path_);
  if (replace == Replace::Forbidden) {
    const int error = placeWithoutReplacing(from, to);
    if (error == EEXIST) {
      discard();
      throw EFileExists(
          QStringLiteral("The file %1 already exists").arg(QDir::toNativeSeparators(path_)));
    }
    if (error != 0) fail(errnoText(error));
  } else if (::rename(from.constData(), to.constData()) != 0) {
    fail(errnoText(errno));
  }
  temporary_.clear();
  if (const int error = syncFolder(folderOf(path_)); error != 0) {
    // The name may not survive a power cut: the file does not count as written. Ours only, as
    // it took the name just now.
    if (replace == Replace::Forbidden) ::unlink(to.constData());
    fail(QStringLiteral("the folder cannot be synced (%1)").arg(errnoText(error)));
  }
  committed_ = true;
}

void writeFileDurably(const QString& path, QByteArrayView bytes, mode_t mode,
                      TDurableFile::Replace replace) {
  TDurableFile file(path, mode);
  file.write(bytes);
  file.commit(replace);
}
