#include "mail/imap/ImapSession.h"

#include <libetpan/libetpan.h>

#include <QSet>
#include <algorithm>
#include <limits>
#include <optional>

#include "mail/imap/ImapLibetpan.h"
#include "mail/imap/ImapStream.h"

namespace {

// The listing of a folder's sizes, whatever EXISTS claims: a line ("* 12345 FETCH (UID 67890
// RFC822.SIZE 1234567)") is about 64 bytes, so this holds some 260,000 messages; what EXISTS
// claims sets the deadline only within it.
constexpr qint64 kListingBytes = 16 * 1024 * 1024;
constexpr qint64 kListingBytesPerMessage = 64;
// A body shorter than this share of the size the listing announced is not the message: a server
// that could not read it sent a part (its header) or nothing.
constexpr qint64 kShortestShareOfSize = 2;
using imapwire::FetchTypeOwner;
using imapwire::kAnswerBudget;

const TMailboxSession::Protocol kImap{"STARTTLS", "AUTHENTICATE", "AUTH",
                                      TImapSession::kImplicitTlsPort};

FetchTypeOwner fetchType(std::initializer_list<mailimap_fetch_att*> attributes) {
  FetchTypeOwner type(mailimap_fetch_type_new_fetch_att_list_empty());
  if (!type) throw std::bad_alloc();
  for (mailimap_fetch_att* attribute : attributes) {
    if (attribute == nullptr ||
        mailimap_fetch_type_new_fetch_att_list_add(type.get(), attribute) != MAILIMAP_NO_ERROR) {
      if (attribute != nullptr) mailimap_fetch_att_free(attribute);
      throw std::bad_alloc();
    }
  }
  return type;
}

// BODY[] (or BODY[]<0>): the whole message, not a part of it (BODY[HEADER], BODY[1]) nor a piece
// from further on.
bool wholeMessage(const mailimap_msg_att_body_section* section) {
  return section != nullptr &&
         (section->sec_section == nullptr || section->sec_section->sec_spec == nullptr) &&
         section->sec_origin_octet == 0;
}

}  // namespace

// libetpan hands each FETCH answer, and the bytes of each body, to the session as they are read,
// instead of gathering them into its result.
struct TImapSession::Handlers {
  static void message(mailimap_msg_att* attributes, void* context) {
    auto* session = static_cast<TImapSession*>(context);
    qint64 uid = 0, size = -1;
    bool whole = false, partial = false;
    for (clistiter* it = clist_begin(attributes->att_list); it != nullptr; it = clist_next(it)) {
      const auto* item = static_cast<const mailimap_msg_att_item*>(clist_content(it));
      if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC || item->att_data.att_static == nullptr)
        continue;
      const mailimap_msg_att_static* value = item->att_data.att_static;
      if (value->att_type == MAILIMAP_MSG_ATT_UID) uid = value->att_data.att_uid;
      if (value->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) size = value->att_data.att_rfc822_size;
      if (value->att_type != MAILIMAP_MSG_ATT_BODY_SECTION) continue;
      const mailimap_msg_att_body_section* section = value->att_data.att_body_section;
      (wholeMessage(section) ? whole : partial) = true;
      // Bytes the body handler did not take (none when it takes them all, as it does here).
      if (section != nullptr && section->sec_body_part != nullptr && section->sec_length > 0)
        session->onBody(wholeMessage(section), section->sec_body_part,
                        static_cast<qsizetype>(section->sec_length));
    }
    session->onMessage(uid, size, whole, partial);
  }
  // False ends the answer's parse: the session has set the stream's failure.
  static bool body(int, mailimap_msg_att_body_section* section, const char* bytes, size_t length,
                   void* context) {
    return static_cast<TImapSession*>(context)->onBody(wholeMessage(section), bytes,
                                                       static_cast<qsizetype>(length));
  }
  // libetpan calls the handlers above only when a progress function is set.
  static void progress(size_t, size_t, void*) {}
};

TImapSession::TImapSession(TMailboxSettings settings)
    : TMailboxSession(kImap, std::move(settings)) {}

TImapSession::~TImapSession() {
  Drop();
}

bool TImapSession::Encrypted() const {
  return stream_ && stream_->transport().encrypted();
}

void TImapSession::open(std::unique_ptr<TTransport> transport) {
  expungeDue_ = false;
  markedDeleted_.clear();
  toExpunge_.clear();
  unreadableSaid_ = false;
  stream_ = std::make_unique<TImapStream>(std::move(transport));
  imap_ = mailimap_new(0, nullptr);
  if (imap_ == nullptr) throw std::bad_alloc();
  mailimap_set_msg_att_handler(imap_, &Handlers::message, this);
  mailimap_set_msg_body_handler(imap_, &Handlers::body, this);
  mailimap_set_progress_callback(imap_, &Handlers::progress, nullptr, this);
}

