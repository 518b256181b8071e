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
// The memory is a file and its journal (TStateJournal): each message remembered is a line
// appended to the journal and synced, and the file is written again only at the end of a session
// that ended well, when the journal is folded into it, and only when that is worth it (see
// keepOnly). A run that stops half-way keeps what it remembered up to the line a crash may tear.
// Either one damaged, or not a regular file of the account, makes the whole memory count as
// absent: a list that cannot be trusted must not have mail skipped.
//
// The file of earlier versions holds names only: such a name matches by name alone, as it did
// when it was written, and takes the size the server lists at the end of the next session that
// ended well (keepOnly), when the file is written in the new form.
#include <QHash>
#include <QList>
#include <QString>

#include "mail/Mailbox.h"
#include "platform/StateFolder.h"
#include "platform/StateJournal.h"

class TSeenMessages {
 public:
  // The memory of the mailbox of user on server (host:port) for protocol; folderName and
  // validity: IMAP's folder and UIDVALIDITY ("" for POP3): a file kept under another validity
  // is forgotten. A damaged memory counts as empty, with why in damaged().
  TSeenMessages(TStateFolder folder, const QString& protocol, const QString& server,
                const QString& user, const QString& folderName = QString(),
                const QString& validity = QString());

  // The message's name is remembered with its size; a size unknown on either side (-1: the
  // server did not give one, or an entry of an earlier version) matches any.
  bool contains(const TMailboxEntry& message) const;
  qsizetype size() const { return seen_.size(); }
  // Remembers the message (a name without its size replaces what was remembered under it) and
  // appends it to the journal at once; raises EInOutError.
  void add(const TMailboxEntry& message);
  // Forgets what the server no longer lists (a name it may give a new message later, or gave
  // another one already), after a session that ended well; an entry without size takes the size
  // listed. Then folds the journal into the file when the file must change, or when the journal
  // has grown to a quarter of it; otherwise the journal stays for the next session. Raises
  // EInOutError.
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
  using Sizes = QHash<QString, qint64>;  // name -> size (kUnknownSize: not known)
  // What the folder holds for this memory: the file, then the journal's lines over it.
  struct Stored {
    Sizes seen;
    qsizetype fileEntries = 0;   // of the file, under this validity
    qsizetype journalLines = 0;  // whole lines of the journal, of any validity
    QString damaged;             // why nothing of it counts
  };
  Stored readStored() const;
  void replay(const QByteArrayList& lines, Stored& stored) const;
  // Forgets from seen what listed does not hold (by name and size) and gives entries without a
  // size the size listed; whether anything changed.
  static bool keepListed(Sizes& seen, const Sizes& listed);
  void fold(const Sizes& listed);

  TStateFolder folder_;
  QString name_;
  TStateJournal journal_;
  QString validity_;
  Sizes seen_;
  QString damaged_;
  qsizetype fileEntries_ = 0;   // entries the file held when it was last read or written
  qsizetype journalLines_ = 0;  // lines the journal holds since, as far as this object knows
  bool unwritten_ = false;      // a message remembered that the journal could not take
};
