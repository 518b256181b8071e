#include "mail/message/InternetMessage.h"

#include "mail/message/EmlFile.h"
#include "mail/message/MimeParts.h"

using namespace mime;

namespace {

QString bodyText(GMimeMessage* message, const GByteArray* source) {
  GMimeObject* top = g_mime_message_get_mime_part(message);
  if (top == nullptr) return {};
  if (GMIME_IS_MULTIPART(top)) {
    // Only the text before the first boundary; the parts go to the part list.
    const char* prologue = g_mime_multipart_get_prologue(GMIME_MULTIPART(top));
    if (prologue == nullptr) return {};
    return asLines(fromUnlabelledText(QByteArray(prologue)));
  }
  if (GMIME_IS_MESSAGE_PART(top)) {
    // A forwarded message as the whole body: its text as it stands.
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(top));
    if (inner == nullptr) return {};
    char* text = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
    const QString result = asLines(decodeText(QByteArray(text), {}));
    g_free(text);
    return result;
  }
  if (GMIME_IS_PART(top)) return asLines(partText(GMIME_PART(top), source));
  return {};
}

}  // namespace

void TInternetMessage::Clear() {
  raw_.clear();
  sender_.clear();
  date_ = 0;
  subject_.clear();
  body_.clear();
}

void TInternetMessage::LoadFromBytes(QByteArray raw) {
  Clear();
  raw_ = std::move(raw);
  // The parser and everything it makes are gone before this function returns.
  const TMimeParse parse(raw_);
  GMimeMessage* message = parse.message();
  if (message == nullptr) {
    // Not an Internet message (no header at all): all of it counts as body text.
    body_ = asLines(fromUnlabelledText(raw_));
    return;
  }
  sender_ = firstMailbox(g_mime_message_get_from(message));
  date_ = localDate(message);
  subject_ = QString::fromUtf8(g_mime_message_get_subject(message));
  body_ = bodyText(message, parse.source());
}

void TInternetMessage::SaveToFile(const QString& path) const {
  writeEmlFile(path, raw_);
}
