// The IMAP session's OAuth 2.0 sign-in: AUTHENTICATE (RFC 3501) with XOAUTH2 or OAUTHBEARER, as
// the server lists them (AUTH=...). The exchange is the POP3 one: the mechanism alone, the
// response on the server's continuation (no initial response, which not every server takes), an
// error challenge answered as the mechanism asks and read for the reason. libetpan keeps the
// tags and reads the final answer; a token kept from an earlier run that the server refuses is
// dropped and a new one tried once.
#include <libetpan/libetpan.h>

#include <optional>

#include "mail/auth/OAuth2SignIn.h"
#include "mail/auth/Sasl.h"
#include "mail/imap/ImapSession.h"
#include "mail/imap/ImapStream.h"

namespace {

// The most an answer to AUTHENTICATE may hold (capabilities, a reason).
constexpr qint64 kAuthenticateBudget = 1024 * 1024;

// A continuation request: "+" then a blank or the line's end. What follows it, trimmed.
std::optional<QByteArray> continuation(const char* line) {
  if (line[0] != '+' || (line[1] != ' ' && line[1] != '\r' && line[1] != '\n')) return std::nullopt;
  return QByteArray(line + 1).trimmed();
}

}  // namespace

void TImapSession::logInWithToken() {
  using Kind = EMailboxTokenError::Kind;
  if (!Encrypted())
    throw EMailboxTokenError(
        Kind::NotEncrypted, QStringLiteral("The connection to the mail server %1 is not encrypted: "
                                           "an access token is sent only under TLS")
                                .arg(where()));
  QStringList offered;
  for (const QString& capability : Capabilities()) {
    if (capability.startsWith(QLatin1String("AUTH="))) offered << capability.mid(5);
  }
  const std::optional<TSaslMechanism> mechanism = chooseOAuthMechanism(offered);
  if (!mechanism)
    throw EMailboxTokenError(
        Kind::NoMechanism,
        QStringLiteral("The mail server %1 offers neither XOAUTH2 nor OAUTHBEARER (AUTH: %2)")
            .arg(where(), offered.isEmpty() ? QStringLiteral("none") : offered.join(' ')));
  QString reason;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const QString token = oauth2_->AccessToken();
    const bool kept = oauth2_->LastFromStore();
    const QByteArray response = oauthResponse(*mechanism, username_, host_, port_, token);
    if (tokenAccepted(saslMechanismName(*mechanism), response, abortResponse(*mechanism), reason)) {
      imap_->imap_state = MAILIMAP_STATE_AUTHENTICATED;
      return;
    }
    oauth2_->Refused();
    if (!kept) break;
  }
  throw EMailboxTokenError(Kind::Refused,
                           QStringLiteral("The mail server %1 refused the access token for %2: %3")
                               .arg(where(), username_, reason));
}

// One exchange; false with the server's reason when the token is refused.
bool TImapSession::tokenAccepted(const QString& mechanism, const QByteArray& response,
                                 const QByteArray& abort, QString& reason) {
  const QString name = QStringLiteral("AUTHENTICATE ") + mechanism;
  const auto failed = [&]() {
    if (stream_->failure()) lost(name, *stream_->failure());
    Drop();
    throw EMailboxError(
        QStringLiteral("Unreadable answer of the mail server %1 to %2").arg(where(), name));
  };
  const auto sendLine = [&](const QByteArray& text) {
    const QByteArray line = text + "\r\n";
    if (mailstream_write(imap_->imap_stream, line.constData(), size_t(line.size())) < 0 ||
        mailstream_flush(imap_->imap_stream) < 0)
      failed();
  };
  const auto readLine = [&]() {
    const char* line = mailimap_read_line(imap_);
    if (line == nullptr) failed();
    return line;
  };

  begin(0, kAuthenticateBudget);
  if (mailimap_send_current_tag(imap_) != MAILIMAP_NO_ERROR) failed();
  sendLine(name.toLatin1());
  lastTag_ = imap_->imap_tag;
  std::optional<TOAuthErrorChallenge> challenge;
  if (continuation(readLine())) {
    sentSecrets_ << QString::fromLatin1(response);
    sendLine(response);
    if (const std::optional<QByteArray> error = continuation(readLine())) {
      // The error challenge: its reason, then the answer that lets the server say no.
      challenge = readOAuthErrorChallenge(*error);
      sendLine(abort);
      if (continuation(readLine())) failed();
    }
  }
  // The line read is the start of the final answer.
  mailimap_response* answer = nullptr;
  int status = mailimap_parse_response(imap_, &answer);
  if (status == MAILIMAP_NO_ERROR) {
    const int state = answer->rsp_resp_done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type;
    mailimap_response_free(answer);
    if (state != MAILIMAP_RESP_COND_STATE_OK) status = MAILIMAP_ERROR_PROTOCOL;
  }
  const bool accepted = succeeded(status, name);
  lastReply_ = scrub(QString::fromUtf8(imap_->imap_response ? imap_->imap_response : "")
                         .replace(QString::fromLatin1(response), QStringLiteral("****")));
  reason = lastReply_;
  if (challenge) reason += QStringLiteral(" (%1)").arg(describeOAuthError(*challenge));
  return accepted;
}
