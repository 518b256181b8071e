/*
 * Gives access to a file only after its open descriptor has proved to be a regular file of the
 * effective user. TOwnFile::open makes that check once and hands out a movable object that owns
 * the descriptor; reading, writing, cutting and syncing then go through the descriptor and not
 * through the name. When a system call of these methods fails, fail raises EInOutError with the
 * path, while interrupted reads and writes are repeated. readOwnFile and readPrivateOwnFile join
 * open and readAll for callers that want the whole content.
 */
#include "platform/OwnFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/Errors.h"

namespace {

QString nativePath(const QString& path) {
  return QDir::toNativeSeparators(path);
}

}  // namespace

// The base class is built first, so its message still reads path and reason before the members
// take them over by move.
EUnusableFile::EUnusableFile(QString path, QString reason)
    : EInOutError(QStringLiteral("The file %1 cannot be used: %2")
                      .arg(QDir::toNativeSeparators(path), reason)),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

// The type is tested before the owner, so a FIFO of another account is reported as a FIFO. The
// link case needs a status from lstat, since stat describes the link's target.
QString ownFileProblem(const struct stat& status) {
  if (S_ISLNK(status.st_mode)) return QStringLiteral("it is a symbolic link");
  if (S_ISFIFO(status.st_mode)) return QStringLiteral("it is a FIFO, not a regular file");
  if (S_ISDIR(status.st_mode)) return QStringLiteral("it is a folder, not a regular file");
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
    return QStringLiteral("it is a device, not a regular file");
  if (S_ISSOCK(status.st_mode)) return QStringLiteral("it is a socket, not a regular file");
  if (!S_ISREG(status.st_mode)) return QStringLiteral("it is not a regular file");
  if (status.st_uid != ::geteuid())
    return QStringLiteral("it belongs to another account (user id %1)").arg(status.st_uid);
  return QString();
}

QString ownFolderProblem(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0)
    return errno == ENOENT ? QString() : errnoText(errno);
  if (!S_ISDIR(status.st_mode)) return QStringLiteral("it is not a folder");
  if (status.st_uid != ::geteuid())
    return QStringLiteral("it belongs to another account (user id %1)").arg(status.st_uid);
  // The mask drops the type bits; four octal digits padded with zeros show a folder of mode 775 as
  // "mode 0775".
  const QString mode =
      QStringLiteral("mode %1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
  if (status.st_mode & S_IWOTH)
    return QStringLiteral("every account can write to it (%1)").arg(mode);
  if (status.st_mode & S_IWGRP)
    return QStringLiteral("the accounts of its group can write to it (%1)").arg(mode);
  return QString();
}

std::optional<TOwnFile> TOwnFile::open(const QString& path, int flags, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    const int error = errno;
    // With O_CREAT, ENOENT means that a folder of the path is missing, so it is raised as an error
    // and not returned as "no file".
    if (error == ENOENT && (flags & O_CREAT) == 0) return std::nullopt;
    // A link (ELOOP), a FIFO or socket with nobody at the other end (ENXIO), a folder opened for
    // writing (EISDIR): say what lies there.
    struct stat found {};
    if ((error == ELOOP || error == ENXIO || error == EISDIR) &&
        ::lstat(name.constData(), &found) == 0 && !ownFileProblem(found).isEmpty())
      throw EUnusableFile(path, ownFileProblem(found));
    throw EInOutError(
        QStringLiteral("Cannot open the file %1: %2").arg(nativePath(path), errnoText(error)));
  }
  // Owns the descriptor from here on, so each throw below closes it.
  TOwnFile file(fd, path);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) file.fail(QStringLiteral("read the state of"), errno);
  if (const QString problem = ownFileProblem(opened); !problem.isEmpty())
    throw EUnusableFile(path, problem);
  return file;
}

