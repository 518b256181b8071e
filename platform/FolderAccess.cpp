/*
 * Answers questions about accounts and access with text. The name lookups fall back to the number,
 * and the problem functions return an empty string for success or the errno text of the first step
 * that failed. folderWriteProblem goes through folderAccessProblem first, so a probe file is made
 * only where the permissions already allow it.
 */
#include "platform/FolderAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/Errors.h"

QString currentAccount() {
  return accountName(::geteuid());
}

QString accountName(uid_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 16384 bytes are used then.
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  // An id without an entry also returns 0, with found left null, so both are tested. The name lies
  // in buffer and must be copied before that goes.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return QString::fromLocal8Bit(found->pw_name);
  return QStringLiteral("uid %1").arg(uid);
}

QString groupName(gid_t gid) {
  const long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return QString::fromLocal8Bit(found->gr_name);
  return QStringLiteral("gid %1").arg(gid);
}

QString fileReadProblem(const QString& file) {
  const QByteArray name = QFile::encodeName(file);
  // Opened for real: access(2) asks with the real user, and a file may refuse what it permits.
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoText(errno);
  ::close(fd);
  return QString();
}

QString folderAccessProblem(const QString& folder) {
  const QByteArray name = QFile::encodeName(folder);
  struct stat status {};
  if (::stat(name.constData(), &status) != 0) return errnoText(errno);
  if (!S_ISDIR(status.st_mode)) return errnoText(ENOTDIR);
  // Effective ids, as the work itself will be judged; a folder needs search besides write.
  if (::faccessat(AT_FDCWD, name.constData(), W_OK | X_OK, AT_EACCESS) != 0)
    return errnoText(errno);
  return QString();
}

QString folderWriteProblem(const QString& folder) {
  if (QString problem = folderAccessProblem(folder); !problem.isEmpty()) return problem;
  QByteArray probe = QFile::encodeName(folder);
  if (!probe.endsWith('/')) probe += '/';
  probe += ".velarin-prova-XXXXXX";
  // mkostemp writes the name it chose over the six X, which must come last; probe then holds the
  // name to unlink.
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return errnoText(errno);
  ::close(fd);
  // A folder that lets files be made but not removed counts as a problem too.
  if (::unlink(probe.constData()) != 0) return errnoText(errno);
  return QString();
}