TTransport& TImapSession::transport() {
  return stream_->transport();
}

bool TImapSession::greet() {
  begin(0, kAnswerBudget);
  const int greeting = mailimap_connect(imap_, stream_->open());
  if (!succeeded(greeting, QStringLiteral("the greeting"))) connectionRefused();
  return greeting == MAILIMAP_NO_ERROR_AUTHENTICATED;
}

// After the log-in the capabilities may have grown (MOVE, UIDPLUS); then the folders.
void TImapSession::signedIn(bool preauthenticated, bool withToken) {
  if (!preauthenticated) {
    // libetpan follows the state only through its own log-in commands.
    if (withToken) imap_->imap_state = MAILIMAP_STATE_AUTHENTICATED;
    readCapabilities();
  }
  readHierarchy();
  select();
  settleTarget();
}

bool TImapSession::offersStartTls() const {
  return Offers("STARTTLS");
}

TImapSession::StartTlsAnswer TImapSession::askStartTls() {
  begin(0, kAnswerBudget);
  const int result = mailimap_starttls(imap_);
  if (stream_->failure() == std::nullopt && imap_->imap_stream != nullptr &&
      imap_->imap_stream->read_buffer_len != 0)
    return StartTlsAnswer::DataBefore;
  return succeeded(result, QStringLiteral("STARTTLS")) ? StartTlsAnswer::Accepted
                                                       : StartTlsAnswer::Refused;
}

void TImapSession::readCapabilities() {
  begin(0, kAnswerBudget);
  mailimap_capability_data* data = nullptr;
  const int result = mailimap_capability(imap_, &data);
  const imapwire::CapabilityOwner owner(data);
  check(result, QStringLiteral("CAPABILITY"));
}

bool TImapSession::Offers(const char* capability) const {
  return imap_ != nullptr && mailimap_has_extension(imap_, capability) != 0;
}

QStringList TImapSession::Capabilities() const {
  QStringList names;
  if (imap_ == nullptr || imap_->imap_connection_info == nullptr ||
      imap_->imap_connection_info->imap_capability == nullptr)
    return names;
  clist* list = imap_->imap_connection_info->imap_capability->cap_list;
  for (clistiter* it = clist_begin(list); it != nullptr; it = clist_next(it)) {
    const auto* capability = static_cast<const struct mailimap_capability*>(clist_content(it));
    if (capability->cap_type == MAILIMAP_CAPABILITY_NAME)
      names << QString::fromUtf8(capability->cap_data.cap_name).toUpper();
    else if (capability->cap_data.cap_auth_type != nullptr)
      names << QStringLiteral("AUTH=") +
                   QString::fromUtf8(capability->cap_data.cap_auth_type).toUpper();
  }
  return names;
}

// LOGIN with the user name and password.
void TImapSession::logInWithPassword() {
  if (Offers("LOGINDISABLED"))
    throw EMailboxError(
        QStringLiteral("The mail server %1 does not allow a log-in with a password here%2")
            .arg(where(), Encrypted() ? QString() : QStringLiteral(" without TLS")));
  begin(0, kAnswerBudget);
  const QByteArray user = settings_.username.toUtf8();
  const QByteArray password = settings_.password.toUtf8();
  const int result = mailimap_login(imap_, user.constData(), password.constData());
  if (!succeeded(result, QStringLiteral("the log-in"))) logInRefused();
  lastReply_ = scrub(QString::fromUtf8(imap_->imap_response ? imap_->imap_response : ""));
}

// The end of a FETCH answer: a size of the listing, or a body for a fetch of ours. A whole body
// already kept for the UID is not replaced by a later answer's part or nothing.
void TImapSession::onMessage(qint64 uid, qint64 size, bool whole, bool partial) {
  if (listing_ && uid > 0) listed_.append({uid, size, QString::number(uid)});
  if ((whole || partial) && uid > 0 && awaited(uid) && !fetched_.value(uid).whole) {
    Fetched& fetched = fetched_[uid];
    keptBytes_ -= fetched.body.size();
    fetched.found = true;
    fetched.whole = whole;
    fetched.overflowed = whole && bodyOverflowed_;
    fetched.body = fetched.overflowed || !whole ? QByteArray() : std::move(body_);
    keptBytes_ += fetched.body.size();
  }
  body_ = QByteArray();
  bodySize_ = 0;
  bodyOverflowed_ = false;
}

