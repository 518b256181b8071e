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

namespace {

// The machine-wide folder for lock files when there is one that everybody may write to, else
// the temporary folder.
QString lockFolder() {
  const QFileInfo runLock(QStringLiteral("/run/lock"));
  if (runLock.isDir() && runLock.isWritable()) return runLock.filePath();
  return QDir::tempPath();
}

// Opens the lock file, creating it readable by every user (a lock needs no write access, so
// runs under other accounts can take it too). A file left by another account is opened, not
// created: the sticky lock folder forbids creating over it.
int openLockFile(const QByteArray& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);  // whatever the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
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
    const int fd = openLockFile(encoded);
    if (fd < 0)
      throw Exception(QStringLiteral("Cannot open the lock file %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked < 0 && errno == EINTR);
    if (locked != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return nullptr;
      throw Exception(QStringLiteral("Cannot lock the file %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat opened {
    }, named{};
    if (::fstat(fd, &opened) == 0 && ::stat(encoded.constData(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
      return std::unique_ptr<TRunLock>(new TRunLock(fd, encoded));
    ::close(fd);  // removed under us: take the new one
  }
}

TRunLock::~TRunLock() {
  // Removed while still locked, so nobody can lock it in between (see tryAcquire); another
  // account's file in the sticky lock folder stays, which does no harm.
  ::unlink(path_.constData());
  ::close(fd_);
}
