/*
 * Writes complete certified mail messages as raw bytes. envelope(), anomaly() and receipt() each
 * fill a Layout with what is particular to their kind, and build() turns it into a multipart/mixed
 * body, puts the provider's headers above it and signs it when a signer is set. daticert()
 * supplies the XML from data, or the replacement text if one is given. The order inside build()
 * matters: the body must be complete before it is signed, and the deliberate alteration comes
 * after that. The builder's fields are only read, so one builder can produce several messages.
 */
#include "tests/support/CertifiedMailBuilder.h"

#include <QDir>
#include <QXmlStreamWriter>
#include <stdexcept>

namespace {

// Shared by the Content-Type header in build() and the delimiters in part(), which must agree. The
// text is fixed, so a body with this delimiter at the start of a line would end its part early.
const QByteArray kMixedBoundary = "----=_Part_PEC_0123456789";
// The notice's first line for every kind; alteredAfterSigning changes a letter of it.
const QByteArray kNoticeStart = "Messaggio di posta certificata";

// Every line end made CR LF, as a mailbox gives a message back.
QByteArray withCrLf(const QByteArray& bytes) {
  QByteArray result;
  // Room for about one added CR per 40 bytes. This is only a capacity guess; shorter lines make
  // the array grow.
  result.reserve(bytes.size() + bytes.size() / 40 + 2);
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    // A CR is added only where it is missing, so "a\nb\r\n" becomes "a\r\nb\r\n" and a second pass
    // changes nothing. The test for i == 0 keeps the look back inside the array.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) result += '\r';
    result += bytes[i];
  }
  return result;
}

// A header value as mail carries text: plain when it is ASCII, else one encoded word.
QByteArray headerText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // char may be signed, and then bytes from 0x80 up would compare as negative without the cast.
  // "Città" has such bytes and becomes "=?UTF-8?B?Q2l0dMOg?=".
  for (const char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return "=?UTF-8?B?" + utf8.toBase64() + "?=";
  return utf8;
}

QByteArray base64Lines(const QByteArray& bytes) {
  const QByteArray encoded = bytes.toBase64();
  QByteArray result;
  // 76 is MIME's limit for a base64 line. 60 bytes encode to 80 characters, which give one line of
  // 76 and one of 4; empty input gives no line.
  for (qsizetype at = 0; at < encoded.size(); at += 76) result += encoded.mid(at, 76) + "\r\n";
  return result;
}

// The headers must end in CR LF already, since the one added after them makes the blank line
// before the body. A body without a final CR LF gets one, so that the next delimiter starts on a
// line of its own.
QByteArray part(const QByteArray& headers, const QByteArray& body) {
  return "--" + kMixedBoundary + "\r\n" + headers + "\r\n" + body +
         (body.endsWith("\r\n") ? "" : "\r\n");
}

// Decides whether receipt() lets daticert() fall back to the first recipient for the consegna
// element.
bool aboutADelivery(const QString& kind) {
  const QString lower = kind.toLower();
  return lower == QLatin1String("avvenuta-consegna") || lower == QLatin1String("errore-consegna") ||
         lower == QLatin1String("preavviso-errore-consegna");
}

QByteArray receiptSubjectPrefix(const QString& kind) {
  static const QList<std::pair<QString, QByteArray>> prefixes = {
      {"accettazione", "ACCETTAZIONE: "},
      {"non-accettazione", "AVVISO DI NON ACCETTAZIONE: "},
      {"presa-in-carico", "PRESA IN CARICO: "},
      {"avvenuta-consegna", "CONSEGNA: "},
      {"errore-consegna", "AVVISO DI MANCATA CONSEGNA: "},
      {"preavviso-errore-consegna", "AVVISO DI MANCATA CONSEGNA PER SUP. TEMPO MASSIMO: "},
      {"rilevazione-virus", "PROBLEMA DI SICUREZZA: "},
  };
  // Case is ignored, so "Accettazione" finds its prefix too. A kind that is not listed gets its
  // own name in capitals: "prova" gives "PROVA: ".
  for (const auto& [name, prefix] : prefixes)
    if (name.compare(kind, Qt::CaseInsensitive) == 0) return prefix;
  return kind.toUpper().toUtf8() + ": ";
}

}  // namespace

