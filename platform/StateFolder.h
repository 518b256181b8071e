#pragma once
// The folder where the program keeps what it must remember between runs (the servers known to
// speak TLS, the messages already seen, sign-in tokens): the key CartellaStato of the parameter
// file when given, else the folder that systemd passes as STATE_DIRECTORY, else "stato" beside
// the executable. Its files are JSON objects written atomically (see TDurableFile) and readable
// by the running account only; a damaged file counts as absent, so it can cost time but never
// lose or repeat mail.
//
// What it holds decides where a token goes and which messages are not retrieved, so the folder
// must be the running account's own, closed to the writes of every other account, and each file
// a regular file of that account (see TOwnFile): anything else is never read and counts as a
// damaged file. A file read, changed and written again is locked meanwhile (the folder is), so
// installations sharing the folder lose none of each other's entries.
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class TStateFolder {
 public:
  // An exclusive lock (flock) on the folder, held until the object goes: whoever reads a file of
  // the folder, changes it and writes it again holds it meanwhile. The folder is locked rather
  // than a file in it: every write replaces the file, which would take a lock on it away, and a
  // lock file beside each would be one more file in the folder.
  class Lock {
   public:
    Lock(Lock&& other) noexcept;
    Lock& operator=(Lock&&) = delete;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();

   private:
    friend class TStateFolder;
    explicit Lock(const QString& path);
    [[noreturn]] static void fail(const QString& path, int error);
    int fd_ = -1;
  };

  // A state file is small; anything larger is not ours.
  static constexpr qint64 kLargestFile = 64 * 1024 * 1024;

  explicit TStateFolder(QString path);

  // The folder for a CartellaStato value (relative: beside the executable; empty: not given).
  static QString locate(const QString& configured, const QString& executableFolder);
  const QString& path() const { return path_; }
  QString filePath(const QString& name) const;
  // A file name of a readable prefix and a hash of the key's parts (server, user, ...).
  static QString fileName(const QString& prefix, const QStringList& key);

  // Why the folder cannot be used (see ownFolderProblem); empty when it can, and when it is not
  // there yet.
  QString problem() const;
  // Creates the folder (mode 0700) when it is missing; raises EInOutError with the path and the
  // reason, also when the folder is not the running account's own (see problem()).
  void ensure() const;
  // The file's object; none when the file is absent, and none with the reason in *damaged when
  // it cannot be read, is not a JSON object, is not a regular file of the running account or
  // lies in a folder that cannot be used.
  std::optional<QJsonObject> readJson(const QString& name, QString* damaged = nullptr) const;
  // Replaces the file atomically (mode 0600); raises EInOutError.
  void writeJson(const QString& name, const QJsonObject& content) const;
  // Reads the file (an empty object when it is absent or damaged), has change make the new
  // content and writes it, under a lock on the folder that every other update waits for;
  // change gives none to leave the file as it is. Raises EInOutError.
  void updateJson(const QString& name,
                  const std::function<std::optional<QJsonObject>(QJsonObject)>& change) const;
  void remove(const QString& name) const;
  // Creates the folder when it is missing (see ensure()) and locks it. Raises EInOutError.
  [[nodiscard]] Lock lock() const;

 private:
  QString path_;
};
