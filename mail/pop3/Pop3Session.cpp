#include "mail/pop3/Pop3Session.h"

#include <algorithm>
#include <climits>

#include "mail/message/InternetMessage.h"
#include "mail/pop3/Pop3Multiline.h"
#include "mail/pop3/Pop3Wire.h"

namespace {

// CAPA and LIST answers are short; a longer one is no POP3 server's.
constexpr qint64 kMaxListingBytes = 16 * 1024 * 1024;
// A LIST line ("12345 67890" CR LF) is about this long.
constexpr qint64 kListingBytesPerMessage = 24;
// The longest UIDL line RFC 1939 allows: a message number of up to 10 digits, a space, a name
// of up to 70 characters, CR LF.
constexpr qint64 kUidLineBytes = 84;
// A UIDL answer grows with the mailbox, which a kept one never stops doing: its budget is that
// of every message LIST gave at the longest line, never less than a LIST answer's and never more
// than this (four times LIST's, some 800,000 names of the longest kind).
constexpr qint64 kMaxUidListBytes = 4 * kMaxListingBytes;

const TMailboxSession::Protocol kPop3{"STLS", "AUTH", "SASL", TPop3Session::kImplicitTlsPort};

// Calls f with each line of a listing's answer, trimmed, in place: a copy of each line would
// double what a large answer takes, and a kept mailbox lists every message on every run.
template <typename F>
void forEachLine(const QByteArray& body, F&& f) {
  for (qsizetype start = 0; start < body.size();) {
    qsizetype end = body.indexOf('\n', start);
    if (end < 0) end = body.size();
    f(QByteArrayView(body).sliced(start, end - start).trimmed());
    start = end + 1;
  }
}

}  // namespace

TPop3Session::TPop3Session(TMailboxSettings settings)
    : TMailboxSession(kPop3, std::move(settings)) {}

TPop3Session::~TPop3Session() {
  Drop();
}

void TPop3Session::refused(const QString& command, const Reply& reply) {
  lastReply_ = reply.text;
  throw refusal(command, reply.text);
}

TPop3Session::Reply TPop3Session::readReply(const QString& name, TransportClock::time_point until,
                                            qint64 expectedBytes) {
  QByteArray line;
  try {
    line = wire_->readLine(until);
  } catch (const ETransportError& error) {
    lost(name, error, expectedBytes);
  }
  const bool positive = line.startsWith("+OK");
  if (!positive && !line.startsWith("-ERR")) unreadable(name);
  return {positive, scrub(QString::fromUtf8(line))};
}

TPop3Session::Reply TPop3Session::command(const QByteArray& line, const QString& name,
                                          qint64 expectedBytes) {
  requireConnected();
  readPendingReplies();
  const auto until = deadline(expectedBytes);
  try {
    wire_->send(line, until);
  } catch (const ETransportError& error) {
    lost(name, error, expectedBytes);
  }
  return readReply(name, until, expectedBytes);
}

// The body of a multi-line reply, at most limit bytes kept (see TMultilineDecoder). Unless it
// is discarded, a reply past the limit is not read any further: a server that does not stop
// would otherwise hold the run until the deadline.
QByteArray TPop3Session::readBody(const QString& name, qint64 limit,
                                  TransportClock::time_point until, qint64 expectedBytes,
                                  bool discard) {
  TMultilineDecoder decoder(limit);
  try {
    wire_->readBody(decoder, until, !discard);
  } catch (const ETransportError& error) {
    lost(name, error, expectedBytes);
  }
  if (decoder.overflowed() && !discard) {
    Drop();  // the rest of the reply is still on its way
    throw EMailboxError(QStringLiteral("The mail server %1 answered %2 with more than %3 bytes")
                            .arg(where(), name)
                            .arg(limit));
  }
  return decoder.take();
}

void TPop3Session::open(std::unique_ptr<TTransport> transport) {
  capabilities_.clear();
  listed_ = false;
  claimed_ = -1;
  listing_.clear();
  announcedSizes_.clear();
  wire_ = std::make_unique<TPop3Wire>(std::move(transport));
}

TTransport& TPop3Session::transport() {
  return wire_->transport();
}

bool TPop3Session::greet() {
  const Reply greeting = readReply(QStringLiteral("the greeting"), deadline(0), 0);
  if (!greeting.positive) {
    lastReply_ = greeting.text;
    connectionRefused();
  }
  return false;
}