bool TImapSession::awaited(qint64 uid) const {
  if (uid == reading_) return true;
  return std::any_of(pending_.begin(), pending_.end(),
                     [uid](const Pending& pending) { return pending.fetch && pending.uid == uid; });
}

// The bytes of a body as they arrive: kept up to the size limit, counted and dropped past it.
// Those of a part of the message (BODY[HEADER]) are not kept and count against the answer's
// budget. False when the bodies held at once pass the window's budget: the stream has failed.
bool TImapSession::onBody(bool whole, const char* bytes, qsizetype length) {
  if (!whole) return true;
  stream_->bodyBytes(length);
  // The first bytes of a body: room for the size announced, sparing the copies of a growing
  // buffer.
  if (bodySize_ == 0 && expectedBody_ > 0) body_.reserve(expectedBody_);
  bodySize_ += length;
  if (bodyOverflowed_) return true;
  if (settings_.maxMessageSize >= 0 && bodySize_ > settings_.maxMessageSize) {
    bodyOverflowed_ = true;
    body_ = QByteArray();
    return true;
  }
  // A server may send the bodies of fetches sent ahead before their turn, and claim any size for
  // them in the listing: what is held at once, whichever the message, has one budget.
  const qint64 held = keptBytes_ + body_.size() + length;
  if (held > aheadBudget()) {
    body_ = QByteArray();
    stream_->fail(QStringLiteral("the server sent %1 bytes of messages at once, more than the "
                                 "%2 allowed for a message and those fetched ahead of it")
                      .arg(held)
                      .arg(aheadBudget()));
    return false;
  }
  body_.append(bytes, length);
  return true;
}

// The most the bodies held at once may take: one message at the size limit and the bytes of the
// window. Without a size limit a message alone may take any memory: no budget then.
qint64 TImapSession::aheadBudget() const {
  return settings_.maxMessageSize >= 0 ? settings_.maxMessageSize + kAheadBytes
                                       : std::numeric_limits<qint64>::max();
}

QString TImapSession::UidValidity() const {
  const mailimap_selection_info* selected = imap_ ? imap_->imap_selection_info : nullptr;
  return selected != nullptr ? QString::number(selected->sel_uidvalidity) : QString();
}

QList<TMailboxEntry> TImapSession::List() {
  requireConnected();
  readAllAnswers();
  const mailimap_selection_info* selected = imap_->imap_selection_info;
  const qint64 exists =
      selected != nullptr && selected->sel_has_exists ? qint64(selected->sel_exists) : -1;
  if (exists == 0) return {};
  // EXISTS may claim anything (4294967295): it sets the deadline within the listing's budget.
  const qint64 expected = std::clamp<qint64>(exists, 0, kListingBytes / kListingBytesPerMessage) *
                          kListingBytesPerMessage;
  begin(expected, kListingBytes + kAnswerBudget);
  const imapwire::SetOwner all(mailimap_set_new_interval(1, 0));
  if (!all) throw std::bad_alloc();
  const FetchTypeOwner type =
      fetchType({mailimap_fetch_att_new_uid(), mailimap_fetch_att_new_rfc822_size()});
  listed_.clear();
  listing_ = true;
  clist* result = nullptr;
  const int status = mailimap_uid_fetch(imap_, all.get(), type.get(), &result);
  listing_ = false;
  const imapwire::FetchListOwner owner(result);
  check(status, QStringLiteral("UID FETCH 1:* (UID RFC822.SIZE)"));
  QList<TMailboxEntry> messages = std::move(listed_);
  listed_.clear();
  std::sort(messages.begin(), messages.end(),
            [](const TMailboxEntry& a, const TMailboxEntry& b) { return a.id < b.id; });
  messages.erase(
      std::unique(messages.begin(), messages.end(),
                  [](const TMailboxEntry& a, const TMailboxEntry& b) { return a.id == b.id; }),
      messages.end());
  return messages;
}

void TImapSession::sendFetch(const TMailboxEntry& message) {
  send(QByteArray("UID FETCH ") + QByteArray::number(message.id) + " (UID BODY.PEEK[])",
       {0, true, message.id, message.size,
        QStringLiteral("UID FETCH %1 BODY.PEEK[]").arg(message.id)});
}

