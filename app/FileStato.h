#pragma once
// The status file for monitoring, opt-in: when the parameter file names a file under
// "FileStato" (section "CONFIG"), every run replaces it, whatever its outcome, with a file in
// Prometheus' text format that node_exporter's text-file collector reads: when the last run and
// the last run that ended well ended, the outcome, the counts of the run log, the duration and
// the runs that failed in a row, each labelled with the user and the company. The exit status
// cannot tell (it is 1001 in every outcome); this file can.
//
// The file is its own memory: the last success and the failures in a row are read from the
// file the run replaces, so that a failed run keeps the time of the last success.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

#include "app/RegistroEsecuzioni.h"

extern const QString kChiaveFileStato;  // "FileStato"

// How a run ended.
enum class EsitoEsecuzione {
  Completata,      // the mailbox was worked through
  Controllo,       // check mode: the start-up went through
  Autorizzazione,  // --autorizza: the refresh token was stored
  Arresto,         // the start-up stopped: a missing setting, the mailbox log-in, another run
  Errore,          // a failure ended the run (the error box)
};

// An import that ended well: it sets the last success and ends the failures in a row.
bool esecuzioneRiuscita(EsitoEsecuzione esito);
// A run that stopped or failed, whatever it was started for: one more failure in a row. A check
// or a sign-in that went through is neither: it imported nothing, so it leaves both as they
// were (a check must not hide that the imports fail, nor count as one that failed).
bool esecuzioneFallita(EsitoEsecuzione esito);

// What the status file carries from one run to the next.
struct MemoriaStato {
  std::optional<QDateTime> ultimoSuccesso;  // none before the first run that ended well
  int fallimentiDiSeguito = 0;              // runs that stopped or failed since then

  bool operator==(const MemoriaStato&) const = default;
};

// The memory after a run that ended at fine with esito.
MemoriaStato memoriaDopo(const MemoriaStato& prima, EsitoEsecuzione esito, const QDateTime& fine);

// One run, as the status file tells it.
struct StatoEsecuzione {
  QString utente;  // "Utente" of the parameter file, as written there
  QString ditta;   // "Ditta"
  EsitoEsecuzione esito = EsitoEsecuzione::Errore;
  QString testoEsito;  // the run log's outcome ("completata", the first line of a failure, ...)
  ContatoriImportazione conteggi;
  QDateTime fine;
  qint64 durataMs = 0;
  MemoriaStato memoria;  // after this run
  // OAuth2ScadenzaSegreto: the start (UTC) of the day the client secret expires; none when the
  // key is not set.
  std::optional<QDateTime> scadenzaSegreto;
};

// The file's text, UTF-8.
QByteArray testoFileStato(const StatoEsecuzione& stato);
// What a file written by testoFileStato remembers. A text that is not in the text format (a
// damaged file) counts as no file.
MemoriaStato leggiMemoriaStato(QByteArrayView testo);
// A label value as the text format writes it between double quotes: backslash, double quote
// and line feed escaped.
QString valoreEtichetta(const QString& valore);

// Replaces file with the status of this run (stato.memoria is worked out here, from the file
// being replaced): a temporary file in the same folder, synced, readable by every account (the
// collector runs under its own), renamed over the old one. Raises EUnusableFile when something
// other than a regular file of the running account lies at the name (it is left as it is), and
// EInOutError with the system's message when the file cannot be written.
void aggiornaFileStato(const QString& file, StatoEsecuzione stato);
