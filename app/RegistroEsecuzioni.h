#pragma once
// The run log, opt-in: when the parameter file names a file under "RegistroEsecuzioni"
// (section "CONFIG"), every run appends one line to it in the format of AppendLog (short date,
// a blank, long time, two blanks, the text; CR LF; ANSI code page). The text gives the user,
// the company, the messages imported, the duplicates found, the messages left on the server
// and the outcome: "completata", "controllo completato" (check mode) or the first line of
// whatever ended the run (a start-up stop line, the text of the error box).
#include <QDateTime>
#include <QLocale>
#include <QString>

// What one run did to the mailbox, counted by the import loop.
struct ContatoriImportazione {
  int importati = 0;          // file, rows and archive document written
  int doppioni = 0;           // already in the contact log: reported and left on the server
  int lasciatiSulServer = 0;  // neither imported nor duplicate (refused by the server, too
                              // large): left on the server for a later run
  int giaVisti = -1;          // known from earlier runs and not retrieved (MessaggiGiaVisti=salta;
                              // -1: the run does not skip them)
  bool completata = false;    // the mailbox was worked through and left with QUIT
};

extern const QString kChiaveRegistroEsecuzioni;  // "RegistroEsecuzioni"

// "Utente <user> ditta <company>: importati <n>, doppioni <n>, lasciati sul server <n>;
// esito: <outcome>", with ", già visti <n>" after the messages left when the run skips them.
QString testoRegistroEsecuzione(const QString& utente, const QString& ditta,
                                const ContatoriImportazione& conteggi, const QString& esito);
// The text up to its first line break.
QString primaRiga(const QString& testo);
// The file named by a key of the parameter file (the run log, the status file); a relative name
// lies in the executable's folder (the working folder of a scheduled run is not the
// installation's).
QString fileAccantoEseguibile(const QString& valore, const QString& cartellaEseguibile);
// The line AppendLog writes for text at moment, in the regional formats of locale.
QString rigaLog(const QString& text, const QDateTime& moment, const QLocale& locale);
// Appends "<short date> <long time>  <text>" CR LF to file in the ANSI code page, creating it
// when missing; raises EUnusableFile when something other than a regular file of the running
// account lies at the name (a link, a FIFO, a folder, another account's file), EInOutError with
// the system's message on any other failure.
void aggiungiRigaLog(const QString& file, const QString& text);