// What differs between the kinds of certified message.
struct CertifiedMailBuilder::Layout {
  // Complete lines, each with its CR LF, because build() joins them to its own headers as they
  // are.
  QByteArray headers;  // the provider's, above the signed part
  QString to;          // the To header
  QString notice;      // after the notice's first line
  // No value leaves the part out, while an empty value still gives a part with an empty body.
  std::optional<QByteArray> daticert;
  QByteArray carried;  // the message carried, empty: none
  QByteArray carriedName = "postacert.eml";
};

QByteArray CertifiedMailBuilder::envelope(const QByteArray& original) const {
  // perContoDi changes the display name and the notice only. Reply-To and daticert.xml keep
  // data.mittente, so a test can make them disagree.
  const QString sender = perContoDi.isEmpty() ? data.mittente : perContoDi;
  const QByteArray from = "posta-certificata@" + kProvider.toUtf8();
  Layout layout;
  layout.headers =
      "X-Trasporto: posta-certificata\r\nSubject: " +
      headerText(QStringLiteral("POSTA CERTIFICATA: ") + data.oggetto) + "\r\nFrom: " +
      (sender.isEmpty() ? from : "\"Per conto di: " + sender.toUtf8() + "\" <" + from + ">") +
      "\r\nReply-To: " + data.mittente.toUtf8() + "\r\n";
  layout.to = data.destinatari.join(QStringLiteral(", "));
  // The arguments go to one arg() call, which replaces the placeholders in a single pass. With
  // chained calls, a subject containing "%5" would itself be filled in.
  layout.notice = QStringLiteral(
                      "Il giorno %1 alle ore %2 (%3) il messaggio\r\n\"%4\" è stato "
                      "inviato da \"%5\"\r\nindirizzato a:\r\n%6\r\nIl messaggio "
                      "originale è incluso in allegato.\r\nIdentificativo messaggio: %7")
                      .arg(data.giorno, data.ora, data.zona, data.oggetto, sender,
                           data.destinatari.join(QStringLiteral("\r\n")), data.identificativo);
  if (withDaticert) layout.daticert = daticert(QStringLiteral("posta-certificata"), false);
  if (withPostacert) layout.carried = original;
  return build(layout);
}

// withDaticert has no effect here, and the provider's address stands in From without a display
// name.
QByteArray CertifiedMailBuilder::anomaly(const QByteArray& original) const {
  Layout layout;
  layout.headers = "X-Trasporto: errore\r\nSubject: " +
                   headerText(QStringLiteral("ANOMALIA MESSAGGIO: ") + data.oggetto) +
                   "\r\nFrom: posta-certificata@" + kProvider.toUtf8() + "\r\n";
  layout.to = data.destinatari.join(QStringLiteral(", "));
  layout.notice = QStringLiteral(
                      "Anomalia nel messaggio\r\nIl giorno %1 alle ore %2 (%3) è stato "
                      "ricevuto il messaggio \"%4\"\r\nche non è un messaggio di posta "
                      "certificata. Il messaggio originale è incluso in allegato.")
                      .arg(data.giorno, data.ora, data.zona, data.oggetto);
  if (withPostacert) layout.carried = original;
  layout.carriedName = "messaggio-originale.eml";
  return build(layout);
}

