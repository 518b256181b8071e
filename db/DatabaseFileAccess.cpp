#include "db/DatabaseFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/Errors.h"
#include "platform/FolderAccess.h"

namespace {

// The permission letters a use needs, as chmod takes them.
QString letters(FileAccessFacts::Use use) {
  switch (use) {
    case FileAccessFacts::Use::Search:
      return QStringLiteral("x");
    case FileAccessFacts::Use::Create:
      return QStringLiteral("wx");
    case FileAccessFacts::Use::ReadWrite:
      break;
  }
  return QStringLiteral("rw");
}

// The commands that let the account in, the least sweeping first: its own permission bits for
// the owner, the group's for a member, otherwise the file (not a folder on the way, which
// others use too) given to the account, or the account added to a group that can be shared.
QString remedy(const FileAccessFacts& facts) {
  const QString bits = letters(facts.use);
  if (facts.accountOwns) return QStringLiteral("chmod u+%1 %2").arg(bits, facts.path);
  if (facts.accountInGroup) return QStringLiteral("chmod g+%1 %2").arg(bits, facts.path);
  QStringList ways;
  if (facts.use != FileAccessFacts::Use::Search)
    ways << QStringLiteral("chown %1 %2").arg(facts.account, facts.path);
  if (facts.sharedGroup && !facts.group.isEmpty())
    ways << QStringLiteral("usermod -aG %1 %2 && chmod g+%3 %4")
                .arg(facts.group, facts.account, bits, facts.path);
  if (ways.isEmpty()) ways << QStringLiteral("chmod o+%1 %2").arg(bits, facts.path);
  return ways.join(QStringLiteral(", or "));
}

bool inGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// The facts about path when the account may not use it as use needs; none when it may.
std::optional<FileAccessFacts> refused(const QString& file, const QString& path,
                                       FileAccessFacts::Use use, int wanted) {
  const QByteArray name = QFile::encodeName(path);
  // Effective ids, as the engine itself will be judged.
  if (::faccessat(AT_FDCWD, name.constData(), wanted, AT_EACCESS) == 0) return std::nullopt;
  const int error = errno;
  struct stat status {};
  if (::stat(name.constData(), &status) != 0) return std::nullopt;
  FileAccessFacts facts;
  facts.use = use;
  facts.file = file;
  facts.path = path;
  facts.reason = errnoText(error);
  facts.permissions = error == EACCES;
  facts.account = currentAccount();
  facts.owner = accountName(status.st_uid);
  facts.group = groupName(status.st_gid);
  facts.mode = status.st_mode & 07777;
  facts.accountOwns = status.st_uid == ::geteuid();
  facts.accountInGroup = inGroup(status.st_gid);
  // Nobody is added to root's group or to the overflow group of unmapped ids.
  facts.sharedGroup = status.st_gid != 0 && status.st_gid != 65534;
  return facts;
}

// The first folder from the root down to folder that the account cannot enter.
std::optional<FileAccessFacts> folderOnTheWay(const QString& file, const QString& folder) {
  QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
  QString path;
  for (const QString& part : parts) {
    path += u'/' + part;
    if (auto facts = refused(file, path, FileAccessFacts::Use::Search, X_OK)) return facts;
  }
  return std::nullopt;
}

}  // namespace

QString fileAccessSentence(const FileAccessFacts& facts) {
  QString what;
  switch (facts.use) {
    case FileAccessFacts::Use::ReadWrite:
      what = QStringLiteral("user %1 cannot read and write the database file %2")
                 .arg(facts.account, facts.file);
      break;
    case FileAccessFacts::Use::Search:
      what = QStringLiteral("user %1 cannot reach the database file %2 through the folder %3")
                 .arg(facts.account, facts.file, facts.path);
      break;
    case FileAccessFacts::Use::Create:
      what = QStringLiteral("user %1 cannot make the database file %2 in the folder %3")
                 .arg(facts.account, facts.file, facts.path);
      break;
  }
  what += QStringLiteral(" (%1)").arg(facts.reason);
  if (!facts.permissions) return what;
  return what +
         QStringLiteral(": %1 belongs to user %2, group %3, mode %4; %5")
             .arg(facts.use == FileAccessFacts::Use::ReadWrite ? QStringLiteral("it")
                                                               : QStringLiteral("the folder"),
                  facts.owner, facts.group,
                  QStringLiteral("%1").arg(facts.mode, 4, 8, QLatin1Char('0')), remedy(facts));
}

QString databaseFileProblem(const QString& path) {
  const QString file = QFileInfo(path).absoluteFilePath();
  const QString folder = QFileInfo(file).absolutePath();
  struct stat status {};
  if (::stat(QFile::encodeName(file).constData(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) return QString();
    const auto facts = refused(file, file, FileAccessFacts::Use::ReadWrite, R_OK | W_OK);
    return facts ? fileAccessSentence(*facts) : QString();
  }
  if (errno == EACCES) {
    const auto facts = folderOnTheWay(file, folder);
    return facts ? fileAccessSentence(*facts) : QString();
  }
  if (errno != ENOENT) return QString();
  // Not there: the engine makes it, which needs the folder (when there is one: a missing folder
  // is the engine's own "No such file or directory").
  const auto facts = refused(file, folder, FileAccessFacts::Use::Create, W_OK | X_OK);
  return facts ? fileAccessSentence(*facts) : QString();
}
