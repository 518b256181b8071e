#pragma once
// What the import takes from one retrieved message (for certified mail, from the message the
// provider certified).
#include <QChar>
#include <QString>
#include <QStringList>

#include "platform/DayCount.h"

class TInternetMessage;

struct DatiMessaggio {
  QString mittente;
  TDateTime dataOra = 0;
  QString oggetto;
  QString corpo;
  QString titolo;  // the first 50 UTF-16 code units of the subject
  TDateTime giorno = 0;
  QString oraTesto;  // HH<separator>mm
};

// Sender, date, subject and body as the message gives them.
DatiMessaggio leggiMessaggio(const TInternetMessage& msg);
// What follows from the date and the subject: the title, the day and the time as the contact
// log and the duplicate test write them.
void completaDati(DatiMessaggio& dati, QChar separatoreOra);

// The import's two inserts of a message's rows, prepared once for a run.
inline const QStringList kInsertPostaric = {
    "INSERT INTO POSTARIC (DATA, ORA, CODICECONTATTO, INDIRIZZOEMAIL, PERCORSOEML, OP1, OP2) "
    "VALUES (:DATA, :ORA, :CODICECONTATTO, :INDIRIZZOEMAIL, :PERCORSOEML, :OP1, :OP2)"};
inline const QStringList kInsertContatt = {
    "INSERT INTO CONTATT (CODICE, LINEA, DATACONTATTO, ORACONTATTO, OPERATORE, DESTINATARIO, "
    "CODICEDESTPERRAGG , CLIFOR, CODICECLIFOR, TITOLO, NOTE, OP1, OP2, RAGSOC, COLORE, "
    "INIZIOCONTATTO, FINECONTATTO) VALUES ( :CODICE, :LINEA, :DATACONTATTO, :ORACONTATTO, "
    ":OPERATORE, :DESTINATARIO, :CODICEDESTPERRAGG, :CLIFOR, :CODICECLIFOR, :TITOLO, :NOTE, "
    ":OP1, :OP2, :RAGSOC, :COLORE, :INIZIOCONTATTO, :FINECONTATTO )"};
