#include "mail/message/CertifiedMail.h"

#include "mail/message/CertifiedReceipt.h"
#include "mail/message/CmsSignature.h"
#include "mail/message/DatiCert.h"
#include "mail/message/InternetMessage.h"
#include "mail/message/MimeParts.h"

using namespace mime;

namespace {

using Kind = TCertifiedMail::Kind;

const QString kAnomalyPrefix = QStringLiteral("ANOMALIA MESSAGGIO: ");

// Whether the header line begins with the field name (lower case), in any case, then its colon
// (blanks before it allowed, as the obsolete syntax of RFC 5322 does).
bool namesField(QByteArrayView line, QByteArrayView name) {
  if (line.size() <= name.size() || qstrnicmp(line.data(), name.data(), name.size()) != 0)
    return false;
  qsizetype at = name.size();
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  return at < line.size() && line[at] == ':';
}

// The header's value, unfolded and trimmed, lower case; empty when it is not there.
QString headerValue(GMimeMessage* message, const char* name) {
  return QString::fromUtf8(g_mime_object_get_header(GMIME_OBJECT(message), name))
      .trimmed()
      .toLower();
}

// The parts of the provider's message: those of the signed content (or of the message itself
// when it is not signed), looked for inside multiparts but not inside a carried message.
struct TCertifiedParts {
  GMimePart* notice = nullptr;            // the provider's text
  GMimePart* daticert = nullptr;          // named daticert.xml
  GMimePart* xml = nullptr;               // the first application/xml part, whatever its name
  GMimeMessagePart* postacert = nullptr;  // named postacert.eml
  GMimeMessagePart* carried = nullptr;    // the first message/rfc822 part, whatever its name

  GMimePart* certificationData() const { return daticert != nullptr ? daticert : xml; }
};

QString nameOf(GMimeObject* part) {
  const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
  if (name == nullptr) name = g_mime_object_get_content_type_parameter(part, "name");
  return QString::fromUtf8(name).trimmed().toLower();
}

void notePart(GMimeObject* /*parent*/, GMimeObject* part, gpointer data) {
  auto* parts = static_cast<TCertifiedParts*>(data);
  if (GMIME_IS_MESSAGE_PART(part)) {
    auto* carried = GMIME_MESSAGE_PART(part);
    if (parts->carried == nullptr) parts->carried = carried;
    if (parts->postacert == nullptr && nameOf(part) == QLatin1String("postacert.eml"))
      parts->postacert = carried;
  } else if (GMIME_IS_PART(part)) {
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (parts->daticert == nullptr && nameOf(part) == QLatin1String("daticert.xml"))
      parts->daticert = GMIME_PART(part);
    else if (parts->xml == nullptr && g_mime_content_type_is_type(type, "application", "xml"))
      parts->xml = GMIME_PART(part);
    else if (parts->notice == nullptr && g_mime_content_type_is_type(type, "text", "plain"))
      parts->notice = GMIME_PART(part);
  }
}

TCertifiedParts partsOf(GMimeMessage* message) {
  TCertifiedParts parts;
  GMimeObject* content = g_mime_message_get_mime_part(message);
  if (content != nullptr && GMIME_IS_MULTIPART_SIGNED(content))
    content = g_mime_multipart_get_part(GMIME_MULTIPART(content), GMIME_MULTIPART_SIGNED_CONTENT);
  if (content == nullptr) return parts;
  if (GMIME_IS_MULTIPART(content))
    g_mime_multipart_foreach(GMIME_MULTIPART(content), notePart, &parts);
  else
    notePart(nullptr, content, &parts);
  return parts;
}

// The carried message read as any message is: sender, date, subject and text by its rules.
TInternetMessage readCarried(GMimeMessagePart* part) {
  QByteArray bytes;
  if (GMimeMessage* inner = g_mime_message_part_get_message(part)) {
    // Written back as GMime parsed it, line ends CR LF as the mailbox gives them.
    std::unique_ptr<GMimeFormatOptions, decltype(&g_mime_format_options_free)> format(
        g_mime_format_options_new(), &g_mime_format_options_free);
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(GMIME_OBJECT(inner), format.get(), stream.get());
    const GByteArray* written = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    bytes = QByteArray(reinterpret_cast<const char*>(written->data), written->len);
  }
  TInternetMessage message;
  message.LoadFromBytes(std::move(bytes));
  return message;
}

TDatiCert readCertificationData(const TCertifiedParts& parts) {
  GMimePart* part = parts.certificationData();
  if (part == nullptr)
    throw ECertifiedMailError(QStringLiteral("the certified message carries no daticert.xml"));
  return readDatiCert(partContent(part));
}

// The sender as the provider names it in the From display name ("Per conto di: <address>"),
// else From's own address (the provider's).
QString envelopeSender(GMimeMessage* message) {
  InternetAddressList* from = g_mime_message_get_from(message);
  if (from != nullptr && internet_address_list_length(from) > 0) {
    const QString name =
        QString::fromUtf8(internet_address_get_name(internet_address_list_get_address(from, 0)))
            .trimmed();
    static const QString kOnBehalfOf = QStringLiteral("per conto di:");
    if (name.startsWith(kOnBehalfOf, Qt::CaseInsensitive)) {
      const QString address = name.mid(kOnBehalfOf.size()).trimmed();
      if (address.contains(u'@')) return address;
    }
  }
  return firstMailbox(from);
}

QString firstOf(std::initializer_list<QString> candidates) {
  for (const QString& candidate : candidates)
    if (!candidate.isEmpty()) return candidate;
  return {};
}

void readEnvelope(GMimeMessage* message, const TCertifiedParts& parts, TCertifiedMail& mail) {
  const TDatiCert cert = readCertificationData(parts);
  if (parts.postacert == nullptr)
    throw ECertifiedMailError(QStringLiteral("the certified message carries no postacert.eml"));
  const TInternetMessage carried = readCarried(parts.postacert);
  mail.sender = firstOf({cert.mittente, carried.SenderAddress(), envelopeSender(message)});
  mail.subject = carried.Subject();
  mail.body = carried.BodyText();
  const TDateTime certified = cert.date();
  mail.date = certified != 0 ? certified : localDate(message);
}

void readAnomaly(GMimeMessage* message, const TCertifiedParts& parts, const GByteArray* source,
                 TCertifiedMail& mail) {
  mail.date = localDate(message);
  if (parts.carried != nullptr) {
    const TInternetMessage carried = readCarried(parts.carried);
    mail.sender = firstOf({carried.SenderAddress(), envelopeSender(message)});
    mail.subject = kAnomalyPrefix + carried.Subject();
    mail.body = carried.BodyText();
    return;
  }
  // Nothing carried: the provider's own words say what came.
  mail.sender = envelopeSender(message);
  mail.subject = QString::fromUtf8(g_mime_message_get_subject(message));
  if (!mail.subject.startsWith(kAnomalyPrefix.trimmed(), Qt::CaseInsensitive))
    mail.subject.prepend(kAnomalyPrefix);
  if (parts.notice != nullptr) mail.body = asLines(partText(parts.notice, source));
}

void readReceipt(GMimeMessage* message, const TCertifiedParts& parts, TCertifiedMail& mail) {
  const TDatiCert cert = readCertificationData(parts);
  const bool delivered = mail.receipt == QLatin1String("avvenuta-consegna");
  mail.sender = firstOf({delivered ? cert.consegna : QString(), cert.mittente,
                         firstMailbox(g_mime_message_get_from(message))});
  mail.subject = receiptTitle(mail.receipt);
  if (!cert.oggetto.isEmpty()) mail.subject += QStringLiteral(": ") + cert.oggetto;
  mail.body = receiptText(mail.receipt, cert);
  const TDateTime certified = cert.date();
  mail.date = certified != 0 ? certified : localDate(message);
}

// The kind by the headers, the receipt's X-Ricevuta value with it; none for another X-Trasporto
// value (X-Trasporto decides when it is there: receipts have none).
std::optional<Kind> kindOf(GMimeMessage* message, QString& receipt) {
  const QString transport = headerValue(message, "X-Trasporto");
  if (transport == QLatin1String("posta-certificata")) return Kind::Envelope;
  if (transport == QLatin1String("errore")) return Kind::Anomaly;
  if (!transport.isEmpty()) return std::nullopt;
  receipt = headerValue(message, "X-Ricevuta");
  if (receipt.isEmpty()) return std::nullopt;
  return Kind::Receipt;
}

// Whether the message is S/MIME signed at all, as its top part says.
bool isSigned(GMimeMessage* message) {
  GMimeObject* top = g_mime_message_get_mime_part(message);
  return top != nullptr && (GMIME_IS_MULTIPART_SIGNED(top) || GMIME_IS_APPLICATION_PKCS7_MIME(top));
}

}  // namespace

