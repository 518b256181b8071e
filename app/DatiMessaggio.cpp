/*
 * Copies a message's fields, then derives title, day and time text; completaDati must follow any
 * change to dataOra or oggetto, which it reads.
 */
#include "app/DatiMessaggio.h"

#include <QTime>

#include "mail/message/InternetMessage.h"

DatiMessaggio leggiMessaggio(const TInternetMessage& msg) {
  DatiMessaggio dati;
  dati.mittente = msg.SenderAddress();
  dati.dataOra = msg.Date();
  dati.oggetto = msg.Subject();
  dati.corpo = msg.BodyText();
  return dati;
}

void completaDati(DatiMessaggio& dati, QChar separatoreOra) {
  dati.titolo = dati.oggetto.left(50);
  dati.giorno = dayOf(dati.dataOra);
  const QTime ora = timeOf(dati.dataOra);
  // Padded to two digits, seconds dropped: 9:05:30 with ':' gives "09:05".
  dati.oraTesto = QStringLiteral("%1%2%3")
                      .arg(ora.hour(), 2, 10, QChar(u'0'))
                      .arg(separatoreOra)
                      .arg(ora.minute(), 2, 10, QChar(u'0'));
}
