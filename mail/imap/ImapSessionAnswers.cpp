// The IMAP session's commands and their answers: a command started with its deadline and
// budget, libetpan's results judged, commands sent without waiting (pipelined) and their tagged
// answers read in the order of sending, and an untagged line libetpan cannot read passed over
// when the command needs no data.
#include <libetpan/libetpan.h>

#include "mail/imap/ImapLibetpan.h"
#include "mail/imap/ImapSession.h"
#include "mail/imap/ImapStream.h"

namespace {

using imapwire::kAnswerBudget;

// The length of the literal a line ends with ("{123}" or "{123+}" before its line end), -1 when
// it ends with none.
qint64 literalLength(const QByteArray& line) {
  QByteArray text = line;
  while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  if (!text.endsWith('}')) return -1;
  const qsizetype open = text.lastIndexOf('{');
  if (open < 0) return -1;
  QByteArray digits = text.mid(open + 1, text.size() - open - 2);
  if (digits.endsWith('+')) digits.chop(1);
  bool number = false;
  const qint64 length = digits.toLongLong(&number);
  return number && length >= 0 ? length : -1;
}

// A server's line for a message: at most 200 characters, control characters shown as "?".
QString printableLine(const QByteArray& line) {
  QString text = QString::fromUtf8(line.left(200));
  for (QChar& c : text)
    if (c.category() == QChar::Other_Control) c = QLatin1Char('?');
  return line.size() > 200 ? text + QStringLiteral("...") : text;
}

}  // namespace

void TImapSession::begin(qint64 expectedBytes, qint64 budget) {
  expectedBytes_ = expectedBytes;
  stream_->begin(TransportClock::now() + CommandDeadline(expectedBytes), budget);
}

void TImapSession::streamLost(const QString& command) {
  lost(command, *stream_->failure(), expectedBytes_);
}

bool TImapSession::succeeded(int result, const QString& command) {
  // A failure of the session's own (a budget passed in a handler) even under a complete answer.
  if (stream_->failure()) streamLost(command);
  if (result == MAILIMAP_NO_ERROR || result == MAILIMAP_NO_ERROR_AUTHENTICATED ||
      result == MAILIMAP_NO_ERROR_NON_AUTHENTICATED)
    return true;
  if (result == MAILIMAP_ERROR_STREAM || result == MAILIMAP_ERROR_PARSE ||
      result == MAILIMAP_ERROR_FATAL || result == MAILIMAP_ERROR_MEMORY ||
      result == MAILIMAP_ERROR_BAD_STATE) {
    stream_->shut();  // nothing more is read from a server that does not speak IMAP
    unreadable(command);
  }
  // A tagged NO, or BAD (libetpan's protocol error).
  lastReply_ = scrub(QString::fromUtf8(imap_->imap_response ? imap_->imap_response : ""));
  return false;
}

void TImapSession::check(int result, const QString& command) {
  if (!succeeded(result, command)) throw refusal(command, lastReply_);
}

// Sends a command without reading its answer: libetpan's tag, our text. Its answer is read by
// readAnswer, in the order of sending.
void TImapSession::send(const QByteArray& command, Pending pending) {
  begin(0, kAnswerBudget);
  const QByteArray line = command + "\r\n";
  if (mailimap_send_current_tag(imap_) != MAILIMAP_NO_ERROR ||
      mailstream_write(imap_->imap_stream, line.constData(), size_t(line.size())) < 0 ||
      mailstream_flush(imap_->imap_stream) < 0) {
    if (stream_->failure()) streamLost(pending.name);
    Drop();
    throw EMailboxError(
        QStringLiteral("Cannot send %1 to the mail server %2").arg(pending.name, where()));
  }
  pending.tag = lastTag_ = imap_->imap_tag;
  pending_.push_back(std::move(pending));
}

