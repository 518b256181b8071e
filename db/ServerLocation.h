#pragma once
// Where the database server is: the server name and the letter of its disk drive, from
// dati.ini beside the database or, when the file names no server, asked in a dialog whose
// answer is written back to dati.ini for the next run.
#include <QString>

class QObject;
class TOrbIn2Form;

struct PosizioneServer {
  QString server;
  QString letter;
};

// folder ends with a path separator; owner (may be null) owns the dialog; why (may be empty)
// says what failed before the server was asked, and opens the detail of the "Non trovato
// dati.ini" box, which goes on to say what is wrong with dati.ini. Raises EInOutError "Unable to
// write to <dati.ini>" when the answer cannot be written.
PosizioneServer ChiediPosizioneServer(const QString& folder, QObject* owner,
                                      const QString& why = QString());

// Sets the dialog's caption, question, font and fields for the server-location question.
void PreparaDomandaServer(TOrbIn2Form& form);
