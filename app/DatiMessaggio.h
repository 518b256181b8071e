#pragma once
// What the import takes from one retrieved message (for certified mail, from the message the
// provider certified).
#include <QString>

#include "platform/DayCount.h"

struct DatiMessaggio {
  QString mittente;
  TDateTime dataOra = 0;
  QString oggetto;
  QString corpo;
  QString titolo;  // the first 50 UTF-16 code units of the subject
  TDateTime giorno = 0;
  QString oraTesto;  // HH<separator>mm
};