void TPop3Session::logInWithPassword() {
  const QString name = QStringLiteral("the log-in");
  for (const QByteArray& line :
       {"USER " + settings_.username.toUtf8(), "PASS " + settings_.password.toUtf8()}) {
    const Reply reply = command(line, name);
    lastReply_ = reply.text;
    if (!reply.positive) logInRefused();
  }
}

bool TPop3Session::Encrypted() const {
  return wire_ && wire_->transport().encrypted();
}

bool TPop3Session::offers(const QString& capability) const {
  for (const QString& line : capabilities_)
    if (line.section(QLatin1Char(' '), 0, 0).compare(capability, Qt::CaseInsensitive) == 0)
      return true;
  return false;
}

bool TPop3Session::offersStartTls() const {
  return offers(QStringLiteral("STLS"));
}

TPop3Session::StartTlsAnswer TPop3Session::askStartTls() {
  const Reply reply = command("STLS", QStringLiteral("STLS"));
  if (!reply.positive) {
    lastReply_ = reply.text;
    return StartTlsAnswer::Refused;
  }
  return wire_->hasUnreadBytes() ? StartTlsAnswer::DataBefore : StartTlsAnswer::Accepted;
}

// The mechanisms of CAPA's "SASL" line.
QStringList TPop3Session::saslMechanisms() const {
  for (const QString& line : capabilities_) {
    QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (!words.isEmpty() &&
        words.takeFirst().compare(QLatin1String("SASL"), Qt::CaseInsensitive) == 0)
      return words;
  }
  return {};
}

TPop3Session::SaslAnswer TPop3Session::saslStep(const QByteArray& line, bool,
                                                const QString& command,
                                                TransportClock::time_point until) {
  QByteArray answer;
  try {
    wire_->send(line, until);
    answer = wire_->readLine(until);
  } catch (const ETransportError& error) {
    lost(command, error, 0);
  }
  // "+OK", "-ERR" or a continuation "+ ..." (a bare "+" too).
  using Kind = SaslAnswer::Kind;
  const QString text = QString::fromUtf8(answer);
  if (answer.startsWith("+OK")) return {Kind::Accepted, {}, text};
  if (answer.startsWith("-ERR")) return {Kind::Refused, {}, text};
  if (answer != "+" && !answer.startsWith("+ ")) unreadable(command);
  return {Kind::Continue, answer.mid(2), text};
}

void TPop3Session::readCapabilities() {
  capabilities_.clear();
  const QString name = QStringLiteral("CAPA");
  const auto until = deadline(0);
  const Reply reply = command("CAPA", name);
  if (!reply.positive) return;  // a server without CAPA
  const QByteArray body = readBody(name, kMaxListingBytes, until, 0);
  for (const QByteArray& line : body.split('\n')) {
    const QString capability = QString::fromUtf8(line).trimmed();
    if (!capability.isEmpty()) capabilities_ << capability;
  }
}

qint64 TPop3Session::CheckMessages() {
  const QString name = QStringLiteral("STAT");
  const Reply reply = command("STAT", name);
  if (!reply.positive) refused(name, reply);
  lastReply_ = reply.text;
  // "+OK count size"
  const QStringList fields = reply.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  bool ok = false;
  const qint64 count = fields.size() >= 2 ? fields[1].toLongLong(&ok) : 0;
  if (!ok || count < 0)
    throw EMailboxError(QStringLiteral("The mail server %1 gave an unreadable answer to STAT: %2")
                            .arg(where(), reply.text));
  claimed_ = count;
  return count;
}

QList<TMailboxEntry> TPop3Session::List() {
  CheckMessages();
  ensureListed();
  if (settings_.listUids) readUids();
  return listing_;
}

// UIDL (RFC 1939): "number name" lines. A server without it leaves the names empty; a name that
// is not what RFC 1939 allows (1 to 70 printable characters) counts as none. The answer's budget
// and deadline grow with the messages LIST gave (see kMaxUidListBytes), whatever STAT claimed.
void TPop3Session::readUids() {
  const QString name = QStringLiteral("UIDL");
  const qint64 expected = std::min<qint64>(listing_.size() * kUidLineBytes, kMaxUidListBytes);
  const qint64 limit = std::max(expected, kMaxListingBytes);
  const auto until = deadline(expected);
  const Reply reply = command("UIDL", name, expected);
  if (!reply.positive) return;
  const QByteArray body = readBody(name, limit, until, expected);
  QHash<int, QString> uids;
  uids.reserve(listing_.size());
  forEachLine(body, [&](QByteArrayView line) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return;
    bool numberOk = false;
    const int number = line.first(space).toInt(&numberOk);
    const QByteArrayView uid = line.sliced(space + 1);
    const bool printable =
        std::all_of(uid.begin(), uid.end(), [](char c) { return c > 0x20 && c < 0x7f; });
    if (numberOk && !uid.isEmpty() && uid.size() <= 70 && printable)
      uids.insert(number, QString::fromLatin1(uid));
  });
  for (TMailboxEntry& entry : listing_) entry.uid = uids.value(static_cast<int>(entry.id));
}

