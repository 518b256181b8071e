/*
 * Finds the lock folder and explains, before the engine fails with a less helpful message, why the
 * running account cannot use it. lockFolderProblem tests the folder itself, or its parent when the
 * folder is still to be made, and an empty reason from folderAccessProblem means there is nothing
 * to report. The advice it gives depends on where the folder's name came from and on the group
 * that owns it.
 */
#include "db/LockFolder.h"

#include <grp.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <vector>

#include "platform/FolderAccess.h"

namespace {

const char* const kLockVariable = "FIREBIRD_LOCK";
const QString kDefaultLockFolder = QStringLiteral("/tmp/firebird");

// The name of the group that owns path, or empty.
QString owningGroup(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return QString();
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  // getgrgid_r returns 0 with a null result when the group id has no entry, so both are tested;
  // entry's strings live in buffer, hence the copy on return.
  if (::getgrgid_r(status.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr)
    return QString();
  return QString::fromLocal8Bit(found->gr_name);
}

}  // namespace

QString firebirdLockFolder() {
  const QString configured = qEnvironmentVariable(kLockVariable);
  // A variable set to nothing counts as unset. Cleaning turns "/srv/lock/" into "/srv/lock"; with
  // the final slash, absolutePath() below would give the folder itself instead of its parent.
  return configured.isEmpty() ? kDefaultLockFolder : QDir::cleanPath(configured);
}

QString lockFolderProblem() {
  const QString folder = firebirdLockFolder();
  const bool configured = !qEnvironmentVariableIsEmpty(kLockVariable);
  const QString account = currentAccount();
  const QString named = configured ? QStringLiteral("%1 (FIREBIRD_LOCK)").arg(folder) : folder;
  if (!QFileInfo::exists(folder)) {
    // The engine makes a missing folder: that needs the folder above it.
    const QString parent = QFileInfo(folder).absolutePath();
    const QString reason = folderAccessProblem(parent);
    if (reason.isEmpty()) return QString();
    return QStringLiteral(
               "Firebird's lock folder %1 does not exist and user %2 cannot make it in %3 (%4): "
               "point FIREBIRD_LOCK at a folder the user can write")
        .arg(named, account, parent, reason);
  }
  const QString reason = folderAccessProblem(folder);
  if (reason.isEmpty()) return QString();
  const QString group = owningGroup(folder);
  // Joining the group is suggested only for the default folder with a known group other than root:
  // group "firebird" and user "app" give "usermod -aG firebird app".
  const QString ways = configured || group.isEmpty() || group == QLatin1String("root")
                           ? QStringLiteral("point FIREBIRD_LOCK at a folder the user can write")
                           : QStringLiteral(
                                 "add the user to the folder's group (usermod -aG %1 %2) or point "
                                 "FIREBIRD_LOCK at a folder the user can write")
                                 .arg(group, account);
  return QStringLiteral("Firebird's lock folder %1 cannot be written by user %2 (%3): %4")
      .arg(named, account, reason, ways);
}
