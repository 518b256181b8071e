#include "mail/Pop3Session.h"

#include <libetpan/libetpan.h>

#include <climits>

#include "mail/InternetMessage.h"
#include "mail/Pop3Transport.h"

namespace {

// libetpan formats each command into 512 bytes: "PASS " + value + CR LF must fit.
constexpr qsizetype kMaxCredentialBytes = 512 - 7;

// Refuses a user name or password that would change the commands sent to the server.
QByteArray credential(const QString& value, const QString& what) {
  if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) ||
      value.contains(QChar(0)))
    throw EPop3Error(QStringLiteral("The %1 contains a line break or a NUL character").arg(what));
  QByteArray bytes = value.toUtf8();
  if (bytes.size() > kMaxCredentialBytes)
    throw EPop3Error(
        QStringLiteral("The %1 is longer than %2 bytes").arg(what).arg(kMaxCredentialBytes));
  return bytes;
}

}  // namespace

TPop3Session::~TPop3Session() {
  Drop();
}

void TPop3Session::SetReadTimeout(std::chrono::seconds timeout) {
  readTimeout_ = timeout < std::chrono::seconds(1) ? std::chrono::seconds(1) : timeout;
}

QString TPop3Session::where() const {
  return QStringLiteral("%1:%2").arg(host_).arg(port_);
}

// A server may echo what it was sent; the password must not reach any message.
QString TPop3Session::scrub(QString text) const {
  if (!password_.isEmpty()) text.replace(password_, QStringLiteral("****"));
  return text;
}

QString TPop3Session::reply(bool positive) const {
  const QString prefix = positive ? QStringLiteral("+OK") : QStringLiteral("-ERR");
  if (pop3_ == nullptr || pop3_->pop3_response == nullptr) return prefix;
  const QString text = scrub(QString::fromUtf8(pop3_->pop3_response));
  return text.isEmpty() ? prefix : prefix + QLatin1Char(' ') + text;
}

void TPop3Session::requireConnected() const {
  if (pop3_ == nullptr)
    throw EPop3Error(QStringLiteral("Not connected to the mail server %1").arg(where()));
}

void TPop3Session::startCommand() {
  transport_->clearError();
}

// The connection failed under a command, or the answer was not POP3: the session cannot go
// on, so it is dropped (no QUIT).
void TPop3Session::lost(const QString& command) {
  const QString reason = transport_ != nullptr ? transport_->lastError() : QString();
  Drop();
  if (reason.isEmpty())
    throw EPop3Error(
        QStringLiteral("Unreadable answer of the mail server %1 to %2").arg(where(), command));
  throw EPop3Error(QStringLiteral("Connection to the mail server %1 lost during %2: %3")
                       .arg(where(), command, reason));
}

void TPop3Session::refused(const QString& command) {
  lastReply_ = reply(false);
  throw EPop3Error(
      QStringLiteral("The mail server %1 refused %2: %3").arg(where(), command, lastReply_));
}

void TPop3Session::Connect() {
  if (pop3_ != nullptr)
    throw EPop3Error(QStringLiteral("Already connected to the mail server %1").arg(where()));
  const QByteArray user = credential(username_, QStringLiteral("user name"));
  const QByteArray password = credential(password_, QStringLiteral("password"));
  if (host_.trimmed().isEmpty()) throw EPop3Error(QStringLiteral("No mail server is set"));
  lastReply_.clear();

  TPop3Transport* transport = TPop3Transport::open(host_, port_, readTimeout_);
  mailstream* stream = nullptr;
  try {
    stream = transport->makeStream();
  } catch (...) {
    delete transport;
    throw;
  }
  pop3_ = mailpop3_new(0, nullptr);
  if (pop3_ == nullptr) {
    mailstream_close(stream);
    throw EPop3Error(QStringLiteral("Out of memory"));
  }
  mailpop3_set_timeout(pop3_, readTimeout_.count());
  transport_ = transport;
  try {
    // From here on the stream belongs to pop3_, even when the greeting fails.
    if (mailpop3_connect(pop3_, stream) != MAILPOP3_NO_ERROR) {
      if (pop3_->pop3_response == nullptr) lost(QStringLiteral("the greeting"));
      lastReply_ = reply(false);
      throw EPop3Error(
          QStringLiteral("The mail server %1 refused the connection: %2").arg(where(), lastReply_));
    }
    lastReply_ = reply(true);
    readCapabilities();
    if (mailpop3_user(pop3_, user.constData()) != MAILPOP3_NO_ERROR) logInFailed();
    if (mailpop3_pass(pop3_, password.constData()) != MAILPOP3_NO_ERROR) logInFailed();
    lastReply_ = reply(true);
  } catch (...) {
    Drop();
    throw;
  }
}

// Reports a failed USER or PASS: a lost connection, or the server's reason for refusing.
void TPop3Session::logInFailed() {
  if (pop3_->pop3_response == nullptr) lost(QStringLiteral("the log-in"));
  lastReply_ = reply(false);
  throw EPop3Error(QStringLiteral("Log-in to the mail server %1 as %2 refused: %3")
                       .arg(where(), username_, lastReply_));
}

