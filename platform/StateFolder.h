#pragma once
// The folder where the program keeps what it must remember between runs. Its files are JSON
// objects written atomically and readable by the running account only; a damaged file counts as
// absent.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

class TStateFolder {
 public:
  explicit TStateFolder(QString path);

  // CartellaStato (a relative value lies beside the executable) when given, else the first
  // folder of $STATE_DIRECTORY (systemd), else <executable folder>/stato.
  static QString locate(const QString& configured, const QString& executableFolder);
  const QString& path() const { return path_; }
  // Creates the folder (mode 0700) when missing; raises Exception naming the path and reason.
  void ensure() const;
  QString filePath(const QString& name) const;
  // A file name made of a readable prefix and a hash of the key's parts.
  static QString fileName(const QString& prefix, const QStringList& key);
  // The file's JSON object; none when absent, and none with why in *damaged when it cannot be
  // read or is not a JSON object.
  std::optional<QJsonObject> readJson(const QString& name, QString* damaged = nullptr) const;
  // Replaces the file atomically (mode 0600); raises EInOutError.
  void writeJson(const QString& name, const QJsonObject& content) const;
  void remove(const QString& name) const;

 private:
  QString path_;
};
