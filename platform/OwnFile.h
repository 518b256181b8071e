#pragma once
// A file at a name where something else may lie instead: the run log, the status file, the state
// folder's files. It is opened as the run lock's file is: without following a symbolic link
// (O_NOFOLLOW: the link's target could be any file the account can write) and without waiting
// (O_NONBLOCK: opening a FIFO waits for its other end for ever), and it is used only when what
// was opened is a regular file of the running account, checked on the open file (fstat), not on
// its name. Reads count the bytes they take instead of trusting the size the file reports: a
// device or a file of /proc reports none and may never end.
#include <sys/stat.h>
#include <sys/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

#include "platform/Errors.h"

// What lies at a file's name is not a regular file of the running account.
class EUnusableFile : public EInOutError {
 public:
  EUnusableFile(QString path, QString reason);
  const QString& path() const { return path_; }
  const QString& reason() const { return reason_; }

 private:
  QString path_;
  QString reason_;
};

// Why a file of this status is not a regular file of the running account ("it is a FIFO, not a
// regular file", "it belongs to another account (user id 65534)"); empty when it is one.
QString ownFileProblem(const struct stat& status);

// Why the folder at path is not the running account's own and closed to the writes of every
// other account: not a folder, another account's, or writable by its group or by all; empty
// when it is, and when nothing is there. A symbolic link counts by its target.
QString ownFolderProblem(const QString& path);

class TOwnFile {
 public:
  // Opens path with flags (O_RDONLY; O_WRONLY | O_APPEND | O_CREAT; ...), to which O_NOFOLLOW,
  // O_NONBLOCK and O_CLOEXEC are added; a file created gets mode, less the umask. None when there
  // is no file and flags do not create one. Raises EUnusableFile when something other than a
  // regular file of the running account lies there, EInOutError when it cannot be opened.
  static std::optional<TOwnFile> open(const QString& path, int flags, mode_t mode = 0600);

  TOwnFile(TOwnFile&& other) noexcept;
  TOwnFile& operator=(TOwnFile&& other) noexcept;
  TOwnFile(const TOwnFile&) = delete;
  TOwnFile& operator=(const TOwnFile&) = delete;
  ~TOwnFile();

  // The rest of the file, at most limit bytes; raises EInOutError when there are more or a read
  // fails.
  QByteArray readAll(qint64 limit);
  // Writes every byte; raises EInOutError.
  void write(QByteArrayView bytes);
  // The size of the open file; raises EInOutError.
  qint64 size() const;
  // The open file's type and permission bits (st_mode); raises EInOutError.
  mode_t mode() const;
  // At most length bytes from offset, without moving the file's position; raises EInOutError.
  QByteArray readAt(qint64 offset, qint64 length) const;
  // Cuts the file to length bytes; raises EInOutError.
  void truncate(qint64 length);
  // Makes what was written durable, the size with it (fdatasync); raises EInOutError.
  void sync();

 private:
  TOwnFile(int fd, QString path) : fd_(fd), path_(std::move(path)) {}
  [[noreturn]] void fail(const QString& action, int error) const;

  int fd_ = -1;
  QString path_;
};

// The content of the regular file of the running account at path, at most limit bytes; none
// when there is no file. Raises EUnusableFile when something else lies there, EInOutError when it
// cannot be read or holds more than limit bytes.
std::optional<QByteArray> readOwnFile(const QString& path, qint64 limit);

// The same for a file that holds a secret (a private key): also refused (EUnusableFile) when
// the accounts of its group or every account may read or write it, since another account could
// then have copied or replaced the secret.
std::optional<QByteArray> readPrivateOwnFile(const QString& path, qint64 limit);
