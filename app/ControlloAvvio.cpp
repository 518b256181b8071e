#include "app/ControlloAvvio.h"

#include <QStringList>

void TControlloAvvio::descrivi(Passo passo, const QString& descrizione) {
  descrizioni_.at(static_cast<size_t>(passo)) = descrizione;
}

void TControlloAvvio::verificato(Passo passo) {
  verificati_.at(static_cast<size_t>(passo)) = true;
}

bool TControlloAvvio::riuscito() const {
  for (const bool verificato : verificati_)
    if (!verificato) return false;
  return true;
}

QString TControlloAvvio::riassunto() const {
  // The steps follow one another: the first one not verified is where the start-up stopped.
  QStringList prima;
  for (size_t i = 0; i < kPassi; ++i) {
    if (!verificati_.at(i))
      return QStringLiteral("Controllo non riuscito: %1; verificati prima: %2")
          .arg(descrizioni_.at(i),
               prima.isEmpty() ? QStringLiteral("nessuno") : prima.join(QStringLiteral(", ")));
    prima << descrizioni_.at(i);
  }
  return QStringLiteral("Controllo completato: verificati ") + prima.join(QStringLiteral(", "));
}
