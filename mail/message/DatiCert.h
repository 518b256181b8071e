#pragma once
// daticert.xml, the certification data a provider puts in every certified message it builds:
// who sent what to whom, the provider, when (its certified time with its zone), the message's
// identifiers, and for receipts where it was delivered or why it failed. Read by Qt's XML stream
// reader, which fetches nothing (no DTD, no external entity); a document that declares entities
// is refused before any of its content is read.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/DayCount.h"

struct TDatiCert {
  QString tipo;  // postacert@tipo: posta-certificata, accettazione, avvenuta-consegna, ...
  QString errore;
  QString mittente;
  QStringList destinatari;
  QString oggetto;
  QString gestoreEmittente;
  QString giorno;  // dd/mm/yyyy
  QString ora;     // hh:mm:ss
  QString zona;    // +hhmm
  QString identificativo;
  QString msgid;
  QString consegna;
  QString erroreEsteso;

  // The certified time (giorno, ora, zona) in local time; 0 when one of them is missing or
  // unreadable.
  TDateTime date() const;
};

// The largest daticert.xml read: real ones hold a few hundred bytes.
constexpr qsizetype kMaxDatiCertSize = 1024 * 1024;

// Raises ECertifiedMailError when the document is larger than kMaxDatiCertSize, is not
// well-formed, declares entities, or is not a postacert document.
TDatiCert readDatiCert(const QByteArray& xml);
