#include "platform/RunLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "platform/Errors.h"
#include "platform/OwnFile.h"

namespace {

// The service's runtime folder when systemd gives one, else the machine-wide folder for lock
// files when there is one that everybody may write to, else the temporary folder.
QString lockFolder() {
  const QString runtime = qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0);
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir::cleanPath(runtime);
  const QFileInfo runLock(QStringLiteral("/run/lock"));
  if (runLock.isDir() && runLock.isWritable()) return runLock.filePath();
  return QDir::tempPath();
}

// Opens the lock file without following a link and without waiting, creating it readable by
// its owner only (another account could otherwise hold it locked for ever).
int openLockFile(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(name.constData(), kFlags);
    if (fd < 0 && errno == ELOOP)
      throw ERunLockUnusable(path, QStringLiteral("it is a symbolic link"));
    if (fd < 0 && errno != ENOENT) throw ERunLockUnusable(path, errnoText(errno));
    if (fd < 0) fd = ::open(name.constData(), kFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) continue;  // made by another run just now: open that one
    if (fd < 0)
      throw Exception(
          QStringLiteral("Cannot create the lock file %1: %2").arg(path, errnoText(errno)));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
      const int error = errno;
      ::close(fd);
      throw Exception(
          QStringLiteral("Cannot read the lock file %1: %2").arg(path, errnoText(error)));
    }
    if (const QString reason = ownFileProblem(status); !reason.isEmpty()) {
      ::close(fd);
      throw ERunLockUnusable(path, reason);
    }
    return fd;
  }
  throw Exception(QStringLiteral("Cannot create the lock file %1: it keeps changing").arg(path));
}

}  // namespace

QString TRunLock::filePath(const QString& key) {
  const QByteArray digest =
      QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
  return lockFolder() + QStringLiteral("/velarin-") + QString::fromLatin1(digest) +
         QStringLiteral(".lock");
}

// The lock file is removed when the lock is released, so a lock may be taken on a file that its
// holder has just removed: such a lock counts only when the path still names the locked file.
std::unique_ptr<TRunLock> TRunLock::tryAcquire(const QString& key) {
  const QString path = filePath(key);
  const QByteArray encoded = QFile::encodeName(path);
  for (;;) {
    const int fd = openLockFile(path);
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked < 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      throw Exception(QStringLiteral("Cannot lock the file %1: %2").arg(path, errnoText(error)));
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && ::lstat(encoded.constData(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      return std::unique_ptr<TRunLock>(new TRunLock(fd, encoded));
    ::close(fd);  // removed under us: take the new one
  }
}

TRunLock::~TRunLock() {
  // Removed while still locked, so nobody can lock it in between (see tryAcquire).
  ::unlink(path_.constData());
  ::close(fd_);
}
