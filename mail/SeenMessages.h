#pragma once
// The messages of one mailbox that earlier runs imported or found already imported, by the name
// the server gives each one (POP3's UIDL; IMAP's UID within its UIDVALIDITY), remembered in the
// state folder so that a mailbox whose mail is kept on the server costs a run only its new mail.
// The memory only saves work: a message it forgets (a lost or damaged file, a crash before it
// was written) is retrieved again and meets the duplicate test, so nothing is ever imported twice
// or skipped because of it.
#include <QSet>
#include <QString>
#include <QStringList>

#include "platform/StateFolder.h"

class TSeenMessages {
 public:
  // The memory of the mailbox of user on server (host:port) for protocol; folderName and
  // validity: IMAP's folder and UIDVALIDITY ("" for POP3): a file kept under another validity
  // is forgotten. A damaged file
  // counts as empty, with why in damaged().
  TSeenMessages(TStateFolder folder, const QString& protocol, const QString& server,
                const QString& user, const QString& folderName = QString(),
                const QString& validity = QString());

  bool contains(const QString& uid) const { return !uid.isEmpty() && seen_.contains(uid); }
  qsizetype size() const { return seen_.size(); }
  // Remembers uid and writes the file at once (atomically); raises EInOutError.
  void add(const QString& uid);
  // Forgets what the server no longer lists (a name it may give a new message later), after a
  // session that ended well; writes the file when something was forgotten. Raises EInOutError.
  void keepOnly(const QStringList& listed);

  const QString& damaged() const { return damaged_; }
  QString filePath() const { return folder_.filePath(name_); }

 private:
  void write() const;

  TStateFolder folder_;
  QString name_;
  QString validity_;
  QSet<QString> seen_;
  QString damaged_;
};
