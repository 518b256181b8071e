#pragma once
// The mailbox as the import sees it, whatever the protocol: the messages waiting, each retrieved
// byte for byte within the size limit, retrievals sent ahead while one is stored, a message
// marked imported after its last commit (deleted, moved or left as the settings say), and the
// session ended well or dropped. The road of one message is written once, against this.
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>

// How the connection is made secure.
enum class TTlsMode {
  Auto,      // implicit TLS on the protocol's TLS port, else STARTTLS/STLS when offered, else plain
  Implicit,  // TLS from the first byte, on the configured port
  StartTls,  // STARTTLS/STLS, required: a server that does not offer it is refused
  None,      // plain text
};

// What a session does, from the mode and the port, to make its connection secure.
enum class TTlsStep { Implicit, StartTlsRequired, StartTlsIfOffered, Plain };
// implicitTlsPort: the protocol's port of implicit TLS (995, 993), which the automatic mode takes
// as TLS from the first byte.
TTlsStep planTls(TTlsMode mode, quint16 port, quint16 implicitTlsPort);

// One message as the mailbox lists it, in the order the import takes them.
struct TMailboxEntry {
  qint64 id = 0;     // POP3: the message number; IMAP: the UID
  qint64 size = -1;  // as the server announces it
  QString uid;       // a name that stays the message's own across sessions ("" when none)
};

// The folder imported messages are moved to (IMAP), as the session found it when it opened.
struct TMailboxTarget {
  enum class State {
    None,      // no target folder (messages are kept or deleted)
    Present,   // there, able to hold messages
    Created,   // was missing, created now
    Missing,   // (read-only) missing; nothing seen forbids creating it (reason says what was)
    Unusable,  // cannot hold messages or cannot be created: reason says why
  };
  State state = State::None;
  QString name;  // on the server, in plain text
  QString reason;
};

class TMailbox {
 public:
  enum class Retrieval {
    Retrieved,  // the message is there, byte for byte
    Refused,    // the server answered negatively, does not list it, or sent no message (nothing,
                // a part): nothing changed
    TooLarge,   // over the size limit, announced or while read: nothing kept, nothing changed
  };
  // What becomes of a message once it is imported.
  enum class AfterImport { Keep, Delete, Move };

  virtual ~TMailbox();

  // Connects, makes the connection secure as configured and logs in; raises an Exception whose
  // message names the server and says why.
  virtual void Connect() = 0;
  virtual bool Encrypted() const = 0;
  // Every message waiting, with its size as announced.
  virtual QList<TMailboxEntry> List() = 0;
  // The number of messages the server claimed besides its list (POP3's STAT), -1 when it has no
  // such claim.
  virtual qint64 ClaimedCount() const { return -1; }
  virtual Retrieval Retrieve(const TMailboxEntry& entry, QByteArray& raw) = 0;
  // Lets the messages of list from index `from` on travel while one is stored (when the server
  // allows commands to be pipelined); may do nothing.
  virtual void RetrieveAhead(const QList<TMailboxEntry>& list, qsizetype from) = 0;
  // The message's last commit is done: it is deleted, moved or left, as configured.
  virtual void Imported(const TMailboxEntry& entry) = 0;
  // Ends the session well: what was marked takes effect.
  virtual void Disconnect() = 0;
  // Drops the connection without ending the session.
  virtual void Drop() = 0;
  // The size limit of a message, in bytes (negative: none).
  virtual qint64 MaxMessageSize() const = 0;
  // The server's last reply line, for reports.
  virtual QString LastReply() const = 0;
  // host:port, for reports.
  virtual QString Server() const = 0;
  // Where the names (uid) of List() hold: IMAP's folder and its UIDVALIDITY, valid after
  // List(); empty for POP3, whose names hold for the whole mailbox.
  virtual QString UidFolder() const { return QString(); }
  virtual QString UidValidity() const { return QString(); }
  // The folder imported messages go to, valid after Connect (a read-only session reports what an
  // import would find); none when they are kept or deleted.
  virtual TMailboxTarget Target() const { return {}; }
};