// The answer to a command sent before: true when the server said OK, false when it refused
// (LastReply says why). Bodies land in fetched_ as they come (onMessage). The deadline of the
// answer runs from now: a command sent ahead waits meanwhile.
bool TImapSession::readAnswer(const Pending& pending) {
  begin(pending.expected, kAnswerBudget);
  expectedBody_ = pending.fetch && pending.expected > 0
                      ? (settings_.maxMessageSize >= 0
                             ? std::min(pending.expected, settings_.maxMessageSize + 1)
                             : pending.expected)
                      : 0;
  // libetpan checks the answer's tag against its own counter: that of this command.
  imap_->imap_tag = pending.tag;
  mailimap_response* response = nullptr;
  int status = mailimap_read_line(imap_) == nullptr ? int(MAILIMAP_ERROR_STREAM)
                                                    : mailimap_parse_response(imap_, &response);
  // A fetch's data is the message: an answer among it that cannot be read ends the session.
  QByteArray passedOver;
  if (status == MAILIMAP_ERROR_PARSE && !pending.fetch)
    status = passOverUnreadable(&response, passedOver);
  imap_->imap_tag = lastTag_;
  if (!succeeded(taggedAnswer(status, response), pending.name)) return false;
  lastReply_ = scrub(QString::fromUtf8(imap_->imap_response ? imap_->imap_response : ""));
  if (!passedOver.isEmpty() && !unreadableSaid_ && settings_.onUnreadableAnswer) {
    unreadableSaid_ = true;
    settings_.onUnreadableAnswer(pending.name, scrub(printableLine(passedOver)));
  }
  return true;
}

int TImapSession::taggedAnswer(int status, mailimap_response* response) {
  if (status != MAILIMAP_NO_ERROR) return status;
  const int state = response->rsp_resp_done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type;
  mailimap_response_free(response);
  return state == MAILIMAP_RESP_COND_STATE_OK ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_PROTOCOL;
}

bool TImapSession::simpleCommand(const QByteArray& line, const QString& name) {
  readAllAnswers();
  send(line, {0, false, 0, 0, name});
  const Pending sent = pending_.back();
  pending_.pop_back();
  return readAnswer(sent);
}

// The untagged answer libetpan could not read is the last line it took. The lines after it are
// passed over up to the command's tagged answer (a literal in them read whole, within the
// answer's budget), which is then read as usual. Only an untagged line is passed over: an
// unreadable tagged answer is no IMAP.
int TImapSession::passOverUnreadable(mailimap_response** response, QByteArray& unreadable) {
  if (stream_->failure()) return MAILIMAP_ERROR_PARSE;
  const auto taken = [this] {
    return QByteArray(imap_->imap_stream_buffer->str, qsizetype(imap_->imap_stream_buffer->len));
  };
  unreadable = taken();
  unreadable.chop(unreadable.endsWith("\r\n") ? 2 : unreadable.endsWith('\n') ? 1 : 0);
  unreadable = unreadable.mid(unreadable.lastIndexOf('\n') + 1);
  if (!unreadable.startsWith("* ")) {
    unreadable.clear();
    return MAILIMAP_ERROR_PARSE;
  }
  const auto skip = [this](qint64 length) {
    QByteArray bytes(std::min<qint64>(length, 64 * 1024), '\0');
    for (qint64 left = length; left > 0;) {
      const ssize_t read = mailstream_read(imap_->imap_stream, bytes.data(),
                                           size_t(std::min<qint64>(left, bytes.size())));
      if (read <= 0) return false;
      left -= read;
    }
    return true;
  };
  for (qint64 literal = literalLength(unreadable);;) {
    // A literal ends the line before it: its bytes come, then the rest of that line.
    const bool continued = literal >= 0;
    if (continued && !skip(literal)) return MAILIMAP_ERROR_STREAM;
    if (mailimap_read_line(imap_) == nullptr) return MAILIMAP_ERROR_STREAM;
    const QByteArray line = taken();
    if (line.isEmpty()) return MAILIMAP_ERROR_STREAM;  // the server closed the connection
    if (!continued && !line.startsWith("* ") && !line.startsWith('+')) break;
    literal = literalLength(line);
  }
  return mailimap_parse_response(imap_, response);
}

// Reads the answers to commands sent ahead, in their order, until the fetch of fetchUid is next
// (true) or none is left (false). The message of another fetch is kept for its Retrieve; a
// refused move or deletion raises.
bool TImapSession::readAnswersBefore(qint64 fetchUid) {
  while (!pending_.empty()) {
    const Pending next = pending_.front();
    if (next.fetch && next.uid == fetchUid) return true;
    pending_.pop_front();
    if (next.fetch) {
      reading_ = next.uid;
      const bool accepted = readAnswer(next);
      reading_ = 0;
      Fetched& fetched = fetched_[next.uid];
      fetched.answered = true;
      fetched.accepted = accepted;
      fetched.reply = lastReply_;
      continue;
    }
    if (!readAnswer(next)) throw refusal(next.name, lastReply_);
  }
  return false;
}

void TImapSession::readAllAnswers() {
  readAnswersBefore(0);
}