// Messages are retrieved and deleted only by the numbers LIST gave, and LIST tells each one's
// size before it is retrieved. A failure of LIST must not pass for a missing message.
void TPop3Session::ensureListed() {
  if (listed_) return;
  const QString name = QStringLiteral("LIST");
  // What STAT claims sets the deadline, within what a listing may be at all.
  const qint64 expected =
      std::clamp<qint64>(claimed_, 0, kMaxListingBytes / kListingBytesPerMessage) *
      kListingBytesPerMessage;
  const auto until = deadline(expected);
  const Reply reply = command("LIST", name, expected);
  if (!reply.positive) refused(name, reply);
  const QByteArray body = readBody(name, kMaxListingBytes, until, expected);
  forEachLine(body, [&](QByteArrayView line) {
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return;
    qsizetype sizeEnd = line.indexOf(' ', space + 1);
    if (sizeEnd < 0) sizeEnd = line.size();
    bool numberOk = false, sizeOk = false;
    const int number = line.first(space).toInt(&numberOk);
    const qint64 size = line.sliced(space + 1, sizeEnd - space - 1).toLongLong(&sizeOk);
    // A number listed twice counts once: the server's list is not trusted to be sound.
    if (numberOk && sizeOk && number > 0 && size >= 0 && !announcedSizes_.contains(number)) {
      announcedSizes_.insert(number, size);
      listing_.append({number, size, QString()});
    }
  });

  listed_ = true;
}

qint64 TPop3Session::MessageSize(int number) {
  requireConnected();
  ensureListed();
  return announcedSizes_.value(number, -1);
}

bool TPop3Session::Pipelining() const {
  return offers(QStringLiteral("PIPELINING"));
}

// A message is asked for only when the server lists it and it is within the size limit.
bool TPop3Session::retrievable(int number, qint64& announced) {
  announced = number < 1 ? -1 : MessageSize(number);
  if (announced < 0) {
    lastReply_ = QStringLiteral("-ERR message %1 is not in the mailbox").arg(number);
    return false;
  }
  if (settings_.maxMessageSize >= 0 && announced > settings_.maxMessageSize) {
    lastReply_.clear();
    return false;
  }
  return true;
}

void TPop3Session::sendAhead(const QByteArray& line, Pending pending) {
  try {
    wire_->send(line, deadline(0));
  } catch (const ETransportError& error) {
    lost(QString::fromLatin1(line), error, 0);
  }
  pending_.push_back(pending);
}

void TPop3Session::RetrieveAhead(const QList<TMailboxEntry>& list, qsizetype from) {
  requireConnected();
  if (!Pipelining()) return;
  AheadWindow window;
  for (const Pending& pending : pending_)
    if (pending.retrieval) window.add(pending.announced);
  // Past the last retrieval on its way: the list is worked through in its order.
  if (const auto last = std::find_if(pending_.rbegin(), pending_.rend(),
                                     [](const Pending& pending) { return pending.retrieval; });
      last != pending_.rend()) {
    while (from < list.size() && list[from].id != last->number) ++from;
    ++from;
  }
  for (qsizetype index = from; index < list.size() && !window.full(); ++index) {
    const qint64 id = list[index].id;
    qint64 announced = 0;
    if (id > INT_MAX || !retrievable(static_cast<int>(id), announced)) continue;
    if (!window.admits(announced)) break;
    sendAhead("RETR " + QByteArray::number(id), {true, static_cast<int>(id), announced});
    window.add(announced);
  }
}

