#include "mail/message/MimeParts.h"

#include <QDateTime>
#include <QStringDecoder>
#include <mutex>

#include "platform/CodePage.h"

namespace mime {

namespace {

void ensureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct ParserOptionsFree {
  void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

// The charset for text whose own cannot be used: the workstation's ANSI code page, as the
// installation's other programs read such text; every byte reads as some character.
QString fromFallbackCharset(QByteArrayView bytes) {
  return fromAnsi(bytes);
}

QByteArrayView bytesOf(GMimeStreamMem* stream) {
  const GByteArray* array = g_mime_stream_mem_get_byte_array(stream);
  return QByteArrayView(reinterpret_cast<const char*>(array->data),
                        static_cast<qsizetype>(array->len));
}

// The bytes of a part whose content stands in the message as it is (no transfer encoding): a
// stretch of the message's own bytes, when the parser left them there; else an empty view.
QByteArrayView bytesInPlace(GMimeDataWrapper* content, const GByteArray* message) {
  switch (g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_DEFAULT:
    case GMIME_CONTENT_ENCODING_7BIT:
    case GMIME_CONTENT_ENCODING_8BIT:
    case GMIME_CONTENT_ENCODING_BINARY:
      break;
    default:
      return {};
  }
  GMimeStream* stream = g_mime_data_wrapper_get_stream(content);
  if (stream == nullptr || !GMIME_IS_STREAM_MEM(stream) ||
      g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream)) != message)
    return {};
  const gint64 start = stream->bound_start;
  const gint64 end = stream->bound_end < 0 ? gint64(message->len) : stream->bound_end;
  if (start < 0 || start > end || end > gint64(message->len)) return {};
  return QByteArrayView(reinterpret_cast<const char*>(message->data) + start, end - start);
}

}  // namespace

TMimeParse::TMimeParse(const QByteArray& raw)
    : view_{reinterpret_cast<guint8*>(const_cast<char*>(raw.constData())),
            static_cast<guint>(raw.size())} {
  ensureGMime();
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.get()), &view_);
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
  std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options(g_mime_parser_options_new());
  // Header text in raw 8-bit without encoded words: UTF-8 when it is, else the ANSI code page,
  // as for a body without a charset.
  const QByteArray codePage = ansiCodePage().toLatin1();
  const char* fallback[] = {"UTF-8", codePage.constData(), nullptr};
  g_mime_parser_options_set_fallback_charsets(options.get(), fallback);
  message_.reset(g_mime_parser_construct_message(parser.get(), options.get()));
}

QString decodeText(QByteArrayView bytes, QByteArray charset) {
  charset = charset.trimmed().toLower();
  if (charset.isEmpty() || charset == "us-ascii" || charset == "ascii")
    return fromUnlabelledText(bytes);
  QStringDecoder decoder(charset.constData());
  if (!decoder.isValid()) {
    // GMime knows aliases that mailers use and the codec library may not ("latin1", "ks_c_...").
    decoder = QStringDecoder(g_mime_charset_iconv_name(charset.constData()));
  }
  return decoder.isValid() ? decoder.decode(bytes) : fromFallbackCharset(bytes);
}

// Text without a charset (outside any MIME part, or in a part that names none or only plain
// ASCII): UTF-8 when it is valid UTF-8, as today's mailers send it, else the fallback charset.
QString fromUnlabelledText(QByteArrayView bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(bytes);
  return utf8.hasError() ? fromFallbackCharset(bytes) : text;
}

// Mail text mostly ends every line in CR LF already: then it is returned as it is, not copied.
QString asLines(QString text) {
  if (text.isEmpty()) return {};
  bool crlfOnly = text.endsWith(QLatin1String("\r\n"));
  for (qsizetype lf = text.indexOf(u'\n'); crlfOnly && lf >= 0; lf = text.indexOf(u'\n', lf + 1))
    crlfOnly = lf > 0 && text[lf - 1] == u'\r';
  if (crlfOnly) return text;
  QString result;
  result.reserve(text.size() + text.size() / 32 + 2);
  for (qsizetype start = 0; start < text.size();) {
    const qsizetype lf = text.indexOf(u'\n', start);
    const qsizetype next = lf < 0 ? text.size() : lf + 1;
    qsizetype end = lf < 0 ? text.size() : lf;
    if (end > start && text[end - 1] == u'\r') --end;
    result += QStringView(text).sliced(start, end - start);
    result += QLatin1String("\r\n");
    start = next;
  }
  return result;
}

// A body that is not text (an image, a document) has no text; it stays in the saved message. A
// large body is decoded from the message's bytes where it can be, without a copy of them.
QString partText(GMimePart* part, const GByteArray* source) {
  GMimeContentType* type = g_mime_object_get_content_type(GMIME_OBJECT(part));
  if (type != nullptr && !g_mime_content_type_is_type(type, "text", "*")) return {};
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  const QByteArray charset(g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset"));
  const QByteArrayView inPlace = bytesInPlace(content, source);
  if (!inPlace.isEmpty()) return decodeText(inPlace, charset);
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  return decodeText(bytesOf(GMIME_STREAM_MEM(stream.get())), charset);
}

QByteArray partContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (content == nullptr) return {};
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(content, stream.get());
  return bytesOf(GMIME_STREAM_MEM(stream.get())).toByteArray();
}

QString firstMailbox(InternetAddressList* list) {
  if (list == nullptr) return {};
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    QString found;
    if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
      found =
          QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
    } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
      found = firstMailbox(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)));
    }
    if (!found.isEmpty()) return found;
  }
  return {};
}

TDateTime localDate(GMimeMessage* message) {
  GDateTime* date = g_mime_message_get_date(message);
  if (date == nullptr) return 0;
  const QDateTime utc = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::UTC);
  return toDayCount(utc.toLocalTime());
}

}  // namespace mime
