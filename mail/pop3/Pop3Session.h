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
// The connection is made secure as the TLS mode says: implicit TLS, or STLS (RFC 2595) before
// the user name is sent; the server's certificate is always verified, and once TLS has been
// tried there is no way back to plain text. A server known to have spoken TLS before must offer
// it again: without STLS the session ends before the user name is sent.
//
// Instead of USER and PASS the session can sign in with an OAuth 2.0 access token (SASL
// XOAUTH2 or OAUTHBEARER, RFC 5034's AUTH), only under TLS and only by a mechanism the server
// lists; it never falls back to the password.
//
// The messages are those LIST gives, whatever STAT claims.
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <memory>

#include "mail/Mailbox.h"
#include "mail/MailboxError.h"
#include "mail/net/Transport.h"

class TInternetMessage;
class TOAuth2SignIn;
class TMultilineDecoder;
class TPop3Wire;

class TPop3Session : public TMailbox {
 public:
  static constexpr quint16 kDefaultPort = 110;
  static constexpr std::chrono::seconds kDefaultReadTimeout{60};
  // The slowest transfer a command's deadline allows for: 32 KiB/s (a 256 kbit/s line).
  static constexpr qint64 kSlowestBytesPerSecond = 32 * 1024;
  static constexpr quint16 kImplicitTlsPort = 995;
  // The window of retrievals sent ahead when the server pipelines: at most this many messages,
  // and beyond the first no more than this many bytes as the server announces them.
  static constexpr int kAheadMessages = 8;
  static constexpr qint64 kAheadBytes = 4 * 1024 * 1024;

  using TlsMode = TTlsMode;
  // What Connect does for a mode on a port.
  using TlsStep = TTlsStep;
  static TlsStep PlanTls(TlsMode mode, quint16 port) {
    return planTls(mode, port, kImplicitTlsPort);
  }

  TPop3Session();
  ~TPop3Session() override;  // drops the connection without QUIT
  TPop3Session(const TPop3Session&) = delete;
  TPop3Session& operator=(const TPop3Session&) = delete;

  const QString& Host() const { return host_; }
  void SetHost(const QString& host) { host_ = host; }
  quint16 Port() const { return port_; }
  void SetPort(quint16 port) { port_ = port; }
  const QString& Username() const { return username_; }
  void SetUsername(const QString& username) { username_ = username; }
  void SetPassword(const QString& password) { password_ = password; }
  // Signs in with the access token it gives instead of the password (null: the password). Not
  // owned: it must outlive Connect.
  void SetOAuth2(TOAuth2SignIn* signIn) { oauth2_ = signIn; }
  // Bounds the connect and every single read and write on the connection (at least 1 s).
  std::chrono::seconds ReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(std::chrono::seconds timeout);
  TlsMode GetTlsMode() const { return tlsMode_; }
  void SetTlsMode(TlsMode mode) { tlsMode_ = mode; }
  // A PEM file of certificates trusted besides the system's store (empty: none).
  void SetTrustedCertificates(const QString& pemFile) { trustedCertificates_ = pemFile; }
  // The largest message retrieved, in bytes (negative: no limit).
  qint64 MaxMessageSize() const override { return maxMessageSize_; }
  void SetMaxMessageSize(qint64 bytes) { maxMessageSize_ = bytes; }
  // Keep or Delete (on the final QUIT) each message marked imported.
  void SetAfterImport(AfterImport after) { afterImport_ = after; }
  // List() also asks UIDL, for the names the messages keep across sessions.
  void SetListUids(bool want) { listUids_ = want; }
  // The server was reached over TLS before: with TlsMode::Auto it must offer STLS again.
  void SetTlsSeenBefore(bool seen) { tlsSeenBefore_ = seen; }

  // The overall deadline of a command that moves expectedBytes: twice the read timeout plus the
  // time those bytes take at kSlowestBytesPerSecond (2 min + 32 s per MB with the defaults).
  std::chrono::seconds CommandDeadline(qint64 expectedBytes) const;

  // Opens the connection, makes it secure as the TLS mode says, reads the greeting, asks for
  // the capabilities (a server without CAPA is fine) and logs in with USER and PASS. Returns
  // only when logged in. A connection that cannot be made secure raises EMailboxTlsError before
  // the user name is sent.
  void Connect() override;
  bool Connected() const { return wire_ != nullptr; }
  bool Encrypted() const override;
  // Capability lines of the server's CAPA answer (empty when it has none).
  const QStringList& Capabilities() const { return capabilities_; }

  // STAT: the number of messages the server claims; a negative reply raises.
  qint64 CheckMessages();
  // STAT, then LIST: the messages LIST gives, in its order, with their sizes; with SetListUids,
  // then UIDL for their names (none when the server has no UIDL). A negative reply to STAT or
  // LIST raises; so does an answer past its budget (16 MB, for UIDL as many bytes as the
  // longest names of the messages listed take, up to 64 MB), and the connection is dropped.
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

  // The server's last reply line ("+OK ..." or "-ERR ..."), or why nothing was asked, for
  // reports.
  QString LastReply() const override { return lastReply_; }
  QString Server() const override { return where(); }

 private:
  struct Reply {
    bool positive;
    QString text;  // the line as received, password hidden
  };

  QString where() const;
  QString scrub(QString text) const;
  TransportClock::time_point deadline(qint64 expectedBytes) const;
  void requireConnected() const;
  [[noreturn]] void lost(const QString& command, const ETransportError& error,
                         qint64 expectedBytes);
  [[noreturn]] void unreadable(const QString& command);
  [[noreturn]] void refused(const QString& command, const Reply& reply);
  Reply command(const QByteArray& line, const QString& name, qint64 expectedBytes = 0);
  Reply readReply(const QString& name, TransportClock::time_point until, qint64 expectedBytes);
  // discard: past the limit the body is dropped, not a failure.
  QByteArray readBody(const QString& name, qint64 limit, TransportClock::time_point until,
                      qint64 expectedBytes, bool discard = false);
  void readCapabilities();
  bool offers(const QString& capability) const;
  void secure(const QString& how);
  void startTls(TlsStep step);
  [[noreturn]] void logInFailed(const Reply& reply);
  // The OAuth 2.0 sign-in (Pop3SessionSasl.cpp).
  void logInWithToken();
  bool tokenAccepted(const QString& mechanism, const QByteArray& response, const QByteArray& abort,
                     QString& reason);
  QStringList saslMechanisms() const;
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

  QString host_;
  quint16 port_ = kDefaultPort;
  QString username_;
  QString password_;
  TOAuth2SignIn* oauth2_ = nullptr;
  // The responses of a sign-in, as sent: masked wherever a server's words are repeated.
  QStringList sentSecrets_;
  std::chrono::seconds readTimeout_ = kDefaultReadTimeout;
  qint64 maxMessageSize_ = -1;
  TlsMode tlsMode_ = TlsMode::Auto;
  QString trustedCertificates_;
  AfterImport afterImport_ = AfterImport::Keep;
  bool tlsSeenBefore_ = false;
  bool listUids_ = false;

  std::unique_ptr<TPop3Wire> wire_;
  QStringList capabilities_;
  QString lastReply_;
  qint64 claimed_ = -1;                // from STAT
  bool listed_ = false;                // LIST has been read
  QList<TMailboxEntry> listing_;       // from LIST, in its order
  QHash<int, qint64> announcedSizes_;  // from LIST
  std::deque<Pending> pending_;        // in the order they were sent
};
