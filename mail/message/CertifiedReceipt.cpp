/*
 * Turns a receipt's X-Ricevuta value and its certification data into an Italian title and text.
 * Both public functions look the value up in one table of wordings and fall back to a generic
 * phrase that quotes an unknown value. The text is put together from fragments that bring their
 * own leading space, so a fragment whose data are missing drops out without leaving a gap.
 */
#include "mail/message/CertifiedReceipt.h"

#include <QStringList>

namespace {

struct TReceiptWords {
  const char16_t* receipt;  // X-Ricevuta
  const char16_t* title;
  // What happened to the message, after "Il messaggio "..." inviato da ...", before the
  // addressee: %1 is " a <address>" (empty when there is none).
  const char16_t* event;
  bool toDelivery;  // the addressee is consegna (else the recipients)
};

// The place of %1 follows Italian word order: acceptance wordings name the addressee before the
// verb, delivery wordings after it.
const TReceiptWords kWords[] = {
    {u"accettazione", u"Ricevuta di accettazione", u"%1 è stato accettato dal sistema", false},
    {u"non-accettazione", u"Avviso di non accettazione", u"%1 non è stato accettato dal sistema",
     false},
    {u"presa-in-carico", u"Ricevuta di presa in carico", u"%1 è stato preso in carico", false},
    {u"avvenuta-consegna", u"Ricevuta di consegna", u" è stato consegnato%1", true},
    {u"errore-consegna", u"Avviso di mancata consegna", u" non è stato consegnato%1", true},
    {u"preavviso-errore-consegna", u"Preavviso di mancata consegna",
     u" non risulta ancora consegnato%1", true},
    {u"rilevazione-virus", u"Avviso di rilevazione virus", u"%1 contiene un virus", false},
};

// The comparison is exact, so the value must already be lower case. The result points into the
// static table, or is null for an unknown kind.
const TReceiptWords* wordsOf(const QString& receipt) {
  for (const TReceiptWords& words : kWords)
    if (receipt == QStringView(words.receipt)) return &words;
  return nullptr;
}

// A delivery kind whose consegna is empty falls back to the recipients, as does an unknown kind.
QString addressee(const TReceiptWords* words, const TDatiCert& cert) {
  const QString to = words != nullptr && words->toDelivery && !cert.consegna.isEmpty()
                         ? cert.consegna
                         : cert.destinatari.join(QStringLiteral(", "));
  return to.isEmpty() ? QString() : QStringLiteral(" a ") + to;
}

// " il 07/11/2014 alle 16:52:00 (+0100)", as far as the data give it.
QString when(const TDatiCert& cert) {
  QString text;
  if (!cert.giorno.isEmpty()) text += QStringLiteral(" il ") + cert.giorno;
  if (!cert.ora.isEmpty()) text += QStringLiteral(" alle ") + cert.ora;
  // The zone is added only after a day or a time, since alone it would say nothing.
  if (!text.isEmpty() && !cert.zona.isEmpty()) text += QStringLiteral(" (%1)").arg(cert.zona);
  return text;
}

// "Il messaggio "<oggetto>" inviato da <mittente>", as far as the data give it.
QString whichMessage(const TDatiCert& cert) {
  QString text = QStringLiteral("Il messaggio");
  if (!cert.oggetto.isEmpty()) text += QStringLiteral(" \"%1\"").arg(cert.oggetto);
  if (!cert.mittente.isEmpty()) text += QStringLiteral(" inviato da ") + cert.mittente;
  return text;
}

}  // namespace

QString receiptTitle(const QString& receipt) {
  const TReceiptWords* words = wordsOf(receipt);
  return words != nullptr ? QString::fromUtf16(words->title)
                          : QStringLiteral("Ricevuta di posta certificata (%1)").arg(receipt);
}

QString receiptText(const QString& receipt, const TDatiCert& cert) {
  const TReceiptWords* words = wordsOf(receipt);
  // With consegna X, "avvenuta-consegna" gives " è stato consegnato a X"; with recipients X and Y,
  // "accettazione" gives " a X, Y è stato accettato dal sistema". The message's subject is joined
  // on only after arg() has run, so a "%1" inside it stays as written.
  const QString event =
      words != nullptr
          ? QString::fromUtf16(words->event).arg(addressee(words, cert))
          : addressee(words, cert) +
                QStringLiteral(" è oggetto di una ricevuta di tipo \"%1\"").arg(receipt);
  QStringList lines = {whichMessage(cert) + event + when(cert) + u'.'};
  if (!cert.gestoreEmittente.isEmpty())
    lines << QStringLiteral("Gestore: ") + cert.gestoreEmittente;
  if (!cert.identificativo.isEmpty())
    lines << QStringLiteral("Identificativo: ") + cert.identificativo;
  if (!cert.erroreEsteso.isEmpty()) lines << QStringLiteral("Errore: ") + cert.erroreEsteso;
  // join() puts CR LF only between lines, so the last one gets its own here.
  return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}
