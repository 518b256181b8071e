#include "app/Sincro.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QPlainTextEdit>
#include <optional>

#include "app/CommandLine.h"
#include "app/FileParametri.h"
#include "archive/PercorsiBaseData.h"
#include "db/AttachmentPool.h"
#include "platform/Errors.h"
#include "platform/FolderAccess.h"
#include "platform/Paths.h"
#include "platform/RegionalFormat.h"
#include "platform/UserInteraction.h"

namespace {

constexpr int kExitCode = 1001;
constexpr int kRigheMemoLog = 5000;

// Distance of MemoLog's right and bottom edges from the client area's, as designed
// (851 x 332 client area, MemoLog at 8, 8 sized 567 x 316): it keeps them on resizing.
constexpr int kMemoRightMargin = 851 - (8 + 567);
constexpr int kMemoBottomMargin = 332 - (8 + 316);

// The application's error box, with its detail. A failure that only follows from another
// (causa), in a run without a window: the cause first, as the run's own line, then one line
// with what followed from it (the boxes held on the way, the failure's own text), which would
// otherwise come first and point elsewhere.
void mostraFallimento(const QString& testo, const QString& dettaglio, const QString& causa,
                      const QStringList& seguito) {
  UserInteraction& utente = userInteraction();
  if (causa.isEmpty() || utente.CanShowDialogs()) {
    utente.ShowError(testo, dettaglio);
    return;
  }
  const QStringList conseguenze = seguito + QStringList{testo};
  utente.ShowErrorMessage(causa, (conseguenze.size() == 1 ? QStringLiteral("Ne segue: ")
                                                          : QStringLiteral("Ne seguono: ")) +
                                     conseguenze.join(QStringLiteral("; ")));
}

}  // namespace

StatoApplicazione& statoApplicazione() {
  static StatoApplicazione stato;
  return stato;
}

void SetExitCode(int code) {
  statoApplicazione().exitCode = code;
}

int ExitCode() {
  return statoApplicazione().exitCode;
}

void SetCommandLine(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  statoApplicazione().arguments = arguments;
}

int ParamCount() {
  return static_cast<int>(statoApplicazione().arguments.size());
}

void TerminaApplicazione() {
  statoApplicazione().terminated = true;
  // exit(), not quit(): ending the loop must not close the windows (and run FormClose).
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(0);
}

bool ApplicazioneTerminata() {
  return statoApplicazione().terminated;
}

TSincroForm::TSincroForm(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Sincro"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  setFont(font);
  resize(851, 332);
  move(189, 109);  // the designed position on the screen

  MemoLog = new QPlainTextEdit(this);
  MemoLog->setObjectName(QStringLiteral("MemoLog"));
  MemoLog->setGeometry(8, 8, 567, 316);
  MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoLog->setReadOnly(false);
  // A long run of duplicates must not grow the window without end: the last lines tell.
  MemoLog->setMaximumBlockCount(kRigheMemoLog);

  QueryAux1 = new TIBQuery(this);
  QueryAux1->setObjectName(QStringLiteral("QueryAux1"));
  QueryAux2 = new TIBQuery(this);
  QueryAux2->setObjectName(QStringLiteral("QueryAux2"));
}

TSincroForm::~TSincroForm() = default;

void TSincroForm::Crea() {
  durata_.start();
  std::optional<QString> fallimento;
  QString dettaglio;  // which file or database, and the reason: a line after the error box's
  QString causa;      // what failed first, when the failure only follows from it
  try {
    FormCreate(this);
  } catch (const Exception& failure) {
    fallimento = failure.message();
    dettaglio = failure.detail();
    causa = failure.cause();
  } catch (const std::exception& failure) {
    fallimento = QString::fromLocal8Bit(failure.what());
  }
  // The run is over, whatever its outcome: no idle attachment may keep the user registry or a
  // database file from other programs while a message box or the window waits for the user.
  AttachmentPool::instance().clear();
  // The run log first: the error box of a run with a display waits for the user.
  if (fallimento)
    registraEsecuzione(EsitoEsecuzione::Errore, causa.isEmpty() ? primaRiga(*fallimento) : causa);
  else
    registraEsecuzione(esitoSenzaFallimento(), testoEsitoSenzaFallimento());
  // The run is over, also when its window stays open: the next one may start.
  bloccoEsecuzione_.reset();
  if (fallimento) mostraFallimento(*fallimento, dettaglio, causa, seguitoSenzaDitta_);
  // A check ends with one line that says what it verified, or where it stopped; the sign-in
  // of --autorizza is no check.
  if (ParamCount() > 0 && !richiestaAutorizzazione(statoApplicazione().arguments))
    riassumiControllo();
}

void TSincroForm::riassumiControllo() {
  const QString riassunto = controllo_.riassunto();
  MemoLog->appendPlainText(riassunto);
  userInteraction().LogLine(riassunto, controllo_.riuscito() ? Severity::Info : Severity::Error);
}

EsitoEsecuzione TSincroForm::esitoSenzaFallimento() const {
  if (Conteggi.completata) return EsitoEsecuzione::Completata;
  if (!ApplicazioneTerminata()) return EsitoEsecuzione::Arresto;
  return tipoEsecuzione(statoApplicazione().arguments) == TipoEsecuzione::Autorizzazione
             ? EsitoEsecuzione::Autorizzazione
             : EsitoEsecuzione::Controllo;
}