// Reads the replies to commands sent ahead, in their order, until the retrieval of number is
// next (true) or none is left (false). A retrieval nobody waits for any more is read and
// dropped; the result of a deletion is not looked at, as that of Delete is not by its callers.
bool TPop3Session::readRepliesBefore(int number) {
  while (!pending_.empty()) {
    const Pending next = pending_.front();
    if (next.retrieval && next.number == number) return true;
    pending_.pop_front();
    const QString name = QStringLiteral("%1 %2")
                             .arg(next.retrieval ? QLatin1String("RETR") : QLatin1String("DELE"))
                             .arg(next.number);
    const auto until = deadline(next.announced);
    const Reply reply = readReply(name, until, next.announced);
    if (next.retrieval && reply.positive) readBody(name, 0, until, next.announced, true);
  }
  return false;
}

void TPop3Session::readPendingReplies() {
  readRepliesBefore(0);
}

TPop3Session::Retrieval TPop3Session::RetrieveRaw(int number, QByteArray& raw) {
  requireConnected();
  qint64 announced = 0;
  if (!retrievable(number, announced))
    return announced < 0 ? Retrieval::Refused : Retrieval::TooLarge;
  const QString name = QStringLiteral("RETR %1").arg(number);
  Reply reply{false, {}};
  // Its deadline runs from when its reply is read: a retrieval sent ahead waits meanwhile.
  const auto until = deadline(announced);
  if (readRepliesBefore(number)) {
    pending_.pop_front();
    reply = readReply(name, until, announced);
  } else {
    reply = command("RETR " + QByteArray::number(number), name, announced);
  }
  lastReply_ = reply.text;
  if (!reply.positive) return Retrieval::Refused;
  TMultilineDecoder decoder(settings_.maxMessageSize);
  decoder.reserve(announced);
  try {
    wire_->readBody(decoder, until);
  } catch (const ETransportError& error) {
    lost(name, error, announced);
  }
  if (decoder.overflowed()) return Retrieval::TooLarge;
  QByteArray body = decoder.take();
  // No message at all (a server that cannot read the one it stores may answer so): imported,
  // it would be an empty file and rows, and the message itself deleted.
  if (std::all_of(body.begin(), body.end(), [](char c) { return c == '\r' || c == '\n'; })) {
    lastReply_ = QStringLiteral("%1, but the message it sent is empty").arg(reply.text);
    return Retrieval::Refused;
  }
  raw = std::move(body);
  return Retrieval::Retrieved;
}

TPop3Session::Retrieval TPop3Session::Retrieve(const TMailboxEntry& entry, QByteArray& raw) {
  if (entry.id < 1 || entry.id > INT_MAX) return Retrieval::Refused;
  return RetrieveRaw(static_cast<int>(entry.id), raw);
}

TPop3Session::Retrieval TPop3Session::Retrieve(int number, TInternetMessage& message) {
  QByteArray raw;
  const Retrieval result = RetrieveRaw(number, raw);
  if (result == Retrieval::Retrieved) message.LoadFromBytes(std::move(raw));
  return result;
}

bool TPop3Session::Delete(int number) {
  if (number < 1 || MessageSize(number) < 0) {
    lastReply_ = QStringLiteral("-ERR message %1 is not in the mailbox").arg(number);
    return false;
  }
  const Reply reply =
      command("DELE " + QByteArray::number(number), QStringLiteral("DELE %1").arg(number));
  lastReply_ = reply.text;
  return reply.positive;
}

void TPop3Session::MarkForDeletion(int number) {
  requireConnected();
  if (!Pipelining()) {
    Delete(number);
    return;
  }
  if (number < 1 || MessageSize(number) < 0) return;
  sendAhead("DELE " + QByteArray::number(number), {false, number, 0});
}

void TPop3Session::Imported(const TMailboxEntry& entry) {
  if (!settings_.readOnly && settings_.afterImport == AfterImport::Delete && entry.id >= 1 &&
      entry.id <= INT_MAX)
    MarkForDeletion(static_cast<int>(entry.id));
}

void TPop3Session::Disconnect() {
  if (!wire_) return;
  try {
    // The replies to what was sent ahead come first; a failure here ends without QUIT.
    readPendingReplies();
  } catch (const EMailboxError&) {
    return;
  }
  try {
    const auto until = deadline(0);
    wire_->send("QUIT", until);
    lastReply_ = scrub(QString::fromUtf8(wire_->readLine(until)));
  } catch (const ETransportError&) {
    // The server has what it needs: QUIT was sent, or the connection is gone anyway.
  }
  Drop();
}

void TPop3Session::Drop() {
  wire_.reset();
  capabilities_.clear();
  pending_.clear();
}
