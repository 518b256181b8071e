#pragma once
// The situations of the document archive. A base folder serves one or more situations, and a
// document link names the situation of the record it points to; both keep the situation as
// its stored text.
#include <QString>
#include <cstdint>

enum TSituazione : std::uint8_t {
  sNonAssegnata,
  sOrdC,
  sOrdF,
  sCorr,
  sDDT,
  sDDTCar,
  sFatture,
  sFattureCar,
  sContatti,
  sFileCli,
};
static_assert(sizeof(TSituazione) == 1);

// The text stored in the database for a situation ("CONTATTI" for sContatti, empty for
// sNonAssegnata).
QString testoSituazione(TSituazione situazione);
// The situation whose stored text equals text exactly (case counts); sNonAssegnata when none.
TSituazione situazioneDaTesto(const QString& text);