QByteArray CertifiedMailBuilder::receipt(const QString& kind, const QByteArray& original) const {
  Layout layout;
  layout.headers = "X-Ricevuta: " + kind.toUtf8() + "\r\n";
  // The header follows from original alone: empty means sintetica, otherwise completa.
  if (kind.compare(QLatin1String("avvenuta-consegna"), Qt::CaseInsensitive) == 0)
    layout.headers +=
        original.isEmpty() ? "X-TipoRicevuta: sintetica\r\n" : "X-TipoRicevuta: completa\r\n";
  // Prefix and subject are encoded together, so a subject with an accent puts the prefix inside
  // the encoded word too.
  layout.headers +=
      "Subject: " + headerText(QString::fromUtf8(receiptSubjectPrefix(kind)) + data.oggetto) +
      "\r\nFrom: posta-certificata@" + kProvider.toUtf8() + "\r\n";
  layout.to = data.mittente;
  layout.notice = QStringLiteral(
                      "Ricevuta (%1)\r\nIl giorno %2 alle ore %3 (%4) il messaggio "
                      "\"%5\" inviato da \"%6\"\r\nIdentificativo messaggio: %7")
                      .arg(kind, data.giorno, data.ora, data.zona, data.oggetto, data.mittente,
                           data.identificativo);
  // The kind is lower-cased for the XML, while X-Ricevuta above keeps the spelling it was given.
  if (withDaticert) layout.daticert = daticert(kind.toLower(), aboutADelivery(kind));
  if (withPostacert) layout.carried = original;
  return build(layout);
}

QByteArray CertifiedMailBuilder::build(const Layout& layout) const {
  // The content opens with its own Content-Type header and blank line. The same bytes can
  // therefore be the part that is signed or, unsigned, the end of the message's own headers
  // followed by its body.
  QByteArray content = "Content-Type: multipart/mixed; boundary=\"" + kMixedBoundary +
                       "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n";
  content += part(
      "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
      "Content-Transfer-Encoding: 8bit\r\n",
      kNoticeStart + "\r\n\r\n" + layout.notice.toUtf8() + "\r\n");
  if (layout.daticert)
    content += part(
        "Content-Type: application/xml; name=\"daticert.xml\"\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-Disposition: inline; filename=\"daticert.xml\"\r\n",
        base64Lines(*layout.daticert));
  if (!layout.carried.isEmpty())
    content +=
        part("Content-Type: message/rfc822; name=\"" + layout.carriedName +
                 "\"\r\nContent-Disposition: inline; filename=\"" + layout.carriedName + "\"\r\n",
             withCrLf(layout.carried));
  // The two hyphens after the boundary mark the end of the last part.
  content += "--" + kMixedBoundary + "--\r\n";

  QByteArray headers = "Return-Path: <posta-certificata@" + kProvider.toUtf8() + ">\r\n";
  if (!date.isEmpty()) headers += "Date: " + date + "\r\n";
  headers += layout.headers;
  if (!layout.to.isEmpty()) headers += "To: " + layout.to.toUtf8() + "\r\n";
  if (!data.identificativo.isEmpty())
    headers += "Message-ID: <" + data.identificativo.toUtf8() + ">\r\n";
  if (!data.msgid.isEmpty()) headers += "X-Riferimento-Message-ID: " + data.msgid.toUtf8() + "\r\n";

  // The signed output brings its own MIME-Version and Content-Type; the unsigned branch has to add
  // MIME-Version itself. No blank line is put after headers, since both forms continue the header
  // block.
  QByteArray raw = headers + (signer ? withCrLf(sign(content)) : "MIME-Version: 1.0\r\n" + content);
  if (alteredAfterSigning) {
    // The notice is sent as 8bit text and not as base64, so its first line can be found in the
    // finished bytes.
    const qsizetype at = raw.indexOf(kNoticeStart);
    // Without this, a test would go on with an intact signature while expecting a broken one.
    if (at < 0) throw std::runtime_error("the notice is not in the message");
    raw[at] = 'm';  // "Messaggio" -> "messaggio"
  }
  return raw;
}

