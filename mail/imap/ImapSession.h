#pragma once
// An IMAP session (libetpan's IMAP code over our transport): log-in, one folder selected, its
// messages listed with their sizes in UID order, each fetched with BODY.PEEK[] (the \Seen flag
// is never set by the import), and each imported message moved into another folder, deleted or
// left where it is, right after its last commit.
//
// A move is UID MOVE (RFC 6851) when the server lists MOVE, else UID COPY, \Deleted and
// UID EXPUNGE (RFC 4315). UID EXPUNGE goes out for a batch of messages (every kExpungeBatch
// messages or kExpungeEvery, and when the session ends): a server may take a second for each
// one. A server without UIDPLUS can only expunge every \Deleted message of the folder at once:
// EXPUNGE is sent when the session ends well (Disconnect), and only when no message this session
// did not mark carries \Deleted; otherwise its messages stay marked, and the warning handler says
// so.
//
// The target folder is settled when the session opens, before the first message is imported: a
// name relative to the user's folders goes into the personal namespace the server announces
// (RFC 2342; "INBOX." on Courier and Cyrus), it is looked for as the server lists it (a name that
// differs only in case is the server's folder) and created if missing (a CREATE refused for a
// folder that is there, [ALREADYEXISTS], finds it). A folder that cannot hold messages or cannot
// be created stops the session there. Folder names travel in modified UTF-7.
//
// A read-only session (a check) changes nothing in the mailbox: the folder is examined, the
// target folder is looked for and judged but never created.
//
// An untagged answer libetpan cannot read (Mailutils' "* 1 EXPUNGED") is passed over when the
// command that provoked it needs no data and its tagged answer is OK; the warning handler gets
// the first such line of the session. Under a command whose data is needed it ends the session.
//
// Commands are pipelined where IMAP allows it (RFC 3501, 5.5; every command here names messages
// by UID): fetches of the next messages travel while the caller stores one, and a move or a
// deletion is sent after the message's last commit without waiting for its answer, which is
// read before the next answer the caller needs (a refusal is raised then). A copy is waited
// for, so that no message is marked deleted before its copy exists.
//
// A retrieval counts only when the whole message came: a BODY[] that is NIL or empty, a section
// other than the whole message (BODY[HEADER]) or far fewer bytes than RFC822.SIZE announced
// leave the message where it is, refused, as a server's NO to the fetch would.
//
// Memory stays bounded whatever the server claims: a message whose RFC822.SIZE is over the size
// limit is not fetched, the bytes of a body are taken as they arrive and dropped past the limit,
// bodies held before their turn share one budget (the size limit and the window's bytes), the
// listing has a fixed budget whatever EXISTS says, and every other response has a budget of
// bytes (TImapStream). Each command has an overall deadline besides the read timeout that bounds
// each single wait.
//
// The connection is made secure, and the user signed in, as TMailboxSession says: implicit TLS
// (port 993 in the automatic mode) or STARTTLS before the log-in; LOGIN, or AUTHENTICATE with an
// OAuth 2.0 access token.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "mail/MailboxSession.h"

struct mailimap;
struct mailimap_response;
class TImapStream;

class TImapSession : public TMailboxSession {
 public:
  // The ports of RFC 3501 and of implicit TLS (RFC 8314).
  static constexpr quint16 kDefaultPort = 143;
  static constexpr quint16 kImplicitTlsPort = 993;
  // The messages expunged together (UIDPLUS), and the longest one waits for the others.
  static constexpr int kExpungeBatch = 50;
  static constexpr std::chrono::seconds kExpungeEvery{2};
  // What Connect does for a mode on a port (implicit TLS on 993 in the automatic mode).
  static TlsStep PlanTls(TlsMode mode, quint16 port) {
    return planTls(mode, port, kImplicitTlsPort);
  }

  // A read-only session changes nothing in the mailbox: EXAMINE, no target folder created,
  // Imported does nothing.
  explicit TImapSession(TMailboxSettings settings);
  ~TImapSession() override;  // drops the connection without LOGOUT