void TImapSession::RetrieveAhead(const QList<TMailboxEntry>& list, qsizetype from) {
  requireConnected();
  AheadWindow window;
  QSet<qint64> onTheirWay;
  for (const Pending& pending : pending_) {
    if (!pending.fetch) continue;
    window.add(pending.expected);
    onTheirWay.insert(pending.uid);
  }
  for (auto it = fetched_.cbegin(); it != fetched_.cend(); ++it) {
    if (onTheirWay.contains(it.key())) continue;
    window.add(it.value().body.size());
    onTheirWay.insert(it.key());
  }
  for (qsizetype i = std::max<qsizetype>(from, 0); i < list.size() && !window.full(); ++i) {
    const TMailboxEntry& message = list[i];
    if (onTheirWay.contains(message.id)) continue;
    if (settings_.maxMessageSize >= 0 && message.size > settings_.maxMessageSize) continue;
    if (!window.admits(message.size)) break;
    sendFetch(message);
    window.add(message.size);
  }
}

TImapSession::Retrieval TImapSession::Retrieve(const TMailboxEntry& message, QByteArray& raw) {
  requireConnected();
  if (settings_.maxMessageSize >= 0 && message.size > settings_.maxMessageSize) {
    lastReply_.clear();
    return Retrieval::TooLarge;
  }
  if (!fetched_.value(message.id).answered) {
    if (!readAnswersBefore(message.id)) sendFetch(message);
    const Pending fetch = pending_.front();
    pending_.pop_front();
    reading_ = message.id;
    const bool accepted = readAnswer(fetch);
    reading_ = 0;
    fetched_[message.id].accepted = accepted;
  } else {
    lastReply_ = fetched_.value(message.id).reply;
  }
  Fetched fetched = fetched_.take(message.id);
  keptBytes_ -= fetched.body.size();
  if (!fetched.accepted) return Retrieval::Refused;
  if (!fetched.found)
    return refused(QStringLiteral("no message with UID %1 in the folder").arg(message.id));
  if (!fetched.whole)
    return refused(QStringLiteral("the server sent only a part of the message with UID %1, not "
                                  "the whole message (BODY[])")
                       .arg(message.id));
  if (fetched.overflowed) return Retrieval::TooLarge;
  // NIL, "" and {0} are valid IMAP for a body the server cannot read: not the message.
  if (fetched.body.isEmpty())
    return refused(QStringLiteral("the server sent the message with UID %1 empty").arg(message.id));
  if (fetched.body.size() < message.size / kShortestShareOfSize)
    return refused(QStringLiteral("the server sent %1 bytes of the message with UID %2, which it "
                                  "had announced as %3 bytes")
                       .arg(fetched.body.size())
                       .arg(message.id)
                       .arg(message.size));
  raw = std::move(fetched.body);
  return Retrieval::Retrieved;
}

// A message not retrieved, with why: it stays in the folder, untouched.
TImapSession::Retrieval TImapSession::refused(QString reason) {
  lastReply_ = std::move(reason);
  return Retrieval::Refused;
}

// \Deleted on the message; with UIDPLUS its UID EXPUNGE goes out with those of the batch,
// otherwise EXPUNGE is due when the session ends well. No answer is waited for.
void TImapSession::markDeleted(qint64 uid) {
  send("UID STORE " + QByteArray::number(uid) + " +FLAGS.SILENT (\\Deleted)",
       {0, false, uid, 0, QStringLiteral("UID STORE %1 +FLAGS.SILENT (\\Deleted)").arg(uid)});
  if (!Offers("UIDPLUS")) {
    expungeDue_ = true;
    markedDeleted_.insert(uid);
    return;
  }
  if (toExpunge_.isEmpty()) firstToExpunge_ = TransportClock::now();
  toExpunge_ << uid;
  if (toExpunge_.size() >= kExpungeBatch ||
      TransportClock::now() - firstToExpunge_ >= kExpungeEvery)
    expungeBatch();
}

// UID EXPUNGE of the messages marked since the last one, as a set of UIDs ("3:7,9").
void TImapSession::expungeBatch() {
  QList<qint64> uids;
  uids.swap(toExpunge_);  // a failure to send drops the session, which must not send them again
  if (uids.isEmpty()) return;
  std::sort(uids.begin(), uids.end());
  QByteArray set;
  for (qsizetype i = 0; i < uids.size();) {
    qsizetype last = i;
    while (last + 1 < uids.size() && uids[last + 1] <= uids[last] + 1) ++last;
    if (!set.isEmpty()) set += ',';
    set += QByteArray::number(uids[i]);
    if (uids[last] != uids[i]) set += ':' + QByteArray::number(uids[last]);
    i = last + 1;
  }
  send("UID EXPUNGE " + set, {0, false, 0, 0, QStringLiteral("UID EXPUNGE %1").arg(set)});
}