QByteArray CertifiedMailBuilder::daticert(const QString& tipo, bool delivery) const {
  // The replacement text wins over everything in data and over both arguments.
  if (daticertText) return *daticertText;
  QByteArray xml;
  QXmlStreamWriter writer(&xml);
  writer.setAutoFormatting(true);
  writer.writeStartDocument();
  if (!data.doctype.isEmpty()) writer.writeDTD(data.doctype);
  const auto element = [&writer](const QString& name, const QString& text) {
    if (!text.isEmpty()) writer.writeTextElement(name, text);
  };
  writer.writeStartElement(QStringLiteral("postacert"));
  writer.writeAttribute(QStringLiteral("tipo"), data.tipo.isEmpty() ? tipo : data.tipo);
  if (!data.errore.isEmpty()) writer.writeAttribute(QStringLiteral("errore"), data.errore);
  writer.writeStartElement(QStringLiteral("intestazione"));
  element(QStringLiteral("mittente"), data.mittente);
  // With no recipients, no destinatari element is written.
  for (const QString& recipient : data.destinatari) {
    writer.writeStartElement(QStringLiteral("destinatari"));
    writer.writeAttribute(QStringLiteral("tipo"), QStringLiteral("certificato"));
    writer.writeCharacters(recipient);
    writer.writeEndElement();
  }
  element(QStringLiteral("risposte"), data.mittente);
  element(QStringLiteral("oggetto"), data.oggetto);
  writer.writeEndElement();
  writer.writeStartElement(QStringLiteral("dati"));
  element(QStringLiteral("gestore-emittente"), data.gestore);
  // One of the three fields is enough for the data element; a zone alone gives the element with
  // its attribute and no children.
  if (!data.giorno.isEmpty() || !data.ora.isEmpty() || !data.zona.isEmpty()) {
    writer.writeStartElement(QStringLiteral("data"));
    if (!data.zona.isEmpty()) writer.writeAttribute(QStringLiteral("zona"), data.zona);
    element(QStringLiteral("giorno"), data.giorno);
    element(QStringLiteral("ora"), data.ora);
    writer.writeEndElement();
  }
  element(QStringLiteral("identificativo"), data.identificativo);
  element(QStringLiteral("msgid"), data.msgid);
  // Looks at the argument and not at data.tipo, so overriding the attribute leaves the rest of the
  // document as it is for the real kind.
  if (tipo != QLatin1String("posta-certificata")) {
    // An empty element still accepts attributes until the next write and needs no
    // writeEndElement().
    writer.writeEmptyElement(QStringLiteral("ricevuta"));
    writer.writeAttribute(QStringLiteral("tipo"), QStringLiteral("completa"));
  }
  // A consegna that is set wins for every kind. value(0) gives an empty string for an empty list,
  // and element() then writes nothing.
  const QString delivered =
      data.consegna.isEmpty() && delivery ? data.destinatari.value(0) : data.consegna;
  element(QStringLiteral("consegna"), delivered);
  element(QStringLiteral("errore-esteso"), data.erroreEsteso);
  // Also closes dati and postacert, which are still open here.
  writer.writeEndDocument();
  return xml;
}

// `openssl cms -sign` over the multipart/mixed part, detached: the multipart/signed message
// (MIME-Version and Content-Type headers, the signed part, smime.p7s).
QByteArray CertifiedMailBuilder::sign(const QByteArray& content) const {
  // signer is dereferenced without a test, so build() calls this only when one is set.
  return runOpenssl({"cms", "-sign", "-signer", signer->certificate, "-inkey", signer->key, "-md",
                     "sha256", "-crlfeol"},
                    QDir::tempPath(), content);
}

QByteArray sampleCertifiedOriginal(const CertifiedData& data) {
  QByteArray message =
      "Date: Fri, 07 Nov 2014 16:51:40 +0100\r\n"
      "From: \"Mario Rossi\" <" +
      data.mittente.toUtf8() + ">\r\n";
  if (!data.destinatari.isEmpty())
    message += "To: " + data.destinatari.join(QStringLiteral(", ")).toUtf8() + "\r\n";
  message += "Subject: " + headerText(data.oggetto) + "\r\n";
  // msgid carries its own angle brackets, unlike identificativo, to which build() adds them.
  if (!data.msgid.isEmpty()) message += "Message-ID: " + data.msgid.toUtf8() + "\r\n";
  message +=
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n"
      "Buongiorno,\r\nvi inviamo l'ordine n. 42 per la consegna di venerdì.\r\n\r\n"
      "Cordiali saluti\r\nMario Rossi\r\n";
  return message;
}
