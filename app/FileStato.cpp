#include "app/FileStato.h"

#include <climits>
#include <cmath>

#include "platform/DurableFile.h"
#include "platform/Errors.h"
#include "platform/OwnFile.h"

const QString kChiaveFileStato = QStringLiteral("FileStato");

namespace {

const QByteArray kUltimaEsecuzione = "velarin_last_run_timestamp_seconds";
const QByteArray kUltimoSuccesso = "velarin_last_success_timestamp_seconds";
const QByteArray kEsito = "velarin_last_run_outcome";
const QByteArray kTestoEsito = "velarin_last_run_info";
const QByteArray kMessaggi = "velarin_last_run_messages";
const QByteArray kDurata = "velarin_last_run_duration_seconds";
const QByteArray kFallimenti = "velarin_failed_runs_in_a_row";
const QByteArray kScadenzaSegreto = "velarin_oauth2_secret_expiry_timestamp_seconds";

// Larger than any file this program writes: a longer one counts as damaged.
constexpr qint64 kLetturaMassima = 1 << 20;
// Unix time in milliseconds beyond which a time read back is taken for damage (year 33658).
constexpr double kTempoMassimoMs = 1e15;

// Seconds with three decimals, from milliseconds, without a detour through floating point.
QByteArray secondi(qint64 ms) {
  ms = std::max<qint64>(ms, 0);
  return QByteArray::number(ms / 1000) + '.' + QByteArray::number(ms % 1000).rightJustified(3, '0');
}

// The lines of the file, family by family (node_exporter wants each family's samples together,
// after its HELP and TYPE). Every sample carries the user's and the company's labels.
class Scrittura {
 public:
  explicit Scrittura(const StatoEsecuzione& stato)
      : etichette_("utente=\"" + valoreEtichetta(stato.utente).toUtf8() + "\",ditta=\"" +
                   valoreEtichetta(stato.ditta).toUtf8() + '"') {}

  void famiglia(const QByteArray& nome, const QByteArray& aiuto) {
    testo_ += "# HELP " + nome + ' ' + aiuto + "\n# TYPE " + nome + " gauge\n";
  }
  // A sample; etichetta is a further label (name and value) or empty.
  void campione(const QByteArray& nome, const QByteArray& valore, const QByteArray& etichetta = {},
                const QString& valoreEtichettaAggiunta = {}) {
    testo_ += nome + '{' + etichette_;
    if (!etichetta.isEmpty())
      testo_ += ',' + etichetta + "=\"" + valoreEtichetta(valoreEtichettaAggiunta).toUtf8() + '"';
    testo_ += "} " + valore + '\n';
  }
  const QByteArray& testo() const { return testo_; }

 private:
  QByteArray etichette_;
  QByteArray testo_;
};

QByteArray nomeEsito(EsitoEsecuzione esito) {
  switch (esito) {
    case EsitoEsecuzione::Completata:
      return "completata";
    case EsitoEsecuzione::Controllo:
      return "controllo";
    case EsitoEsecuzione::Autorizzazione:
      return "autorizzazione";
    case EsitoEsecuzione::Arresto:
      return "arresto";
    case EsitoEsecuzione::Errore:
      return "errore";
  }
  return {};
}

// One sample line of the text format: name, labels, value and an optional timestamp, with
// blanks between the tokens. The labels are checked for form and skipped: the memory is the
// installation's, whatever user or company a run before named.
class LetturaCampione {
 public:
  explicit LetturaCampione(QByteArrayView riga) : riga_(riga) {}

  bool leggi(QByteArray* nome, double* valore) {
    if (!leggiNome(nome)) return false;
    spazi();
    if (prossimo('{') && !leggiEtichette()) return false;
    spazi();
    const qsizetype inizio = pos_;
    while (pos_ < riga_.size() && !spazio(riga_[pos_])) ++pos_;
    bool ok = false;
    *valore = riga_.sliced(inizio, pos_ - inizio).toByteArray().toDouble(&ok);
    if (!ok) return false;
    spazi();
    if (pos_ == riga_.size()) return true;
    // A timestamp in milliseconds, then the end of the line.
    const qsizetype tempo = pos_;
    while (pos_ < riga_.size() && !spazio(riga_[pos_])) ++pos_;
    riga_.sliced(tempo, pos_ - tempo).toByteArray().toLongLong(&ok);
    spazi();
    return ok && pos_ == riga_.size();
  }