bool looksCertified(const QByteArray& raw) {
  for (qsizetype at = 0; at < raw.size();) {
    const qsizetype lf = raw.indexOf('\n', at);
    const qsizetype end = lf < 0 ? raw.size() : lf;
    QByteArrayView line(raw.constData() + at, end - at);
    if (line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) return false;  // the end of the header block
    // A folded line begins with a blank, so it names no field.
    if ((line[0] == 'x' || line[0] == 'X') &&
        (namesField(line, "x-trasporto") || namesField(line, "x-ricevuta")))
      return true;
    at = end + 1;
  }
  return false;
}

std::optional<TCertifiedMail> readCertifiedMail(const QByteArray& raw,
                                                const TCertifiedMailOptions& options) {
  if (!looksCertified(raw)) return std::nullopt;
  const TMimeParse parse(raw);
  GMimeMessage* message = parse.message();
  if (message == nullptr) return std::nullopt;
  TCertifiedMail mail;
  const std::optional<Kind> kind = kindOf(message, mail.receipt);
  if (!kind) return std::nullopt;
  mail.kind = *kind;
  const TCertifiedParts parts = partsOf(message);
  switch (mail.kind) {
    case Kind::Envelope:
      readEnvelope(message, parts, mail);
      break;
    case Kind::Anomaly:
      readAnomaly(message, parts, parse.source(), mail);
      break;
    case Kind::Receipt:
      readReceipt(message, parts, mail);
      break;
  }
  const TSignatureCheck check = isSigned(message)
                                    ? checkSignature(raw, options.trustedSigners)
                                    : TSignatureCheck{TCertifiedMail::Signature::Broken,
                                                      QStringLiteral("the message is not signed")};
  mail.signature = check.signature;
  mail.signatureProblem = check.problem;
  return mail;
}
