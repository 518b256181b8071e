/*
 * Runs the opening of a mailbox session as one fixed sequence over the hooks a protocol supplies.
 * Connect checks the settings, opens the transport, and goes through greeting, capabilities and
 * log-in; the step from planTls decides whether TLS comes before the greeting or through startTls
 * after the capabilities. A failure once the session holds the connection drops it and leaves as
 * an exception. The hooks share lastReply_ with the helpers that word those exceptions, so it has
 * to be set before they are called.
 */
#include "mail/MailboxSession.h"

#include <algorithm>

#include "mail/SecretMask.h"
#include "mail/auth/OAuth2SignIn.h"

namespace {

// Refuses a user name or password that would change the commands sent to the server.
void checkCredential(const QString& value, const QString& what) {
  // Commands travel as lines of text, so a line break inside a name or password could end one
  // command and begin another.
  if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) ||
      value.contains(QChar(0)))
    throw EMailboxError(
        QStringLiteral("The %1 contains a line break or a NUL character").arg(what));
}

}  // namespace

TMailboxSession::TMailboxSession(const Protocol& protocol, TMailboxSettings settings)
    : settings_(std::move(settings)), protocol_(protocol) {
  // A timeout of 0 or less becomes 1 s, which keeps the deadlines computed from it in the future.
  settings_.readTimeout = std::max(settings_.readTimeout, std::chrono::seconds(1));
}

TMailboxSession::~TMailboxSession() = default;

std::chrono::seconds TMailboxSession::CommandDeadline(qint64 expectedBytes) const {
  // An unknown size (-1) counts as 0, and the division drops the remainder. With a 60 s timeout,
  // 10 MiB gives 10485760 / 32768 = 320 s, plus 120 s, so 440 s in all.
  const qint64 transfer = std::max<qint64>(expectedBytes, 0) / kSlowestBytesPerSecond;
  return 2 * settings_.readTimeout + std::chrono::seconds(transfer);
}

TransportClock::time_point TMailboxSession::deadline(qint64 expectedBytes) const {
  return TransportClock::now() + CommandDeadline(expectedBytes);
}

QString TMailboxSession::where() const {
  return QStringLiteral("%1:%2").arg(settings_.host).arg(settings_.port);
}

// A server may echo what it was sent (a password, quoted or not; a SASL response): no secret
// may reach any message, in any form it took on the wire.
QString TMailboxSession::scrub(QString text) const {
  // tokenAccepted records a response in sentSecrets_ before sending it, so an echo in the very
  // next reply is masked as well.
  QStringList secrets = sentSecrets_;
  secrets << settings_.password;
  if (settings_.oauth2) secrets << settings_.oauth2->Secrets();
  return maskSecrets(std::move(text), secrets);
}

void TMailboxSession::requireConnected() const {
  if (!Connected())
    throw EMailboxError(QStringLiteral("Not connected to the mail server %1").arg(where()));
}

// expectedBytes must be the value the command's deadline was made from, because the limit quoted
// in the message is computed from it again.
void TMailboxSession::lost(const QString& command, const ETransportError& error,
                           qint64 expectedBytes) {
  // The failure may belong to the connection that Drop releases: read it first.
  const QString reason = error.kind() == ETransportError::Kind::DeadlinePassed
                             ? QStringLiteral("no complete answer within %1 s")
                                   .arg(CommandDeadline(expectedBytes).count())
                             : error.message();
  Drop();
  throw EMailboxError(QStringLiteral("Connection to the mail server %1 lost during %2: %3")
                          .arg(where(), command, reason));
}

void TMailboxSession::unreadable(const QString& command) {
  Drop();
  throw EMailboxError(
      QStringLiteral("Unreadable answer of the mail server %1 to %2").arg(where(), command));
}

void TMailboxSession::connectionRefused() const {
  throw EMailboxError(
      QStringLiteral("The mail server %1 refused the connection: %2").arg(where(), lastReply_));
}

void TMailboxSession::logInRefused() const {
  throw EMailboxLoginError(QStringLiteral("Log-in to the mail server %1 as %2 refused: %3")
                               .arg(where(), settings_.username, lastReply_));
}

// Returned rather than thrown, and without a Drop: the caller decides whether the session goes on
// after the refusal.
EMailboxError TMailboxSession::refusal(const QString& command, const QString& reason) const {
  return EMailboxError(
      QStringLiteral("The mail server %1 refused %2: %3").arg(where(), command, reason));
}

