/*
 * Keeps a description and a verified flag for each start-up step, both indexed by the step's enum
 * value, and builds the closing summary from them.
 */
#include "app/ControlloAvvio.h"

#include <QStringList>

void TControlloAvvio::descrivi(Passo passo, const QString& descrizione) {
  descrizioni_.at(static_cast<size_t>(passo)) = descrizione;
}

void TControlloAvvio::verificato(Passo passo) {
  verificati_.at(static_cast<size_t>(passo)) = true;
}

// The flag lets riuscito() still return true, while the emptied description is what keeps the step
// out of riassunto().
void TControlloAvvio::nonPrevisto(Passo passo) {
  descrizioni_.at(static_cast<size_t>(passo)).clear();
  verificato(passo);
}

void TControlloAvvio::nonRiuscito(Passo passo) {
  nonRiuscito_ = passo;
}

bool TControlloAvvio::riuscito() const {
  if (nonRiuscito_) return false;
  for (const bool verificato : verificati_)
    if (!verificato) return false;
  return true;
}

QString TControlloAvvio::riassunto() const {
  QStringList verificati;
  std::optional<size_t> fallito;
  // A step named through nonRiuscito() takes precedence over the first unverified one.
  if (nonRiuscito_) fallito = static_cast<size_t>(*nonRiuscito_);
  for (size_t i = 0; i < kPassi; ++i) {
    if (verificati_.at(i)) {
      if (!descrizioni_.at(i).isEmpty()) verificati << descrizioni_.at(i);
    } else if (!fallito) {
      fallito = i;  // the steps follow one another: the start-up stopped at the first one left
    }
  }
  if (!fallito)
    return QStringLiteral("Controllo completato: verificati ") +
           verificati.join(QStringLiteral(", "));
  // One arg() call fills both places, so a "%2" inside a description is not taken for a
  // placeholder.
  return QStringLiteral("Controllo non riuscito: %1; verificati prima: %2")
      .arg(descrizioni_.at(*fallito), verificati.isEmpty() ? QStringLiteral("nessuno")
                                                           : verificati.join(QStringLiteral(", ")));
}