// Without UIDPLUS, EXPUNGE removes every \Deleted message of the folder: a message someone else
// marked (to look at it again, or by mistake) is not this program's to remove. EXPUNGE only when
// the \Deleted messages are all this session's; otherwise they stay marked, and it is said.
void TImapSession::expungeIfOnlyOurs() {
  begin(0, kListingBytes + kAnswerBudget);
  const imapwire::SearchKeyOwner key(mailimap_search_key_new(
      MAILIMAP_SEARCH_KEY_DELETED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr));
  if (!key) throw std::bad_alloc();
  clist* result = nullptr;
  const int status = mailimap_uid_search(imap_, nullptr, key.get(), &result);
  const imapwire::SearchResultOwner owner(result);
  check(status, QStringLiteral("UID SEARCH DELETED"));
  qsizetype others = 0;
  for (clistiter* it = result ? clist_begin(result) : nullptr; it != nullptr; it = clist_next(it))
    if (!markedDeleted_.contains(*static_cast<const uint32_t*>(clist_content(it)))) ++others;
  if (others > 0) {
    if (settings_.onLeftMarked) settings_.onLeftMarked(markedDeleted_.size(), others);
    return;
  }
  if (!simpleCommand("EXPUNGE", QStringLiteral("EXPUNGE")))
    throw refusal(QStringLiteral("EXPUNGE"), lastReply_);
}

void TImapSession::Imported(const TMailboxEntry& message) {
  requireConnected();
  if (settings_.readOnly || settings_.afterImport == AfterImport::Keep) return;
  if (settings_.afterImport == AfterImport::Delete) {
    markDeleted(message.id);
    return;
  }
  const QByteArray target = imapwire::astring(targetWireName_);
  const QByteArray number = QByteArray::number(message.id);
  if (Offers("MOVE")) {
    send("UID MOVE " + number + ' ' + target,
         {0, false, message.id, 0,
          QStringLiteral("UID MOVE %1 %2").arg(message.id).arg(target_.name)});
    return;
  }
  // The copy must exist before the message is marked deleted: its answer is waited for.
  readAllAnswers();
  send("UID COPY " + number + ' ' + target,
       {0, false, message.id, 0,
        QStringLiteral("UID COPY %1 %2").arg(message.id).arg(target_.name)});
  readAllAnswers();
  markDeleted(message.id);
}

void TImapSession::Disconnect() {
  if (imap_ == nullptr) return;
  // A refusal among the answers still due is raised once the session has ended.
  std::optional<EMailboxError> refusal;
  try {
    expungeBatch();
    readAllAnswers();
  } catch (const EMailboxError& error) {
    if (imap_ == nullptr) throw;  // the connection is gone
    refusal = error;
    pending_.clear();
  }
  if (expungeDue_) {
    expungeIfOnlyOurs();
    expungeDue_ = false;
    markedDeleted_.clear();
  }
  begin(0, kAnswerBudget);
  // The server has what it needs: a failure of LOGOUT changes nothing.
  if (mailimap_logout(imap_) == MAILIMAP_NO_ERROR && imap_->imap_response != nullptr)
    lastReply_ = scrub(QString::fromUtf8(imap_->imap_response));
  Drop();
  if (refusal) throw *refusal;
}

// Before the connection closes, the UID EXPUNGE of the messages marked since the last batch goes
// out (each had its last commit: left marked, it would come back as a duplicate in every later
// run), and the answers still due are read; nothing else is sent. A server may not carry out what
// a connection asked just before it closed, and a move that was sent after a message's last
// commit must not be lost to a failure that comes later.
void TImapSession::settle() {
  if (imap_ == nullptr || !stream_ || stream_->failure()) return;
  try {
    expungeBatch();
  } catch (const std::exception&) {
    return;  // the connection went with it
  }
  if (pending_.empty()) return;
  std::deque<Pending> due;
  due.swap(pending_);
  try {
    for (const Pending& pending : due) {
      if (imap_ == nullptr) break;
      readAnswer(pending);
    }
  } catch (const std::exception&) {
    // The connection is going anyway.
  }
}

void TImapSession::Drop() {
  settle();
  if (imap_ != nullptr) {
    // Closing the stream first: libetpan would send LOGOUT when freeing an open session.
    if (imap_->imap_stream != nullptr) {
      if (stream_) stream_->shut();
      mailstream_close(imap_->imap_stream);
      imap_->imap_stream = nullptr;
    }
    mailimap_free(imap_);
    imap_ = nullptr;
  }
  stream_.reset();
  listing_ = false;
  reading_ = 0;
  body_ = QByteArray();
  pending_.clear();
  fetched_.clear();
  keptBytes_ = 0;
}
