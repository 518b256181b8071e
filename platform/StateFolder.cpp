#include "platform/StateFolder.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>

#include "platform/DurableFile.h"
#include "platform/Errors.h"

namespace {

// A state file is small; anything larger is not ours.
constexpr qint64 kLargestStateFile = 64 * 1024 * 1024;

}  // namespace

TStateFolder::TStateFolder(QString path) : path_(std::move(path)) {}

QString TStateFolder::locate(const QString& configured, const QString& executableFolder) {
  const QString value = configured.trimmed();
  if (!value.isEmpty())
    return QDir::cleanPath(QDir::isAbsolutePath(value) ? value
                                                       : QDir(executableFolder).filePath(value));
  // systemd passes one folder per StateDirectory= entry, separated by colons.
  const QString systemd = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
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
  const QByteArray digest =
      QCryptographicHash::hash(key.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  return QStringLiteral("%1-%2-%3.json")
      .arg(prefix, readable.left(60), QString::fromLatin1(digest));
}

void TStateFolder::ensure() const {
  const QByteArray folder = QFile::encodeName(path_);
  if (::mkdir(folder.constData(), 0700) == 0 || errno == EEXIST) {
    if (QFileInfo(path_).isDir()) return;
    throw Exception(
        QStringLiteral("The state folder %1 is not a folder").arg(QDir::toNativeSeparators(path_)));
  }
  const int error = errno;
  if (error == ENOENT && QDir().mkpath(path_) && ::chmod(folder.constData(), 0700) == 0) return;
  throw Exception(
      QStringLiteral("Cannot create the state folder %1: %2")
          .arg(QDir::toNativeSeparators(path_), QString::fromLocal8Bit(std::strerror(error))));
}

std::optional<QJsonObject> TStateFolder::readJson(const QString& name, QString* damaged) const {
  QFile file(filePath(name));
  if (!file.exists()) return std::nullopt;
  const auto broken = [&](const QString& reason) -> std::optional<QJsonObject> {
    if (damaged) *damaged = reason;
    return std::nullopt;
  };
  if (!file.open(QIODevice::ReadOnly)) return broken(file.errorString());
  if (file.size() > kLargestStateFile) return broken(QStringLiteral("the file is too large"));
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError) return broken(error.errorString());
  if (!document.isObject()) return broken(QStringLiteral("not a JSON object"));
  return document.object();
}

void TStateFolder::writeJson(const QString& name, const QJsonObject& content) const {
  ensure();
  writeFileDurably(filePath(name), QJsonDocument(content).toJson(QJsonDocument::Compact), 0600,
                   TDurableFile::Replace::Allowed);
}

void TStateFolder::remove(const QString& name) const {
  QFile::remove(filePath(name));
}
