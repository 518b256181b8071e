#pragma once
// The folder where the program keeps what it must remember between runs (the servers known to
// speak TLS, the messages already seen, sign-in tokens): the key CartellaStato of the parameter
// file when given, else the folder that systemd passes as STATE_DIRECTORY, else "stato" beside
// the executable. Its files are JSON objects written atomically (see TDurableFile) and readable
// by the running account only; a damaged file counts as absent, so it can cost time but never
// lose or repeat mail.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

class TStateFolder {
 public:
  explicit TStateFolder(QString path);

  // The folder for a CartellaStato value (relative: beside the executable; empty: not given).
  static QString locate(const QString& configured, const QString& executableFolder);
  const QString& path() const { return path_; }
  QString filePath(const QString& name) const;
  // A file name of a readable prefix and a hash of the key's parts (server, user, ...).
  static QString fileName(const QString& prefix, const QStringList& key);

  // Creates the folder (mode 0700) when it is missing; raises Exception with the path and the
  // reason.
  void ensure() const;
  // The file's object; none when the file is absent, and none with the reason in *damaged when
  // it cannot be read or is not a JSON object.
  std::optional<QJsonObject> readJson(const QString& name, QString* damaged = nullptr) const;
  // Replaces the file atomically (mode 0600); raises EInOutError.
  void writeJson(const QString& name, const QJsonObject& content) const;
  void remove(const QString& name) const;

 private:
  QString path_;
};
