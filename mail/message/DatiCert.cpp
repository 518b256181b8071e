#include "mail/message/DatiCert.h"

#include <QTimeZone>
#include <QXmlStreamReader>
#include <optional>

#include "mail/message/CertifiedMail.h"

namespace {

// "+0100", "-0430": seconds ahead of UTC; none when it is not that form.
std::optional<int> zoneOffset(const QString& zone) {
  if (zone.size() != 5 || (zone[0] != u'+' && zone[0] != u'-')) return std::nullopt;
  bool hoursOk = false;
  bool minutesOk = false;
  const int hours = zone.mid(1, 2).toInt(&hoursOk);
  const int minutes = zone.mid(3, 2).toInt(&minutesOk);
  if (!hoursOk || !minutesOk || !zone[1].isDigit() || hours > 14 || minutes > 59)
    return std::nullopt;
  const int seconds = (hours * 60 + minutes) * 60;
  return zone[0] == u'-' ? -seconds : seconds;
}

// The text of a leaf element, reader standing on its start; child elements are passed over.
QString leafText(QXmlStreamReader& reader) {
  return reader.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
}

// A field of the document, reader standing on its start element.
void readField(QXmlStreamReader& reader, TDatiCert& cert) {
  const QStringView name = reader.name();
  if (name == u"data") {
    // giorno and ora come as elements of their own, read in turn.
    cert.zona = reader.attributes().value(QLatin1String("zona")).toString().trimmed();
    return;
  }
  QString* field = nullptr;
  if (name == u"mittente") field = &cert.mittente;
  if (name == u"oggetto") field = &cert.oggetto;
  if (name == u"gestore-emittente") field = &cert.gestoreEmittente;
  if (name == u"giorno") field = &cert.giorno;
  if (name == u"ora") field = &cert.ora;
  if (name == u"identificativo") field = &cert.identificativo;
  if (name == u"msgid") field = &cert.msgid;
  if (name == u"consegna") field = &cert.consegna;
  if (name == u"errore-esteso") field = &cert.erroreEsteso;
  if (field != nullptr) {
    *field = leafText(reader);
  } else if (name == u"destinatari") {
    const QString recipient = leafText(reader);
    if (!recipient.isEmpty()) cert.destinatari.append(recipient);
  }
}

// Qt's error texts end with a full stop, which the message's own words follow.
QString withoutFinalStop(QString text) {
  if (text.endsWith(u'.')) text.chop(1);
  return text;
}

// The root element, which must be postacert.
void readRoot(QXmlStreamReader& reader, TDatiCert& cert) {
  if (reader.name() != u"postacert")
    throw ECertifiedMailError(
        QStringLiteral("daticert.xml is not certification data (its root element is <%1>)")
            .arg(reader.name()));
  cert.tipo = reader.attributes().value(QLatin1String("tipo")).toString().trimmed();
  cert.errore = reader.attributes().value(QLatin1String("errore")).toString().trimmed();
}

}  // namespace

TDateTime TDatiCert::date() const {
  const QDate day = QDate::fromString(giorno, QStringLiteral("dd/MM/yyyy"));
  const QTime time = QTime::fromString(ora, QStringLiteral("hh:mm:ss"));
  const std::optional<int> offset = zoneOffset(zona);
  if (!day.isValid() || !time.isValid() || !offset) return 0;
  return toDayCount(QDateTime(day, time, QTimeZone(*offset)).toLocalTime());
}

TDatiCert readDatiCert(const QByteArray& xml) {
  if (xml.size() > kMaxDatiCertSize)
    throw ECertifiedMailError(
        QStringLiteral("daticert.xml is larger than 1 MB (%1 bytes)").arg(xml.size()));
  QXmlStreamReader reader(xml);
  TDatiCert cert;
  bool inRoot = false;
  while (!reader.atEnd()) {
    const QXmlStreamReader::TokenType token = reader.readNext();
    if (token == QXmlStreamReader::DTD) {
      // Providers write <!DOCTYPE postacert SYSTEM "Postacert.dtd">, which is never fetched. A
      // declared entity could only serve to expand text (a billion laughs) or to read a file or
      // a URL: the document is refused here, before any of its content is read.
      if (!reader.entityDeclarations().isEmpty() || reader.text().contains(u"<!ENTITY"))
        throw ECertifiedMailError(QStringLiteral("daticert.xml declares entities"));
    } else if (token == QXmlStreamReader::StartElement) {
      if (inRoot) {
        readField(reader, cert);
      } else {
        readRoot(reader, cert);
        inRoot = true;
      }
    }
  }
  if (reader.hasError())
    throw ECertifiedMailError(QStringLiteral("daticert.xml is not well-formed XML (%1, line %2)")
                                  .arg(withoutFinalStop(reader.errorString()))
                                  .arg(reader.lineNumber()));
  if (!inRoot) throw ECertifiedMailError(QStringLiteral("daticert.xml holds no element"));
  return cert;
}
