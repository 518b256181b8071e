#include "archive/Situazione.h"

#include <array>

namespace {

constexpr int kSituazioni = sFileCli + 1;

// Indexed by ordinal. sContatti alone is stored in capitals: the other programs of the
// installation look links to the contact log up under that text.
const std::array<QString, kSituazioni>& testiSituazioni() {
  static const std::array<QString, kSituazioni> testi = {
      QString(),
      QStringLiteral("OrdC"),
      QStringLiteral("OrdF"),
      QStringLiteral("Corr"),
      QStringLiteral("DDT"),
      QStringLiteral("DDTCar"),
      QStringLiteral("Fatture"),
      QStringLiteral("FattureCar"),
      QStringLiteral("CONTATTI"),
      QStringLiteral("FileCli"),
  };
  return testi;
}

}  // namespace

QString testoSituazione(TSituazione situazione) {
  const auto ordinal = static_cast<int>(situazione);
  if (ordinal < 0 || ordinal >= kSituazioni) return QString();
  return testiSituazioni()[ordinal];
}

TSituazione situazioneDaTesto(const QString& text) {
  const auto& testi = testiSituazioni();
  for (int ordinal = kSituazioni - 1; ordinal >= 0; --ordinal) {
    if (testi[ordinal].compare(text, Qt::CaseSensitive) == 0) {
      return static_cast<TSituazione>(ordinal);
    }
  }
  return sNonAssegnata;
}
