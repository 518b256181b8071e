#pragma once
// What a mailbox session is given, whatever its protocol: filled once by whoever makes the
// session (the start-up from the run's settings, a test from its server), then read-only.
#include <QString>
#include <chrono>
#include <functional>

#include "mail/Mailbox.h"

class TOAuth2SignIn;

enum class TMailProtocol { Pop3, Imap };

struct TMailboxSettings {
  QString host;
  quint16 port = 0;
  QString username;
  // Not used when oauth2 is set, not even when the token fails.
  QString password;
  // Signs in with the access token it gives instead of the password (null: the password). Not
  // owned: it must outlive Connect.
  TOAuth2SignIn* oauth2 = nullptr;
  // Bounds the connect and every single read and write on the connection (at least 1 s).
  std::chrono::seconds readTimeout{60};
  TTlsMode tlsMode = TTlsMode::Auto;
  // A PEM file of certificates trusted besides the system's store (empty: none).
  QString trustedCertificates;
  // The server was reached over TLS before: in the automatic mode it must offer STARTTLS/STLS
  // again.
  bool tlsSeenBefore = false;
  // The largest message retrieved, in bytes (negative: no limit).
  qint64 maxMessageSize = -1;
  // What becomes of a message once imported; Move needs a target folder (IMAP only).
  TMailbox::AfterImport afterImport = TMailbox::AfterImport::Keep;
  // Nothing in the mailbox is changed (a check): no deletion, no move, no folder created, and
  // IMAP examines the folder instead of selecting it.
  bool readOnly = false;
  // POP3: List() also asks UIDL, for the names the messages keep across sessions (IMAP's UIDs
  // are always there).
  bool listUids = false;

  // IMAP: the folder imported, and with Move the folder the messages go to, as the settings
  // write them: in plain text, with "/" between the levels of a hierarchy whatever delimiter the
  // server uses. The target is relative to the personal namespace unless it begins with INBOX or
  // a namespace's prefix.
  QString folder = QStringLiteral("INBOX");
  QString targetFolder;
  // IMAP: called once with the folder's name when the target folder was missing and has been
  // created (as the settings write it, or as the server names it when the namespace placed it).
  std::function<void(const QString& folder)> onFolderCreated;
  // IMAP: called when the session ends without EXPUNGE (a server without UIDPLUS) because other
  // messages than its own carry \Deleted: how many of its own stay marked, and how many others.
  std::function<void(qsizetype ours, qsizetype others)> onLeftMarked;
  // IMAP: called with the first untagged answer of the session that could not be read and was
  // passed over (the command it came with succeeded): the command and the line as the server
  // sent it.
  std::function<void(const QString& command, const QString& line)> onUnreadableAnswer;
};
