#pragma once
// A file written so that it is either whole and on disk or not there at all: the bytes go to a
// new temporary file beside the target, every write, the sync and the close are checked, the
// file then takes its final name and the folder is synced, so that a power cut cannot lose the
// name once commit() has returned. Nothing at the target's name is ever followed (a symbolic
// link there is a name like any other), and without replacing a name already taken is left as
// it is: the commit fails with EFileExists.
#include <sys/types.h>

#include <QByteArrayView>
#include <QString>

#include "platform/Errors.h"

// The name a file was to take is already there (a file, a link, anything).
class EFileExists : public EInOutError {
 public:
  using EInOutError::EInOutError;
};

class TDurableFile {
 public:
  enum class Replace { Allowed, Forbidden };

  // Creates the temporary file beside path with mode (less the umask). Raises EInOutError.
  TDurableFile(QString path, mode_t mode);
  // A file not committed is removed.
  ~TDurableFile();
  TDurableFile(const TDurableFile&) = delete;
  TDurableFile& operator=(const TDurableFile&) = delete;

  // Gives the file exactly mode, whatever the umask (a file that other accounts must read).
  void setMode(mode_t mode);
  // Appends bytes; raises EInOutError with the system's reason.
  void write(QByteArrayView bytes);
  qint64 written() const { return written_; }
  // Syncs and closes the file, gives it its name and syncs the folder. Raises EFileExists when
  // the name is taken and replace is Forbidden, EInOutError on any other failure; the target
  // is then as it was before.
  void commit(Replace replace);

 private:
  [[noreturn]] void fail(const QString& reason);
  void discard();

  QString path_;
  QString temporary_;
  int fd_ = -1;
  qint64 written_ = 0;
  bool committed_ = false;
};

// Makes a name made, renamed or linked in the folder durable; 0, or the errno of the failure.
int syncFolder(const QString& folder);

// Writes bytes to path in one go (see TDurableFile).
void writeFileDurably(const QString& path, QByteArrayView bytes, mode_t mode,
                      TDurableFile::Replace replace);