  using TargetFolder = TMailboxTarget;
  TMailboxTarget Target() const override { return target_; }

  // Connect (see TMailboxSession) then selects the folder (read-only with EXAMINE when messages
  // are kept or the session is read-only) and settles the target folder: it returns only when the
  // folder is open and, unless read-only, the target folder is there to take messages.
  bool Connected() const override { return imap_ != nullptr; }
  bool Encrypted() const override;
  // The server's capabilities after the log-in, upper case ("IMAP4REV1", "MOVE", "UIDPLUS").
  QStringList Capabilities() const;
  bool Offers(const char* capability) const;

  // The messages of the folder with their sizes (RFC822.SIZE), in UID order; an entry's id is
  // its UID.
  QList<TMailboxEntry> List() override;
  // The message's bytes (BODY.PEEK[]): at most the size limit, never for a message whose
  // RFC822.SIZE (as List gave it) is over the limit.
  Retrieval Retrieve(const TMailboxEntry& message, QByteArray& raw) override;
  // Sends fetches for the messages of the list from index `from` on that are not on their way
  // yet, within the window (kAheadMessages, kAheadBytes), so that they travel while the caller
  // works; Retrieve then reads their answers.
  void RetrieveAhead(const QList<TMailboxEntry>& list, qsizetype from) override;
  // The message's last commit is done: moves it, deletes it or leaves it, as set. A refusal of
  // the server raises EMailboxError (here, or when its answer is read): the message stays in the
  // folder.
  void Imported(const TMailboxEntry& message) override;
  // Ends the session well: the last batch's UID EXPUNGE, the answers still due, EXPUNGE when
  // deletions are still due (a server without UIDPLUS), then LOGOUT; a failure of the logout is
  // swallowed. A refusal read here is raised once the session has ended.
  void Disconnect() override;
  // Closes the connection. While it works, the UID EXPUNGE of messages already marked (each after
  // its last commit) still goes out, and the answers to commands already sent are read, within
  // their deadlines; nothing else is sent.
  void Drop() override;

  QString UidFolder() const override { return settings_.folder; }
  QString UidValidity() const override;

