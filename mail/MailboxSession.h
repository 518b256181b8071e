#pragma once
// What a mailbox session is whatever its protocol: the settings, the server's name in every
// message, secrets masked in whatever a server repeats, the deadline of a command, the opening
// (the connection, TLS from the first byte or by STARTTLS/STLS as the plan says, the greeting,
// the capabilities, the log-in with a password or an OAuth 2.0 token), the SASL exchange that
// carries a token, and the window of retrievals sent ahead. Each protocol supplies its commands
// through the hooks below; the steps and their order, and every failure's words, are here once.
//
// The server's certificate is always verified, and once TLS has been tried there is no way back
// to plain text. A server known to have spoken TLS before must offer it again: without
// STARTTLS/STLS the session ends before the user name is sent. A token travels only under TLS,
// only by a mechanism the server lists (XOAUTH2 or OAUTHBEARER); the session never falls back to
// the password.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

#include "mail/Mailbox.h"
#include "mail/MailboxError.h"
#include "mail/MailboxSettings.h"
#include "mail/net/Transport.h"

class TMailboxSession : public TMailbox {
 public:
  static constexpr std::chrono::seconds kDefaultReadTimeout{60};
  // The slowest transfer a command's deadline allows for: 32 KiB/s (a 256 kbit/s line).
  static constexpr qint64 kSlowestBytesPerSecond = 32 * 1024;
  // The window of retrievals sent ahead: at most this many messages, and beyond the first no
  // more than this many bytes as the server announces them.
  static constexpr int kAheadMessages = 8;
  static constexpr qint64 kAheadBytes = 4 * 1024 * 1024;
  using TlsMode = TTlsMode;
  using TlsStep = TTlsStep;

  // The words that tell one protocol from the other in the shared steps.
  struct Protocol {
    const char* startTls;      // "STLS", "STARTTLS"
    const char* authenticate;  // "AUTH", "AUTHENTICATE"
    const char* mechanisms;    // where the server lists its SASL mechanisms: "SASL", "AUTH"
    quint16 implicitTlsPort;   // 995, 993: TLS from the first byte in the automatic mode
  };

  ~TMailboxSession() override;
  TMailboxSession(const TMailboxSession&) = delete;
  TMailboxSession& operator=(const TMailboxSession&) = delete;

  const TMailboxSettings& Settings() const { return settings_; }
  // The overall deadline of a command that moves expectedBytes: twice the read timeout plus the
  // time those bytes take at kSlowestBytesPerSecond (2 min + 32 s per MB with the defaults).
  std::chrono::seconds CommandDeadline(qint64 expectedBytes) const;

  // Opens the connection, makes it secure as the TLS mode says, reads the greeting and the
  // capabilities and logs in; then whatever the protocol needs before the messages are listed.
  // A connection that cannot be made secure raises EMailboxTlsError before the user name is
  // sent; a token that cannot be used raises EMailboxTokenError; every other failure raises
  // EMailboxError naming the server.
  void Connect() override;
  virtual bool Connected() const = 0;
  qint64 MaxMessageSize() const override { return settings_.maxMessageSize; }
  // The server's last reply, or why nothing was asked, for reports.
  QString LastReply() const override { return lastReply_; }
  QString Server() const override { return where(); }

 protected:
  TMailboxSession(const Protocol& protocol, TMailboxSettings settings);

  // The hooks, in the order Connect calls them.
  // Takes the connection just opened, with the session's state as for a new one.
  virtual void open(std::unique_ptr<TTransport> transport) = 0;
  virtual TTransport& transport() = 0;
  // Reads the greeting; raises (connectionRefused) when it refuses. True when the server has
  // logged the user in already (IMAP's PREAUTH).
  virtual bool greet() = 0;
  virtual void readCapabilities() = 0;
  virtual bool offersStartTls() const = 0;
  enum class StartTlsAnswer { Accepted, Refused, DataBefore };
  // Sends STARTTLS/STLS; Refused sets lastReply_, DataBefore: bytes came after the answer in
  // plain text, which would pass for answers given under TLS.
  virtual StartTlsAnswer askStartTls() = 0;
  virtual void logInWithPassword() = 0;
  // The SASL mechanisms the server lists.
  virtual QStringList saslMechanisms() const = 0;
  // One line of a SASL exchange sent (the first: the command naming the mechanism) and the
  // server's answer read: accepted or refused (the final answer), or a continuation with its
  // challenge. text: the answer as a report may show it.
  struct SaslAnswer {
    enum class Kind { Accepted, Refused, Continue } kind;
    QByteArray challenge;
    QString text;
  };
  virtual SaslAnswer saslStep(const QByteArray& line, bool first, const QString& command,
                              TransportClock::time_point until) = 0;
  // Logged in (by whatever way, or preauthenticated): what the protocol does before listing.
  virtual void signedIn(bool preauthenticated, bool withToken);

  QString where() const;
  QString scrub(QString text) const;
  TransportClock::time_point deadline(qint64 expectedBytes) const;
  void requireConnected() const;
  // The TLS handshake; its failure ends the session before anything else is sent.
  void secure(const QString& how);
  // The connection failed under a command: the session is dropped and the failure raised.
  [[noreturn]] void lost(const QString& command, const ETransportError& error,
                         qint64 expectedBytes);
  // The answer was not the protocol's: the session is dropped too.
  [[noreturn]] void unreadable(const QString& command);
  [[noreturn]] void connectionRefused() const;
  [[noreturn]] void logInRefused() const;
  EMailboxError refusal(const QString& command, const QString& reason) const;

  // The retrievals on their way while one is stored: at most kAheadMessages, and beyond the
  // first no more than kAheadBytes as announced.
  class AheadWindow {
   public:
    void add(qint64 bytes);
    bool full() const { return messages_ >= kAheadMessages; }
    // One message always, however large; more only within the window's bytes.
    bool admits(qint64 bytes) const;

   private:
    int messages_ = 0;
    qint64 bytes_ = 0;
  };

  TMailboxSettings settings_;
  QString lastReply_;
  // The responses of a sign-in, as sent: masked wherever a server's words are repeated.
  QStringList sentSecrets_;

 private:
  void startTls(TTlsStep step);
  // The OAuth 2.0 sign-in (MailboxSessionSasl.cpp).
  void logInWithToken();
  bool tokenAccepted(const QString& mechanism, const QByteArray& response, const QByteArray& abort,
                     QString& reason);

  const Protocol protocol_;
};
