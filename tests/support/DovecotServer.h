#pragma once
// A private Dovecot POP3 and IMAP server for tests, started and stopped by scripts/dovecot.sh as
// the demo's and the benchmarks' are (one configuration template, one way): its own folder and
// loopback port, users in a passwd-file and one Maildir per user. Started by the constructor,
// stopped and removed by the destructor. As root the mail belongs to the "dovecot" user and log-in
// processes run as "dovenull"; otherwise everything runs as the current user.
#include <sys/types.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "mail/MailboxSettings.h"

class DovecotServer {
 public:
  // With TLS: STLS offered on port(), implicit TLS on tlsPort(), with this certificate.
  struct Tls {
    QString certificate;  // PEM files
    QString key;
  };
  // With OAuth 2.0: access tokens signed with the HS256 key are taken by the mechanisms named
  // (JSON Web Tokens whose "email" is the user, as tests/support/TokenEndpoint makes them).
  struct OAuth2 {
    QByteArray key;  // base64
    QString mechanisms = QStringLiteral("xoauth2 oauthbearer");
  };
  // Raises std::runtime_error with the server's log when it cannot start. imapCapability, when
  // given, replaces the capabilities IMAP announces ("IMAP4rev1 UIDPLUS": a server without MOVE).
  // namespacePrefix, when given, puts the user's IMAP folders under it ("INBOX.", as Courier and
  // Cyrus do; on disk they stay where they are).
  explicit DovecotServer(std::optional<Tls> tls = std::nullopt, QString imapCapability = {},
                         std::optional<OAuth2> oauth2 = std::nullopt, QString namespacePrefix = {});
  ~DovecotServer();
  DovecotServer(const DovecotServer&) = delete;
  DovecotServer& operator=(const DovecotServer&) = delete;

  quint16 port() const { return port_; }
  // The port of implicit TLS (0 without TLS).
  quint16 tlsPort() const { return tlsPort_; }
  // IMAP (STARTTLS offered with TLS), and IMAP with implicit TLS (0 without TLS).
  quint16 imapPort() const { return imapPort_; }
  quint16 imapsPort() const { return imapsPort_; }
  // The port of the protocol: the plain one (with STLS/STARTTLS offered when it has TLS), or that
  // of implicit TLS.
  quint16 portFor(TMailProtocol protocol, bool implicitTls) const {
    if (protocol == TMailProtocol::Imap) return implicitTls ? imapsPort_ : imapPort_;
    return implicitTls ? tlsPort_ : port_;
  }
  const QString& folder() const { return folder_; }

  // A user with a plain-text password (neither may contain ':' or a line break).
  void addUser(const QString& user, const QString& password);
  // Puts a message into the user's mailbox (or into one of its IMAP folders, named as IMAP
  // writes it, in modified UTF-7), after the ones delivered before it.
  void deliver(const QString& user, const QByteArray& message,
               const QString& folder = QStringLiteral("INBOX"));
  // The messages left in the user's mailbox, in delivery order.
  QList<QByteArray> messages(const QString& user) const;
  // A message of an IMAP folder: its bytes and its Maildir flags ("S" seen, "T" deleted, ...).
  struct Stored {
    QByteArray bytes;
    QString flags;
  };
  // The messages of one of the user's IMAP folders (INBOX included), in UID order.
  QList<Stored> folder(const QString& user, const QString& name) const;
  // Whether the user has that IMAP folder (INBOX always counts).
  bool hasFolder(const QString& user, const QString& name) const;
  // Every command the user's sessions sent after logging in ("STAT", "RETR 1", "QUIT", or IMAP's
  // "5 UID FETCH 1:* (UID RFC822.SIZE)"), in order, as the server recorded them (its raw
  // protocol log). protocol: "pop3" or "imap", whose sessions are waited for.
  QStringList commandsAfterLogIn(const QString& user,
                                 const QString& protocol = QStringLiteral("pop3")) const;
  QString log() const;
  // The flags of each message of an IMAP folder as a new session that only examines it sees
  // them, in order: "\\Recent" is there while no session has selected the folder since the
  // message came. user and password must be atoms or plain quoted strings.
  QStringList imapFlags(const QString& user, const QString& password,
                        const QString& folder = QStringLiteral("INBOX")) const;

 private:
  // The folder's messages, or none when a file went while it was read.
  std::optional<QList<Stored>> readFolder(const QString& user, const QString& name) const;
  QString runScript(const QStringList& arguments, bool& ok) const;
  void start();
  void stop();
  QString maildir(const QString& user, const QString& folder = QStringLiteral("INBOX")) const;
  void makeMaildir(const QString& user, const QString& folder) const;

  QTemporaryDir dir_;
  QString folder_;
  quint16 port_ = 0;
  quint16 tlsPort_ = 0;
  quint16 imapPort_ = 0;
  quint16 imapsPort_ = 0;
  std::optional<Tls> tls_;
  std::optional<OAuth2> oauth2_;
  QString imapCapability_;
  QString namespacePrefix_;
  bool started_ = false;
  uid_t mailUid_ = 0;
  gid_t mailGid_ = 0;
  int delivered_ = 0;
};