 private:
  struct Handlers;
  // The opening's steps (see TMailboxSession) in IMAP's words; libetpan keeps the tags.
  void open(std::unique_ptr<TTransport> transport) override;  // and libetpan's session on it
  TTransport& transport() override;
  bool greet() override;  // "* OK", or "* PREAUTH": logged in already
  void readCapabilities() override;
  bool offersStartTls() const override;
  StartTlsAnswer askStartTls() override;  // STARTTLS
  // LOGIN, unless the server says LOGINDISABLED.
  void logInWithPassword() override;
  QStringList saslMechanisms() const override;  // the AUTH= capabilities
  // AUTHENTICATE (ImapSessionSasl.cpp); a continuation is "+" and the challenge.
  SaslAnswer saslStep(const QByteArray& line, bool first, const QString& command,
                      TransportClock::time_point until) override;
  // The capabilities again (they may grow after the log-in), the namespaces, the folder selected
  // and the target folder settled.
  void signedIn(bool preauthenticated, bool withToken) override;
  // Starts a command: its deadline and the bytes its answer may hold besides bodies.
  void begin(qint64 expectedBytes, qint64 budget);
  // Checks a libetpan result: the stream's failure drops the connection and raises, a refusal
  // raises with the server's text.
  void check(int result, const QString& command);
  // True when libetpan reports success; false when the server refused (the reason is in
  // lastReply_). A failed connection, or an answer that is not IMAP, ends the session and raises.
  bool succeeded(int result, const QString& command);
  // The connection failed under the command under way.
  [[noreturn]] void streamLost(const QString& command);
  // The tagged answer whose first line has been read: MAILIMAP_NO_ERROR for OK, else libetpan's
  // failure or MAILIMAP_ERROR_PROTOCOL for NO and BAD.
  int taggedAnswer(int status, mailimap_response* response);
  // The folders (ImapSessionFolders.cpp).
  void readHierarchy();
  QByteArray wireName(const QString& folder) const;
  QByteArray targetWireName() const;
  bool absolute(const QByteArray& name) const;
  void select();
  struct Listed {
    QByteArray name;
    bool selectable = true;
    bool inferiors = true;  // may hold folders
  };
  std::optional<Listed> findFolder(const QByteArray& name);
  void settleTarget();
  QString whyNotCreatable(const QByteArray& name);
  bool createFolder(const QByteArray& name);
  QString plainName(const QByteArray& wire) const;
  void markDeleted(qint64 uid);
  void expungeBatch();
  void expungeIfOnlyOurs();
  // A command sent without waiting for its answer.
  struct Pending {
    int tag = 0;
    bool fetch = false;
    qint64 uid = 0;
    qint64 expected = 0;  // bytes of the answer, for its deadline
    QString name;
  };
  void send(const QByteArray& command, Pending pending);
  // A command whose answer carries no data: sent after the answers due, its answer read at once.
  bool simpleCommand(const QByteArray& line, const QString& name);
  bool readAnswer(const Pending& pending);
  // The lines up to the tagged answer after an untagged one libetpan could not read (unreadable:
  // that line, empty when it was not untagged), and the tagged answer parsed.
  int passOverUnreadable(mailimap_response** response, QByteArray& unreadable);
  bool readAnswersBefore(qint64 fetchUid);
  void readAllAnswers();
  void settle();
  void sendFetch(const TMailboxEntry& message);
  bool awaited(qint64 uid) const;
  void onMessage(qint64 uid, qint64 size, bool whole, bool partial);
  bool onBody(bool whole, const char* bytes, qsizetype length);
  qint64 aheadBudget() const;
  Retrieval refused(QString reason);

  std::unique_ptr<TImapStream> stream_;
  mailimap* imap_ = nullptr;
  qint64 expectedBytes_ = 0;          // of the command under way
  char delimiter_ = '/';              // between the levels of a folder name, on this server
  QByteArray personalPrefix_;         // of the personal namespace ("INBOX."), when announced
  QByteArrayList namespacePrefixes_;  // of every namespace announced
  TargetFolder target_;
  QByteArray targetWireName_;  // the target folder as the server lists it
  QList<qint64> toExpunge_;    // marked \Deleted, their UID EXPUNGE not sent yet (UIDPLUS)
  TransportClock::time_point firstToExpunge_;
  bool unreadableSaid_ = false;
  bool expungeDue_ = false;
  QSet<qint64> markedDeleted_;  // by this session, awaiting an EXPUNGE (no UIDPLUS)

  // What the FETCH answers deliver: sizes while the folder is listed, else bodies. A server may
  // answer pipelined fetches in any order, even inside the answer to another command: a body
  // is taken as it comes and kept under its UID when a fetch of ours waits for it.
  bool listing_ = false;
  QList<TMailboxEntry> listed_;
  QByteArray body_;  // of the FETCH answer being read
  qint64 bodySize_ = 0;
  qint64 expectedBody_ = 0;  // the size announced for the fetch whose answer is being read
  bool bodyOverflowed_ = false;
  qint64 reading_ = 0;           // the UID whose fetch's tagged answer is being read
  std::deque<Pending> pending_;  // in the order they were sent
  // Messages whose bodies came before Retrieve asked for them (within the window of
  // RetrieveAhead), and the answers to their fetches once read.
  struct Fetched {
    bool answered = false;  // the fetch's tagged answer has been read
    bool accepted = false;  // ... and it was OK
    bool found = false;     // a body section came
    bool whole = false;     // ... and it was BODY[], the whole message
    bool overflowed = false;
    QByteArray body;
    QString reply;
  };
  QHash<qint64, Fetched> fetched_;
  qint64 keptBytes_ = 0;  // the bytes of the bodies in fetched_
  int lastTag_ = 0;       // the tag of the last command sent
};