 private:
  static bool spazio(char c) { return c == ' ' || c == '\t'; }
  static bool iniziale(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  void spazi() {
    while (pos_ < riga_.size() && spazio(riga_[pos_])) ++pos_;
  }
  bool prossimo(char c) {
    if (pos_ >= riga_.size() || riga_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool leggiNome(QByteArray* nome) {
    const qsizetype inizio = pos_;
    if (pos_ >= riga_.size() || !iniziale(riga_[pos_])) return false;
    while (pos_ < riga_.size() &&
           (iniziale(riga_[pos_]) || (riga_[pos_] >= '0' && riga_[pos_] <= '9')))
      ++pos_;
    if (nome != nullptr) *nome = riga_.sliced(inizio, pos_ - inizio).toByteArray();
    return true;
  }
  // After "{": name="value" pairs separated by commas, a trailing comma allowed, then "}".
  bool leggiEtichette() {
    for (;;) {
      spazi();
      if (prossimo('}')) return true;
      if (!leggiNome(nullptr)) return false;
      spazi();
      if (!prossimo('=')) return false;
      spazi();
      if (!prossimo('"') || !leggiValoreTraVirgolette()) return false;
      spazi();
      if (prossimo(',')) continue;
      return prossimo('}');
    }
  }
  // Up to the closing double quote; the escapes are \\, \" and \n.
  bool leggiValoreTraVirgolette() {
    while (pos_ < riga_.size()) {
      const char c = riga_[pos_++];
      if (c == '"') return true;
      if (c != '\\') continue;
      if (pos_ >= riga_.size()) return false;
      const char escape = riga_[pos_++];
      if (escape != '\\' && escape != '"' && escape != 'n') return false;
    }
    return false;
  }

  QByteArrayView riga_;
  qsizetype pos_ = 0;
};

}  // namespace

bool esecuzioneRiuscita(EsitoEsecuzione esito) {
  return esito == EsitoEsecuzione::Completata;
}

bool esecuzioneFallita(EsitoEsecuzione esito) {
  return esito == EsitoEsecuzione::Arresto || esito == EsitoEsecuzione::Errore;
}

MemoriaStato memoriaDopo(const MemoriaStato& prima, EsitoEsecuzione esito, const QDateTime& fine) {
  if (esecuzioneRiuscita(esito)) return MemoriaStato{fine, 0};
  if (!esecuzioneFallita(esito)) return prima;
  return MemoriaStato{prima.ultimoSuccesso, prima.fallimentiDiSeguito == INT_MAX
                                                ? INT_MAX
                                                : prima.fallimentiDiSeguito + 1};
}

QString valoreEtichetta(const QString& valore) {
  QString testo;
  testo.reserve(valore.size());
  for (const QChar c : valore) {
    if (c == u'\\')
      testo += QStringLiteral("\\\\");
    else if (c == u'"')
      testo += QStringLiteral("\\\"");
    else if (c == u'\n')
      testo += QStringLiteral("\\n");
    else
      testo += c;
  }
  return testo;
}

QByteArray testoFileStato(const StatoEsecuzione& stato) {
  Scrittura file(stato);
  file.famiglia(kUltimaEsecuzione, "When the last run of the mail import ended, in Unix time.");
  file.campione(kUltimaEsecuzione, secondi(stato.fine.toMSecsSinceEpoch()));
  file.famiglia(kUltimoSuccesso,
                "When the last import that ended well ended, in Unix time; 0 before the "
                "first.");
  file.campione(kUltimoSuccesso, stato.memoria.ultimoSuccesso
                                     ? secondi(stato.memoria.ultimoSuccesso->toMSecsSinceEpoch())
                                     : QByteArray("0"));
  file.famiglia(kEsito,
                "How the last run ended, 1 for its outcome: completata (import), controllo "
                "(check mode), autorizzazione (sign-in), arresto (start-up stopped), errore "
                "(failure).");
  for (const EsitoEsecuzione esito :
       {EsitoEsecuzione::Completata, EsitoEsecuzione::Controllo, EsitoEsecuzione::Autorizzazione,
        EsitoEsecuzione::Arresto, EsitoEsecuzione::Errore})
    file.campione(kEsito, esito == stato.esito ? "1" : "0", "esito", nomeEsito(esito));
  file.famiglia(kTestoEsito, "The outcome of the last run as the run log writes it.");
  file.campione(kTestoEsito, "1", "testo", stato.testoEsito);
  file.famiglia(kMessaggi,
                "Messages of the last run: imported, already in the contact log, left on the "
                "server.");
  file.campione(kMessaggi, QByteArray::number(stato.conteggi.importati), "messaggi", "importati");
  file.campione(kMessaggi, QByteArray::number(stato.conteggi.doppioni), "messaggi", "doppioni");
  file.campione(kMessaggi, QByteArray::number(stato.conteggi.lasciatiSulServer), "messaggi",
                "lasciati_sul_server");
  file.famiglia(kDurata, "How long the last run took.");
  file.campione(kDurata, secondi(stato.durataMs));
  file.famiglia(kFallimenti, "Runs that stopped or failed since the last import that ended well.");
  file.campione(kFallimenti, QByteArray::number(stato.memoria.fallimentiDiSeguito));
  if (stato.scadenzaSegreto) {
    file.famiglia(kScadenzaSegreto,
                  "When the OAuth 2.0 client secret (or service account key) expires, in Unix "
                  "time: the start of the day OAuth2ScadenzaSegreto names, UTC.");
    file.campione(kScadenzaSegreto, secondi(stato.scadenzaSegreto->toMSecsSinceEpoch()));
  }
  return file.testo();
}

MemoriaStato leggiMemoriaStato(QByteArrayView testo) {
  MemoriaStato memoria;
  for (const QByteArray& riga : testo.toByteArray().split('\n')) {
    if (riga.trimmed().isEmpty() || riga.startsWith('#')) continue;
    QByteArray nome;
    double valore = 0;
    if (!LetturaCampione(riga).leggi(&nome, &valore)) return {};
    if (nome == kUltimoSuccesso) {
      if (!(valore >= 0 && valore * 1000 < kTempoMassimoMs)) return {};
      memoria.ultimoSuccesso =
          valore == 0
              ? std::nullopt
              : std::optional(QDateTime::fromMSecsSinceEpoch(std::llround(valore * 1000), Qt::UTC));
    } else if (nome == kFallimenti) {
      if (!(valore >= 0 && valore <= INT_MAX) || valore != std::floor(valore)) return {};
      memoria.fallimentiDiSeguito = static_cast<int>(valore);
    }
  }
  return memoria;
}

// Only a file of the running account is read and replaced. Anything else at the name (a link,
// a FIFO, another account's file) was not left by a run: it is refused, neither followed nor
// waited on nor replaced.
void aggiornaFileStato(const QString& file, StatoEsecuzione stato) {
  MemoriaStato prima;
  try {
    if (const std::optional<QByteArray> vecchio = readOwnFile(file, kLetturaMassima))
      prima = leggiMemoriaStato(*vecchio);
  } catch (const EUnusableFile&) {
    throw;
  } catch (const EInOutError&) {
    // Unreadable or too long: a damaged file, which counts as none.
  }
  stato.memoria = memoriaDopo(prima, stato.esito, stato.fine);

  TDurableFile nuovo(file, 0644);
  nuovo.setMode(0644);
  nuovo.write(testoFileStato(stato));
  nuovo.commit(TDurableFile::Replace::Allowed);
}
