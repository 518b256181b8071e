#pragma once
// A POP3 session: log-in with USER and PASS, STAT, LIST, RETR, DELE, QUIT. Deletions take
// effect only when the session ends with QUIT (Disconnect); a session dropped any other way
// (Drop, the destructor, a lost connection) deletes nothing.
//
// Retrieval is byte-exact (the bytes between the positive reply and the terminating line, with
// the server's dot-stuffing undone) and bounded: a message larger than the size limit, as the
// server announces it or as it turns out while it is read, is not kept in memory, and every
// command has an overall deadline besides the read timeout that bounds each single wait.
//
// The connection is made secure, and the user signed in, as TMailboxSession says: STLS (RFC
// 2595) before the user name is sent, or AUTH (RFC 5034) with an OAuth 2.0 access token.
//
// The messages are those LIST gives, whatever STAT claims.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <memory>

#include "mail/MailboxSession.h"

class TInternetMessage;
class TMultilineDecoder;
class TPop3Wire;

class TPop3Session : public TMailboxSession {
 public:
  static constexpr quint16 kDefaultPort = 110;      // RFC 1939
  static constexpr quint16 kImplicitTlsPort = 995;  // RFC 8314
  // What Connect does for a mode on a port.
  static TlsStep PlanTls(TlsMode mode, quint16 port) {
    return planTls(mode, port, kImplicitTlsPort);
  }

  explicit TPop3Session(TMailboxSettings settings);
  ~TPop3Session() override;  // drops the connection without QUIT

  bool Connected() const override { return wire_ != nullptr; }
  bool Encrypted() const override;
  // Capability lines of the server's CAPA answer (empty when it has none).
  const QStringList& Capabilities() const { return capabilities_; }

  // STAT: the number of messages the server claims; a negative reply raises.
  qint64 CheckMessages();
  // STAT, then LIST: the messages LIST gives, in its order, with their sizes; with the listUids
  // setting, then UIDL for their names (none when the server has no UIDL). A negative reply to STAT
  // or LIST raises; so does an answer past its budget (16 MB, for UIDL as many bytes as the longest
  // names of the messages listed take, up to 64 MB), and the connection is dropped.
  QList<TMailboxEntry> List() override;
  // What STAT claimed (-1 before it was asked).
  qint64 ClaimedCount() const override { return claimed_; }
  // The size of message n as the server's LIST announces it (LIST is sent once, before the
  // first retrieval or deletion); -1 when the server does not list that number.
  qint64 MessageSize(int number);
  // RETR n (counted from 1) into the message: cleared and filled only when retrieved. A reply
  // that holds no message (nothing, or nothing but line ends) is Refused, with LastReply saying
  // so. A broken connection, or a reply that does not end within the deadline, raises.
  Retrieval Retrieve(int number, TInternetMessage& message);
  // The same, giving the retrieved bytes.
  Retrieval RetrieveRaw(int number, QByteArray& raw);
  Retrieval Retrieve(const TMailboxEntry& entry, QByteArray& raw) override;
  // DELE n: marks the message; the result tells whether the server accepted it.
  bool Delete(int number);

  // The server lists PIPELINING among its capabilities (RFC 2449): commands may be sent
  // without waiting for the answers to those before them.
  bool Pipelining() const;
  // When the server pipelines: sends RETR for the messages of list from index `from` on that
  // are not on their way yet, within the window (kAheadMessages, kAheadBytes), so that they
  // travel while the caller works; Retrieve then reads their replies. Otherwise nothing.
  void RetrieveAhead(const QList<TMailboxEntry>& list, qsizetype from) override;
  // DELE n whose answer is not waited for when the server pipelines (it is read before the next
  // reply the caller needs); Delete otherwise. Like every deletion it takes effect only with
  // QUIT.
  void MarkForDeletion(int number);
  // MarkForDeletion when the settings delete imported messages; nothing when they keep them.
  void Imported(const TMailboxEntry& entry) override;
  // QUIT (a failure of it is swallowed), then close: marked messages are removed.
  void Disconnect() override;
  // Closes the connection without any further command: marked messages stay.
  void Drop() override;

 private:
  struct Reply {
    bool positive;
    QString text;  // the line as received, password hidden
  };

  // The opening's steps (see TMailboxSession) in POP3's words.
  void open(std::unique_ptr<TTransport> transport) override;
  TTransport& transport() override;
  bool greet() override;             // "+OK ..."; POP3 has no log-in before USER
  void readCapabilities() override;  // CAPA, whose absence is no failure
  bool offersStartTls() const override;
  StartTlsAnswer askStartTls() override;        // STLS (RFC 2595)
  void logInWithPassword() override;            // USER, then PASS
  QStringList saslMechanisms() const override;  // CAPA's "SASL" line
  // AUTH (RFC 5034); a continuation is "+ " and the challenge.
  SaslAnswer saslStep(const QByteArray& line, bool first, const QString& command,
                      TransportClock::time_point until) override;

  [[noreturn]] void refused(const QString& command, const Reply& reply);
  Reply command(const QByteArray& line, const QString& name, qint64 expectedBytes = 0);
  Reply readReply(const QString& name, TransportClock::time_point until, qint64 expectedBytes);
  // discard: past the limit the body is dropped, not a failure.
  QByteArray readBody(const QString& name, qint64 limit, TransportClock::time_point until,
                      qint64 expectedBytes, bool discard = false);
  bool offers(const QString& capability) const;
  void ensureListed();
  void readUids();
  // A command sent ahead whose reply has not been read.
  struct Pending {
    bool retrieval;  // RETR, else DELE
    int number;
    qint64 announced;
  };
  bool retrievable(int number, qint64& announced);
  void sendAhead(const QByteArray& line, Pending pending);
  bool readRepliesBefore(int number);
  void readPendingReplies();

  std::unique_ptr<TPop3Wire> wire_;
  QStringList capabilities_;
  qint64 claimed_ = -1;                // from STAT
  bool listed_ = false;                // LIST has been read
  QList<TMailboxEntry> listing_;       // from LIST, in its order
  QHash<int, qint64> announcedSizes_;  // from LIST
  std::deque<Pending> pending_;        // in the order they were sent
};
