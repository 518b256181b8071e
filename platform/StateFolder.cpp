/*
 * Finds, creates, checks and locks the folder that holds the state files, and reads and replaces
 * JSON objects in it. An update runs from lock(), which calls ensure() first, through readJson and
 * the caller's change to writeJson, and the lock goes when updateJson ends. readJson, writeJson
 * and remove take no lock themselves, so a caller that reads and writes in separate calls must
 * hold one.
 */
#include "platform/StateFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/DurableFile.h"
#include "platform/Errors.h"
#include "platform/OwnFile.h"

// flock belongs to the opened descriptor, not to the process: a second Lock on the same folder
// waits even for one held by the same thread, so code that holds a lock must not call updateJson.
TStateFolder::Lock::Lock(const QString& path) {
  fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) fail(path, errno);
  while (::flock(fd_, LOCK_EX) != 0) {
    // Kept before close, which may change errno; a signal (EINTR) only restarts the wait.
    const int error = errno;
    if (error == EINTR) continue;
    ::close(fd_);
    fail(path, error);
  }
}

void TStateFolder::Lock::fail(const QString& path, int error) {
  throw EInOutError(QStringLiteral("Cannot lock the state folder %1: %2")
                        .arg(QDir::toNativeSeparators(path), errnoText(error)));
}

// The moved-from lock is left with -1, so its destructor does not close the descriptor and drop
// the lock.
TStateFolder::Lock::Lock(Lock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TStateFolder::Lock::~Lock() {
  if (fd_ >= 0) ::close(fd_);
}

TStateFolder::TStateFolder(QString path) : path_(std::move(path)) {}

QString TStateFolder::locate(const QString& configured, const QString& executableFolder) {
  const QString value = configured.trimmed();
  if (!value.isEmpty())
    return QDir::cleanPath(QDir::isAbsolutePath(value) ? value
                                                       : QDir(executableFolder).filePath(value));
  // systemd passes one folder per StateDirectory= entry, separated by colons.
  const QString systemd = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
  // With two entries, "/var/lib/a:/var/lib/b" gives "/var/lib/a".
  if (!systemd.isEmpty()) return QDir::cleanPath(systemd);
  return QDir::cleanPath(QDir(executableFolder).filePath(QStringLiteral("stato")));
}

QString TStateFolder::filePath(const QString& name) const {
  return QDir(path_).filePath(name);
}

QString TStateFolder::fileName(const QString& prefix, const QStringList& key) {
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
  QString readable = key.join(QLatin1Char('-'));
  readable.replace(unsafe, QStringLiteral("_"));
  // Joined with a line feed here: ("a-b", "c") and ("a", "b-c") both read "a-b-c" but get
  // different digests. The digest also tells apart keys that differ only in replaced characters or
  // past the 60th.
  const QByteArray digest =
      QCryptographicHash::hash(key.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return QStringLiteral("%1-%2-%3.json")
      .arg(prefix, readable.left(60), QString::fromLatin1(digest));
}

QString TStateFolder::problem() const {
  return ownFolderProblem(path_);
}

void TStateFolder::ensure() const {
  const QByteArray folder = QFile::encodeName(path_);
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    // ENOENT means that a parent is missing: mkpath makes the whole path with default permissions,
    // so chmod then closes the last folder to others.
    if (error != ENOENT || !QDir().mkpath(path_) || ::chmod(folder.constData(), 0700) != 0)
      throw EInOutError(QStringLiteral("Cannot create the state folder %1: %2")
                            .arg(QDir::toNativeSeparators(path_), errnoText(error)));
  }
  if (const QString reason = problem(); !reason.isEmpty())
    throw EInOutError(QStringLiteral("The state folder %1 cannot be used: %2")
                          .arg(QDir::toNativeSeparators(path_), reason));
}

std::optional<QJsonObject> TStateFolder::readJson(const QString& name, QString* damaged) const {
  const auto broken = [&](const QString& reason) -> std::optional<QJsonObject> {
    if (damaged) *damaged = reason;
    return std::nullopt;
  };
  // In a folder that others can write to, any file may be theirs: none is read.
  if (const QString reason = problem(); !reason.isEmpty())
    return broken(QStringLiteral("the state folder %1 cannot be used: %2")
                      .arg(QDir::toNativeSeparators(path_), reason));
  std::optional<QByteArray> content;
  try {
    content = readOwnFile(filePath(name), kLargestFile);
  } catch (const EUnusableFile& unusable) {
    return broken(unusable.reason());
  } catch (const Exception& failure) {
    return broken(failure.message());
  }
  // An absent file leaves *damaged untouched, so a caller must clear it beforehand to tell absent
  // from damaged.
  if (!content) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(*content, &error);
  if (error.error != QJsonParseError::NoError) return broken(error.errorString());
  if (!document.isObject()) return broken(QStringLiteral("not a JSON object"));
  return document.object();
}

void TStateFolder::writeJson(const QString& name, const QJsonObject& content) const {
  ensure();
  writeFileDurably(filePath(name), QJsonDocument(content).toJson(QJsonDocument::Compact), 0600,
                   TDurableFile::Replace::Allowed);
}

void TStateFolder::updateJson(
    const QString& name,
    const std::function<std::optional<QJsonObject>(QJsonObject)>& change) const {
  // Held across both the read and the write. writeJson calls ensure() but takes no lock, so it
  // does not wait for this one.
  const Lock lock = this->lock();
  if (const std::optional<QJsonObject> content = change(readJson(name).value_or(QJsonObject())))
    writeJson(name, *content);
}

void TStateFolder::remove(const QString& name) const {
  QFile::remove(filePath(name));
}

TStateFolder::Lock TStateFolder::lock() const {
  ensure();
  return Lock(path_);
}
