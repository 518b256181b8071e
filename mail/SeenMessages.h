#pragma once
// The messages of one mailbox that earlier runs imported or found already imported, by the name
// the server gives each one (POP3's UIDL; IMAP's UID within its UIDVALIDITY) and its size,
// remembered in the state folder so that a mailbox whose mail is kept on the server costs a run
// only its new mail. The size is part of the key because a POP3 server may give the name of a
// deleted message to a new one (RFC 1939): a name listed with another size is another message.
// The memory only saves work: a message it forgets (a lost or damaged file, a crash before it
// was written) is retrieved again and meets the duplicate test, so nothing is ever imported twice
// or skipped because of it.
//
// The file of earlier versions holds names only: such a name matches by name alone, as it did
// when it was written, and takes the size the server lists at the end of the next session that
// ended well (keepOnly), when the file is written in the new form.
#include <QHash>
#include <QList>
#include <QString>

#include "mail/Mailbox.h"
#include "platform/StateFolder.h"

class TSeenMessages {
 public:
  // The memory of the mailbox of user on server (host:port) for protocol; folderName and
  // validity: IMAP's folder and UIDVALIDITY ("" for POP3): a file kept under another validity
  // is forgotten. A damaged file counts as empty, with why in damaged().
  TSeenMessages(TStateFolder folder, const QString& protocol, const QString& server,
                const QString& user, const QString& folderName = QString(),
                const QString& validity = QString());

  // The message's name is remembered with its size; a size unknown on either side (-1: the
  // server did not give one, or an entry of an earlier version) matches any.
  bool contains(const TMailboxEntry& message) const;
  qsizetype size() const { return seen_.size(); }
  // Remembers the message (a name without its size replaces what was remembered under it) and
  // writes the file at once (atomically); raises EInOutError.
  void add(const TMailboxEntry& message);
  // Forgets what the server no longer lists (a name it may give a new message later, or gave
  // another one already), after a session that ended well; an entry without size takes the size
  // listed. Writes the file when something changed. Raises EInOutError.
  void keepOnly(const QList<TMailboxEntry>& listed);

  const QString& damaged() const { return damaged_; }
  QString filePath() const { return folder_.filePath(name_); }

 private:
  static constexpr qint64 kUnknownSize = -1;
  // A name remembered with one size is the message listed with another only when either size is
  // unknown or they are the same.
  static bool sameSize(qint64 remembered, qint64 listed) {
    return remembered == kUnknownSize || listed < 0 || remembered == listed;
  }
  void read(const QJsonObject& stored);
  void write() const;

  TStateFolder folder_;
  QString name_;
  QString validity_;
  QHash<QString, qint64> seen_;  // name -> size (kUnknownSize: not known)
  QString damaged_;
};