void TPop3Session::readCapabilities() {
  capabilities_.clear();
  clist* list = nullptr;
  startCommand();
  const int result = mailpop3_capa(pop3_, &list);
  if (result == MAILPOP3_ERROR_STREAM) lost(QStringLiteral("CAPA"));
  if (result != MAILPOP3_NO_ERROR || list == nullptr) return;  // a server without CAPA
  for (clistiter* item = clist_begin(list); item != nullptr; item = clist_next(item)) {
    const auto* capability = static_cast<const struct mailpop3_capa*>(clist_content(item));
    QString line = QString::fromUtf8(capability->cap_name);
    for (clistiter* p = clist_begin(capability->cap_param); p != nullptr; p = clist_next(p))
      line += QLatin1Char(' ') + QString::fromUtf8(static_cast<const char*>(clist_content(p)));
    capabilities_ << line;
  }
  mailpop3_capa_resp_free(list);
}

int TPop3Session::CheckMessages() {
  requireConnected();
  startCommand();
  mailpop3_stat_response* stat = nullptr;
  const int result = mailpop3_stat(pop3_, &stat);
  if (result == MAILPOP3_NO_ERROR) {
    lastReply_ = reply(true);
    const unsigned count = stat->msgs_count;
    mailpop3_stat_resp_free(stat);
    return count > INT_MAX ? INT_MAX : static_cast<int>(count);
  }
  // libetpan reports an unparsable "+OK" like a stream failure: tell them apart.
  if (result == MAILPOP3_ERROR_STREAM && transport_->lastError().isEmpty() &&
      pop3_->pop3_response != nullptr) {
    lastReply_ = reply(true);
    throw EPop3Error(QStringLiteral("The mail server %1 gave an unreadable answer to STAT: %2")
                         .arg(where(), lastReply_));
  }
  if (result == MAILPOP3_ERROR_STREAM || pop3_->pop3_response == nullptr)
    lost(QStringLiteral("STAT"));
  refused(QStringLiteral("STAT"));
}

// libetpan sends RETR and DELE only for numbers that LIST reported; LIST is sent once, before
// the first of them. A failure there must not pass for a missing message.
void TPop3Session::ensureListed() {
  startCommand();
  carray* table = nullptr;
  const int result = mailpop3_list(pop3_, &table);
  if (result == MAILPOP3_NO_ERROR) return;
  if (result == MAILPOP3_ERROR_CANT_LIST) refused(QStringLiteral("LIST"));
  lost(QStringLiteral("LIST"));
}

bool TPop3Session::RetrieveRaw(int number, QByteArray& raw) {
  requireConnected();
  if (number < 1) return false;
  ensureListed();
  startCommand();
  char* content = nullptr;
  size_t length = 0;
  const int result = mailpop3_retr(pop3_, static_cast<unsigned>(number), &content, &length);
  const QString command = QStringLiteral("RETR %1").arg(number);
  switch (result) {
    case MAILPOP3_NO_ERROR:
      raw = QByteArray(content, static_cast<qsizetype>(length));
      mailpop3_retr_free(content);
      lastReply_ = reply(true);
      return true;
    case MAILPOP3_ERROR_NO_SUCH_MESSAGE:
      // pop3_response is null when the number was not listed and nothing was sent.
      lastReply_ = pop3_->pop3_response != nullptr
                       ? reply(false)
                       : QStringLiteral("-ERR message %1 is not in the mailbox").arg(number);
      return false;
    case MAILPOP3_ERROR_MEMORY:
      throw EPop3Error(QStringLiteral("Out of memory during %1").arg(command));
    default:
      lost(command);
  }
}

bool TPop3Session::Retrieve(int number, TInternetMessage& message) {
  QByteArray raw;
  if (!RetrieveRaw(number, raw)) return false;
  message.Clear();
  message.LoadFromBytes(raw);
  return true;
}

bool TPop3Session::Delete(int number) {
  requireConnected();
  if (number < 1) return false;
  ensureListed();
  startCommand();
  const int result = mailpop3_dele(pop3_, static_cast<unsigned>(number));
  if (result == MAILPOP3_NO_ERROR) {
    lastReply_ = reply(true);
    return true;
  }
  if (result == MAILPOP3_ERROR_STREAM) lost(QStringLiteral("DELE %1").arg(number));
  lastReply_ = pop3_->pop3_response != nullptr
                   ? reply(false)
                   : QStringLiteral("-ERR message %1 is not in the mailbox").arg(number);
  return false;
}

void TPop3Session::Disconnect() {
  if (pop3_ == nullptr) return;
  startCommand();
  mailpop3_quit(pop3_);  // sends QUIT, reads the answer and closes; failures are swallowed
  release();
}

void TPop3Session::Drop() {
  if (pop3_ == nullptr) return;
  // libetpan closes a session only through mailpop3_quit; with the transport cut off the QUIT
  // never leaves the process, and libetpan still releases the stream and its tables.
  if (transport_ != nullptr) transport_->cutOff();
  mailpop3_quit(pop3_);
  release();
}

void TPop3Session::release() {
  mailpop3_free(pop3_);  // the stream is closed already, so this sends nothing
  pop3_ = nullptr;
  transport_ = nullptr;
  capabilities_.clear();
}
