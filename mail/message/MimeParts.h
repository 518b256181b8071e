#pragma once
// What the readers of mail/message share about GMime (internal to this folder): owners of its
// objects, a message parsed in place, and the text rules every message follows (charsets, the
// fallback of unlabelled text, lines ending in CR LF, the first mailbox, the local date).
#include <gmime/gmime.h>

#include <QByteArray>
#include <QString>
#include <memory>

#include "platform/DayCount.h"

namespace mime {

struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// A message parsed by GMime from bytes that stay where they are: a large message is not copied
// for parsing. The bytes must outlive the parse; everything GMime made goes with it.
class TMimeParse {
 public:
  explicit TMimeParse(const QByteArray& raw);
  TMimeParse(const TMimeParse&) = delete;
  TMimeParse& operator=(const TMimeParse&) = delete;

  // Null when the bytes are not an Internet message (no header at all).
  GMimeMessage* message() const { return message_.get(); }
  // The bytes parsed, as GMime's streams hold them.
  const GByteArray* source() const { return &view_; }

 private:
  GByteArray view_;
  GObjectPtr<GMimeMessage> message_;
};

// Text whose charset is named (or not: then UTF-8 when it is valid UTF-8, else the ANSI code
// page, as for text outside any MIME part).
QString decodeText(QByteArrayView bytes, QByteArray charset);
QString fromUnlabelledText(QByteArrayView bytes);
// Lines of the text, each followed by CR LF; a final line end adds no empty line.
QString asLines(QString text);
// The decoded text of a text part (transfer encoding and charset); empty for a part that is not
// text. source: the bytes parsed, whose stretch a part in place is decoded from without a copy.
QString partText(GMimePart* part, const GByteArray* source);
// The decoded content of any part (transfer encoding undone), as bytes.
QByteArray partContent(GMimePart* part);
// The bare address of the first mailbox of the list, looking inside groups.
QString firstMailbox(InternetAddressList* list);
// The Date header in local time; 0 when it is missing or unreadable.
TDateTime localDate(GMimeMessage* message);

}  // namespace mime