QString TSincroForm::testoEsitoSenzaFallimento() const {
  if (esitoSenzaFallimento() == EsitoEsecuzione::Arresto) return primaRiga(ultimaRigaArresto_);
  return esitoRiuscito(tipoEsecuzione(statoApplicazione().arguments));
}

void TSincroForm::registraEsecuzione(EsitoEsecuzione esito, const QString& testoEsito) {
  if (!QFileInfo(PercorsoBinIniziale + kFileParametri).isFile()) return;
  TOrbIni22 parametri(nullptr, PercorsoBinIniziale, kFileParametri);
  const QString utente = parametri.ValoreConfigIni(QStringLiteral("Utente"), QStringLiteral("0"));
  const QString ditta =
      parametri.ValoreConfigIni(QStringLiteral("Ditta"), QStringLiteral("query_esterno"));

  const QString registro = parametri.ValoreConfigIni(kChiaveRegistroEsecuzioni, QString());
  if (!registro.isEmpty()) {
    const QString file = fileAccantoEseguibile(registro, PercorsoBinIniziale);
    try {
      aggiungiRigaRegistro(file, testoRegistroEsecuzione(
                                     utente, ditta, tipoEsecuzione(statoApplicazione().arguments),
                                     Conteggi, testoEsito));
    } catch (const Exception& failure) {
      userInteraction().ShowErrorMessage(
          QStringLiteral("Registro delle esecuzioni %1 non scritto: %2")
              .arg(file, failure.message()));
    }
  }

  const QString stato = parametri.ValoreConfigIni(kChiaveFileStato, QString());
  if (!stato.isEmpty()) {
    const QString file = fileAccantoEseguibile(stato, PercorsoBinIniziale);
    StatoEsecuzione esecuzione;
    esecuzione.utente = utente;
    esecuzione.ditta = ditta;
    esecuzione.esito = esito;
    esecuzione.testoEsito = testoEsito;
    esecuzione.conteggi = Conteggi;
    esecuzione.fine = QDateTime::currentDateTimeUtc();
    esecuzione.durataMs = durata_.elapsed();
    // The secret's expiry, whatever the run did: monitoring warns before it lapses.
    if (std::optional<QDate> scadenza;
        leggiScadenzaSegreto(parametri.ValoreConfigIni(kChiaveScadenzaSegreto, QString()),
                             &scadenza) &&
        scadenza)
      esecuzione.scadenzaSegreto = QDateTime(*scadenza, QTime(0, 0), Qt::UTC);
    try {
      aggiornaFileStato(file, esecuzione);
    } catch (const Exception& failure) {
      userInteraction().ShowErrorMessage(
          QStringLiteral("File di stato %1 non scritto: %2").arg(file, failure.message()));
    }
  }
}

void TSincroForm::FormCreate(QObject* /*Sender*/) {
  SetExitCode(kExitCode);
  PercorsoBinIniziale = includeTrailingSeparator(extractFilePath(PercorsoEseguibile()));
  const QString parametri = PercorsoBinIniziale + kFileParametri;
  controllo_.descrivi(TControlloAvvio::Passo::FileParametri,
                      QStringLiteral("file dei parametri ") + parametri);
  // A symbolic link counts by its target; a folder of that name is no parameter file.
  const QFileInfo file(parametri);
  if (!file.isFile()) {
    QString dettaglio = QStringLiteral("Cercato %1, accanto al programma").arg(parametri);
    if (file.isDir())
      dettaglio += QStringLiteral(": è una cartella");
    else if (file.isSymLink())
      dettaglio +=
          QStringLiteral(": è un collegamento a %1, che non esiste").arg(file.symLinkTarget());
    userInteraction().ShowErrorMessage(QStringLiteral("File ParametriVelarin.ini non esistente!"),
                                       dettaglio);
    return;
  }
  // One that cannot be read would read as empty: every key at its default, and the run would
  // fail later for a reason that hides this one.
  if (const QString motivo = fileReadProblem(parametri); !motivo.isEmpty()) {
    userInteraction().ShowErrorMessage(
        QStringLiteral("File ParametriVelarin.ini non esistente!"),
        QStringLiteral("Il file %1 esiste, ma l'utente %2 non lo può leggere: %3")
            .arg(parametri, currentAccount(), motivo));
    return;
  }
  ContinuaAvvio();
}

QString TSincroForm::PercorsoEseguibile() const {
  return executableFile();
}

void TSincroForm::FormClose(QObject* /*Sender*/, TCloseAction& /*Action*/) {
  DatabaseKestana.reset();
  OrbIni22.reset();
  TerminaApplicazione();
}

void TSincroForm::closeEvent(QCloseEvent* event) {
  TCloseAction action = TCloseAction::caHide;
  FormClose(this, action);
  if (action == TCloseAction::caNone)
    event->ignore();
  else
    event->accept();
}

void TSincroForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Anchored to all four sides.
  MemoLog->setGeometry(8, 8, width() - 8 - kMemoRightMargin, height() - 8 - kMemoBottomMargin);
}

void TSincroForm::AggiungiLog(const QString& line, Severity severity) {
  AggiungiLog(line, severity, line);
}

void TSincroForm::AggiungiLog(const QString& line, Severity severity, const QString& rigaUscita) {
  MemoLog->appendPlainText(line);
  if (severity == Severity::Error) ultimaRigaArresto_ = line;
  userInteraction().LogLine(rigaUscita, severity);
}

void TSincroForm::AppendLog(const QString& Log) {
  aggiungiRigaLog(QStringLiteral("logVelarin.txt"), Log);
}