void TMailboxSession::Connect() {
  if (Connected())
    throw EMailboxError(QStringLiteral("Already connected to the mail server %1").arg(where()));
  checkCredential(settings_.username, QStringLiteral("user name"));
  checkCredential(settings_.password, QStringLiteral("password"));
  if (settings_.host.trimmed().isEmpty())
    throw EMailboxError(QStringLiteral("No mail server is set"));
  // Replies and secrets of an earlier connection must not show up in the reports of this one.
  lastReply_.clear();
  sentSecrets_.clear();

  const TTlsStep tls = planTls(settings_.tlsMode, settings_.port, protocol_.implicitTlsPort);
  open(TTransport::open(settings_.host, settings_.port, settings_.readTimeout));
  try {
    if (tls == TTlsStep::Implicit) secure(QStringLiteral("TLS"));
    const bool preauthenticated = greet();
    readCapabilities();
    // STARTTLS is valid only before authentication, so a session that begins logged in can no
    // longer be upgraded. Under Implicit this stays false, as TLS is already up by then.
    const bool tlsDue = tls == TTlsStep::StartTlsRequired ||
                        (tls == TTlsStep::StartTlsIfOffered && settings_.tlsSeenBefore);
    if (preauthenticated && tlsDue)
      throw EMailboxTlsError(
          QStringLiteral("The mail server %1 logged in without a secure connection, which the "
                         "settings require")
              .arg(where()),
          EMailboxTlsError::Cause::NoEncryption);
    if (!preauthenticated) {
      startTls(tls);
      if (settings_.oauth2) {
        logInWithToken();
      } else {
        logInWithPassword();
      }
    }
    signedIn(preauthenticated, settings_.oauth2 != nullptr);
  } catch (...) {
    // secure, startTls and lost may have dropped the connection already, so Drop has to bear a
    // second call.
    Drop();
    throw;
  }
}

void TMailboxSession::signedIn(bool, bool) {}

void TMailboxSession::secure(const QString& how) {
  try {
    // With no bytes expected, the handshake gets twice the read timeout: 120 s at the default 60
    // s.
    transport().startTls({settings_.host, settings_.trustedCertificates}, deadline(0));
  } catch (const ETlsError& error) {
    Drop();
    throw EMailboxTlsError(QStringLiteral("Secure connection (%1) to the mail server %2 failed: %3")
                               .arg(how, where(), error.message()),
                           EMailboxTlsError::causeOf(error));
  } catch (const ETransportError& error) {
    lost(how + QStringLiteral(" handshake"), error, 0);
  }
}

// STARTTLS/STLS when the plan asks for it, before the log-in; afterwards the capabilities are
// asked again, since those seen in plain text may have been forged.
void TMailboxSession::startTls(TTlsStep step) {
  // Implicit was secured before the greeting, and Plain asks for no TLS.
  if (step != TTlsStep::StartTlsRequired && step != TTlsStep::StartTlsIfOffered) return;
  const QString name = QString::fromLatin1(protocol_.startTls);
  // Nothing more is said to a server that cannot be trusted with the log-in.
  const auto refusal = [this](const QString& why) {
    // The text passed in is complete before this runs, so it can quote lastReply_ whatever Drop
    // does to the session's state.
    Drop();
    return EMailboxTlsError(why, EMailboxTlsError::Cause::NoEncryption);
  };
  if (!offersStartTls()) {
    // Someone between us and the server may have taken the command out of its capabilities to
    // read the password: a server that spoke TLS before is not believed to have stopped.
    if (step == TTlsStep::StartTlsIfOffered && settings_.tlsSeenBefore)
      throw refusal(QStringLiteral("The mail server %1 no longer offers %2, although it was "
                                   "reached over TLS before: the connection may have been "
                                   "tampered with")
                        .arg(where(), name));
    // Automatic mode with no earlier TLS: the log-in goes on over the unencrypted connection.
    if (step == TTlsStep::StartTlsIfOffered) return;
    throw refusal(QStringLiteral("The mail server %1 does not offer %2, which the settings require")
                      .arg(where(), name));
  }
  switch (askStartTls()) {
    case StartTlsAnswer::Refused:
      throw refusal(
          QStringLiteral("The mail server %1 refused %2: %3").arg(where(), name, lastReply_));
    case StartTlsAnswer::DataBefore:
      throw refusal(QStringLiteral("The mail server %1 sent unexpected data before the TLS "
                                   "handshake")
                        .arg(where()));
    case StartTlsAnswer::Accepted:
      break;
  }
  secure(name);
  readCapabilities();
}

void TMailboxSession::AheadWindow::add(qint64 bytes) {
  ++messages_;
  bytes_ += std::max<qint64>(bytes, 0);
}

// Looks at bytes only, so the count needs full() besides. With 3 MiB under way, 1 MiB more is
// admitted (exactly 4 MiB) and 2 MiB is not; a 10 MiB message passes only when the window is
// empty.
bool TMailboxSession::AheadWindow::admits(qint64 bytes) const {
  return messages_ == 0 || bytes_ + std::max<qint64>(bytes, 0) <= kAheadBytes;
}