TOwnFile::TOwnFile(TOwnFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

TOwnFile& TOwnFile::operator=(TOwnFile&& other) noexcept {
  if (this != &other) {
    // Closed first, or the descriptor held so far would leak; the self test above keeps an object
    // from closing its own.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

TOwnFile::~TOwnFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TOwnFile::fail(const QString& action, int error) const {
  throw EInOutError(
      QStringLiteral("Cannot %1 the file %2: %3").arg(action, nativePath(path_), errnoText(error)));
}

QByteArray TOwnFile::readAll(qint64 limit) {
  constexpr qint64 kChunk = 64 * 1024;
  QByteArray content;
  // One byte past the limit tells a file of exactly limit bytes from a longer one.
  while (content.size() <= limit) {
    // With a limit of 100000, full reads ask for 65536 and then 34465 bytes; a file of exactly
    // 100000 gives 34464 in the second, and a third read for one byte returns 0 and ends the loop.
    const qint64 wanted = std::min(kChunk, limit + 1 - content.size());
    const qsizetype at = content.size();
    content.resize(at + wanted);
    const ssize_t got = ::read(fd_, content.data() + at, static_cast<size_t>(wanted));
    if (got < 0 && errno == EINTR) {
      // Takes back the room added for this read, or its unset bytes would count as content.
      content.resize(at);
      continue;
    }
    if (got < 0) fail(QStringLiteral("read"), errno);
    content.resize(at + got);
    if (got == 0) return content;
  }
  throw EInOutError(
      QStringLiteral("The file %1 holds more than %2 bytes").arg(nativePath(path_)).arg(limit));
}

void TOwnFile::write(QByteArrayView bytes) {
  const char* next = bytes.data();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t done = ::write(fd_, next, static_cast<size_t>(left));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) fail(QStringLiteral("write"), errno);
    next += done;
    left -= done;
  }
}

mode_t TOwnFile::mode() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) fail(QStringLiteral("read the state of"), errno);
  return status.st_mode;
}

qint64 TOwnFile::size() const {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) fail(QStringLiteral("read the state of"), errno);
  return status.st_size;
}

QByteArray TOwnFile::readAt(qint64 offset, qint64 length) const {
  QByteArray bytes(length, Qt::Uninitialized);
  qsizetype got = 0;
  while (got < length) {
    const ssize_t done = ::pread(fd_, bytes.data() + got, static_cast<size_t>(length - got),
                                 static_cast<off_t>(offset + got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) fail(QStringLiteral("read"), errno);
    // End of the file: the result is shorter than length, and empty when offset lies at or past
    // the end.
    if (done == 0) break;
    got += done;
  }
  bytes.resize(got);
  return bytes;
}

// The file position stays where it was: without O_APPEND, a later write from beyond the new end
// leaves a gap of zeros.
void TOwnFile::truncate(qint64 length) {
  while (::ftruncate(fd_, static_cast<off_t>(length)) != 0)
    if (errno != EINTR) fail(QStringLiteral("shorten"), errno);
}

void TOwnFile::sync() {
  while (::fdatasync(fd_) != 0)
    if (errno != EINTR) fail(QStringLiteral("sync"), errno);
}

std::optional<QByteArray> readOwnFile(const QString& path, qint64 limit) {
  std::optional<TOwnFile> file = TOwnFile::open(path, O_RDONLY);
  if (!file) return std::nullopt;
  return file->readAll(limit);
}

std::optional<QByteArray> readPrivateOwnFile(const QString& path, qint64 limit) {
  std::optional<TOwnFile> file = TOwnFile::open(path, O_RDONLY);
  if (!file) return std::nullopt;
  // Checked on the open file, as its owner was: the name may point elsewhere by now.
  const mode_t mode = file->mode();
  // Any group or other bit refuses the file, execute included: 0640 fails, 0600 and 0400 pass.
  if (mode & (S_IRWXG | S_IRWXO))
    throw EUnusableFile(path, QStringLiteral("other accounts may read or write it (mode %1)")
                                  .arg(mode & 07777, 4, 8, QLatin1Char('0')));
  return file->readAll(limit);
}
