#pragma once
// A provider's receipt or notice in the words of a contact-log entry, in Italian: the kind of
// receipt as its title, and what was certified, to whom and when as its text.
#include <QString>

#include "mail/message/DatiCert.h"

// The kind in words by its X-Ricevuta value (lower case): "Ricevuta di consegna", "Avviso di
// mancata consegna", ...; an unknown value as "Ricevuta di posta certificata (<value>)".
QString receiptTitle(const QString& receipt);

// A few lines, each followed by CR LF: what happened to which message, sent by whom, to whom,
// when (the certified day, time and zone), then the provider, the message's identifier and the
// provider's reason of a failure when the data give them.
QString receiptText(const QString& receipt, const TDatiCert& cert);
