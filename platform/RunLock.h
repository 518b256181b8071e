#pragma once
// A lock of the operating system that marks one job as running on this machine: taken with a
// key that names the job, held until it is released or its process ends (also when the process
// is killed, so nothing stale is ever left: a file left behind is locked by nobody), and seen by
// every process of the machine that asks with the same key, whatever folder it was started from. It
// locks a small file of its own in the machine's lock folder and nothing else, so no other program
// is ever kept waiting by it.
#include <QByteArray>
#include <QString>
#include <memory>

class TRunLock {
 public:
  // The lock for key, or null when another process holds it. Raises Exception when the lock
  // file cannot be made.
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
