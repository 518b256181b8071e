#include "platform/StateFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include "platform/Errors.h"

TStateFolder::TStateFolder(QString path) : path_(std::move(path)) {}

QString TStateFolder::locate(const QString& configured, const QString& executableFolder) {
  if (!configured.isEmpty())
    return QDir::isAbsolutePath(configured) ? configured
                                            : QDir(executableFolder).filePath(configured);
  const QString systemd = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
  if (!systemd.isEmpty()) return systemd;
  return QDir(executableFolder).filePath(QStringLiteral("stato"));
}

void TStateFolder::ensure() const {
  if (QDir(path_).exists()) return;
  if (!QDir().mkpath(path_) ||
      !QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
    throw Exception(QStringLiteral("Cannot create the state folder %1").arg(path_));
}

QString TStateFolder::filePath(const QString& name) const {
  return QDir(path_).filePath(name);
}

QString TStateFolder::fileName(const QString& prefix, const QStringList& key) {
  const QByteArray hash =
      QCryptographicHash::hash(key.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256).toHex();
  return prefix + QLatin1Char('-') + QString::fromLatin1(hash.left(16)) + QStringLiteral(".json");
}

std::optional<QJsonObject> TStateFolder::readJson(const QString& name, QString* damaged) const {
  QFile file(filePath(name));
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly)) {
    if (damaged) *damaged = file.errorString();
    return std::nullopt;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    if (damaged) *damaged = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  return document.object();
}

void TStateFolder::writeJson(const QString& name, const QJsonObject& content) const {
  QSaveFile file(filePath(name));
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner) ||
      file.write(QJsonDocument(content).toJson()) < 0 || !file.commit())
    throw EInOutError(
        QStringLiteral("Cannot write %1: %2").arg(filePath(name), file.errorString()));
}

void TStateFolder::remove(const QString& name) const {
  QFile::remove(filePath(name));
}
