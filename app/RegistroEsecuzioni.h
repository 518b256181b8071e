#pragma once
// The run log, opt-in: when the parameter file names a file under "RegistroEsecuzioni"
// (section "CONFIG"), every run appends one line to it. On Windows the line has the format of
// AppendLog (short date, a blank, long time, two blanks, the text; CR LF; ANSI code page), as
// the installation's other logs there; elsewhere the date and time are ISO ("2026-12-17
// 18:32:40", local time), the text UTF-8 and the line ends in LF, so that a terminal, grep and
// the journal read it whatever the locale of the scheduler that started the run. The text
// gives the user, the company, what kind of run it was and how it ended: for an import the
// messages imported, the duplicates found and the messages left on the server, then
// "completata" or the first line of whatever ended the run (a start-up stop line, the text of
// the error box); a check or a sign-in (--autorizza) says so instead of counting messages.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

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

// What a run was started for: the command line decides.
enum class TipoEsecuzione {
  Importazione,    // no argument: the mailbox is imported
  Controllo,       // any argument: the start-up is checked, nothing imported
  Autorizzazione,  // --autorizza alone: the OAuth 2.0 device sign-in
};
TipoEsecuzione tipoEsecuzione(const QStringList& arguments);

extern const QString kChiaveRegistroEsecuzioni;  // "RegistroEsecuzioni"

// An import: "Utente <user> ditta <company>: importati <n>, doppioni <n>, lasciati sul server
// <n>; esito: <outcome>", with ", già visti <n>" after the messages left when the run skips
// them. A check or a sign-in: "Utente <user> ditta <company>: controllo; esito: <outcome>"
// ("autorizzazione" in place of "controllo").
QString testoRegistroEsecuzione(const QString& utente, const QString& ditta, TipoEsecuzione tipo,
                                const ContatoriImportazione& conteggi, const QString& esito);
// The outcome of a run that no failure and no stop ended: "completata" for an import and a
// sign-in, "completato" for a check.
QString esitoRiuscito(TipoEsecuzione tipo);
// The text up to its first line break.
QString primaRiga(const QString& testo);
// The file named by a key of the parameter file (the run log, the status file); a relative name
// lies in the executable's folder (the working folder of a scheduled run is not the
// installation's).
QString fileAccantoEseguibile(const QString& valore, const QString& cartellaEseguibile);
// The line AppendLog writes for text at moment, in the regional formats of locale.
QString rigaLog(const QString& text, const QDateTime& moment, const QLocale& locale);

// How the run log writes its lines.
enum class FormatoRegistro {
  Windows,  // AppendLog's: regional date and time, ANSI code page, CR LF
  Iso,      // ISO date and time, UTF-8, LF
};
// The format of this platform.
FormatoRegistro formatoRegistroPredefinito();
// The bytes of one run-log line for text at moment (local time), line end included.
QByteArray rigaRegistro(const QString& text, const QDateTime& moment, FormatoRegistro formato,
                        const QLocale& locale = QLocale());
// Appends the run-log line for text, now, to file, in this platform's format; creates the file
// when missing. Raises as aggiungiRigaLog does.
void aggiungiRigaRegistro(const QString& file, const QString& text);
// Appends "<short date> <long time>  <text>" CR LF to file in the ANSI code page, creating it
// when missing; raises EUnusableFile when something other than a regular file of the running
// account lies at the name (a link, a FIFO, a folder, another account's file), EInOutError with
// the system's message on any other failure.
void aggiungiRigaLog(const QString& file, const QString& text);
