#pragma once
// An append-only record, beside a file of the state folder, of what changed since that file was
// last written: one line a change, appended and synced on its own (a few bytes and one sync,
// where rewriting the file would cost all of it), until the owner folds the lines into the file
// and removes the journal.
//
// Every line is synced before the next one is written, so a crash can damage the last line only:
// it may lack its line end, or hold bytes that never reached the disk (zeros). A last line without
// its line end is not read, and is cut off before the next line is appended, so that it never
// ends up between two whole lines. The owner decides what a whole line that does not parse means.
//
// The journal is a file of the state folder like the others: only a regular file of the running
// account is read or appended to (TOwnFile); anything else is refused and left as it was. Each
// append holds the folder's lock, and so must whoever folds the journal into its file: a line is
// either in the journal the fold reads or in a new one after it, never in one being removed.
#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QString>

#include "platform/StateFolder.h"

class TStateJournal {
 public:
  // The journal of the folder's file fileName: the same name with "l" added ("visti-....json"
  // has "visti-....jsonl", one JSON text a line).
  TStateJournal(TStateFolder folder, const QString& fileName);

  QString filePath() const { return folder_.filePath(name_); }

  // The whole lines, without their line ends; none when there is no journal. Raises
  // EUnusableFile when something other than a regular file of the account lies at its name,
  // EInOutError when it cannot be read.
  QByteArrayList read() const;
  // Appends line (which holds no line end) and syncs it, under the folder's lock; a journal made
  // by this append gets mode 0600 (less the umask) and its name is synced with the folder.
  // Raises EInOutError, EUnusableFile as read does.
  void append(QByteArrayView line) const;
  // Removes the journal once its lines are in the file; the caller holds the folder's lock.
  // Something other than a regular file of the account at its name is left as it is.
  void remove() const;

 private:
  TStateFolder folder_;
  QString name_;
};
