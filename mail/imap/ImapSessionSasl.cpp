// The IMAP side of the OAuth 2.0 sign-in (the exchange itself is TMailboxSession's): the
// mechanisms as the server lists them (AUTH=...), and each line of AUTHENTICATE sent and its
// answer read, libetpan keeping the tags and parsing the final answer.
#include <libetpan/libetpan.h>

#include <optional>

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

QStringList TImapSession::saslMechanisms() const {
  QStringList offered;
  for (const QString& capability : Capabilities()) {
    if (capability.startsWith(QLatin1String("AUTH="))) offered << capability.mid(5);
  }
  return offered;
}

TImapSession::SaslAnswer TImapSession::saslStep(const QByteArray& text, bool first,
                                                const QString& command,
                                                TransportClock::time_point until) {
  const auto failed = [&]() {
    if (stream_->failure()) streamLost(command);
    unreadable(command);
  };
  if (first) {
    expectedBytes_ = 0;
    stream_->begin(until, kAuthenticateBudget);
    if (mailimap_send_current_tag(imap_) != MAILIMAP_NO_ERROR) failed();
    lastTag_ = imap_->imap_tag;
  }
  const QByteArray line = text + "\r\n";
  if (mailstream_write(imap_->imap_stream, line.constData(), size_t(line.size())) < 0 ||
      mailstream_flush(imap_->imap_stream) < 0)
    failed();
  const char* answer = mailimap_read_line(imap_);
  if (answer == nullptr) failed();
  if (const std::optional<QByteArray> challenge = continuation(answer))
    return {SaslAnswer::Kind::Continue, *challenge, QString::fromUtf8(answer).trimmed()};
  // The line read is the start of the final answer.
  mailimap_response* response = nullptr;
  const int parsed = mailimap_parse_response(imap_, &response);
  const int status = taggedAnswer(parsed, response);
  const bool accepted = succeeded(status, command);
  return {accepted ? SaslAnswer::Kind::Accepted : SaslAnswer::Kind::Refused,
          {},
          QString::fromUtf8(imap_->imap_response ? imap_->imap_response : "")};
}
