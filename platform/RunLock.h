#pragma once
// A lock of the operating system that marks one job as running on this machine: taken with a
// key that names the job, held until it is released or its process ends (also when the process
// is killed, so nothing stale is ever left: a file left behind is locked by nobody), and seen by
// every process of the machine that asks with the same key. It locks a small file of its own and
// nothing else, so no other program is ever kept waiting by it.
//
// The file lies in the service's own runtime folder when systemd gives one (RUNTIME_DIRECTORY:
// only the installation's account can write there), else in the machine's lock folder. There any
// account can create files, so what is found at the lock's name is trusted only when it is a
// regular file of the running account: it is opened without following links and without
// waiting (a FIFO would block an open for ever), and anything else stops the run untouched.
#include <QByteArray>
#include <QString>
#include <memory>

#include "platform/Errors.h"

// What lies at the lock file's name is not a lock file of the running account.
class ERunLockUnusable : public Exception {
 public:
  ERunLockUnusable(QString path, QString reason)
      : Exception(QStringLiteral("The lock file %1 cannot be used: %2").arg(path, reason)),
        path_(std::move(path)),
        reason_(std::move(reason)) {}
  const QString& path() const { return path_; }
  const QString& reason() const { return reason_; }

 private:
  QString path_;
  QString reason_;
};

class TRunLock {
 public:
  // The lock for key, or null when another process holds it. Raises ERunLockUnusable when
  // something else lies at the lock's name, Exception when the lock file cannot be made.
  static std::unique_ptr<TRunLock> tryAcquire(const QString& key);
  // The file locked for key.
  static QString filePath(const QString& key);

  ~TRunLock();
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

 private:
  TRunLock(int fd, QByteArray path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  QByteArray path_;
};
