#pragma once
// The main form: its creation handler runs the whole job on the main thread before the
// message loop starts; its message log MemoLog tells the user what stopped the run.
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "app/AutenticazionePosta.h"
#include "app/ControlloAvvio.h"
#include "app/FileStato.h"
#include "app/RegistroEsecuzioni.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBTransaction.h"
#include "mail/Mailbox.h"
#include "mail/MailboxSettings.h"
#include "mail/message/CertifiedMail.h"
#include "mail/message/InternetMessage.h"
#include "params/OrbIni22.h"
#include "platform/RunLock.h"
#include "platform/StateFolder.h"
#include "platform/UserInteraction.h"

class QPlainTextEdit;
class TDocEsterniAccess;
class TPercorsiBaseData;
struct DatiMessaggio;
class TPercorsiBaseAccess;
class TSeenMessages;
class TDocEsterniCollAccess;

// What the application object keeps for the run: the process exit code that the program entry
// returns, whether the end of the application has been requested, and the command line.
struct StatoApplicazione {
  int exitCode = 0;
  bool terminated = false;
  QStringList arguments;  // after the program's name
};
StatoApplicazione& statoApplicazione();
void SetExitCode(int code);
int ExitCode();
// Keeps the command line as the process received it; the program entry calls it before the
// window toolkit is started, so that no toolkit option (-style, -reverse, ...) is taken away.
void SetCommandLine(int argc, char* argv[]);
// The number of arguments after the program's name.
int ParamCount();
// Asks the application to end: the message loop ends, or does not start when it has not yet.
void TerminaApplicazione();
bool ApplicazioneTerminata();

enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TSincroForm : public QWidget {
  Q_OBJECT
 public:
  explicit TSincroForm(QWidget* parent = nullptr);
  ~TSincroForm() override;

  // Runs the creation handler the way the creation of the application's form does: a failure
  // that leaves it is shown in the application's error box and creation completes. Then the
  // run log and the status file, when the parameter file names them, tell how the run went.
  void Crea();

  // The creation handler: exit code, executable folder, parameter file, then the start-up.
  void FormCreate(QObject* Sender);
  // The close handler: frees the company database and the parameter store, ends the program.
  void FormClose(QObject* Sender, TCloseAction& Action);
  // Appends a whole line at the end of the message log; Severity::Error marks a line that
  // stops the run (the run log's outcome).
  void AggiungiLog(const QString& line, Severity severity = Severity::Info);
  // The same, with a shorter text for standard error and the journal (the window keeps line).
  void AggiungiLog(const QString& line, Severity severity, const QString& rigaUscita);
  // Appends "<short date> <long time>  <Log>" CR LF to logVelarin.txt in the current folder,
  // in the ANSI code page; raises EInOutError with the system's message on failure.
  void AppendLog(const QString& Log);

  const QString& percorsoBinIniziale() const { return PercorsoBinIniziale; }

  // Works through the mailbox, then disconnects with QUIT; failures leave it as exceptions.
  bool ImportDefault();
  // A copy of the first base folder of the contact log's situation that contains AFilePath.
  std::unique_ptr<TPercorsiBaseData> FindPercorsoBase(const QString& AFilePath);
  // The archive access components, created on first use on the run's connection and
  // transaction and owned by the form.
  TPercorsiBaseAccess* GetPercorsiBaseAccess();
  TDocEsterniAccess* GetDocEsterniAccess();
  TDocEsterniCollAccess* GetDocEsterniCollAccess();

  QPlainTextEdit* MemoLog;
  // The queries of the start-up; QueryAux1's transaction is the run's transaction.
  TIBQuery* QueryAux1;
  TIBQuery* QueryAux2;

 protected:
  // The start-up after the parameter file has been found: settings, company database, mailbox
  // log-in, and the import.
  virtual void ContinuaAvvio();
  // Full path of the running executable.
  virtual QString PercorsoEseguibile() const;
  // Opens the company database named by the user's setting "Archivio", or gives none.
  std::unique_ptr<TIBDatabase> ConnettiDB();

  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

  // The run's data, empty, zero, false or none until the start-up sets them.
  std::unique_ptr<TOrbIni22> OrbIni22;           // no owner: FormClose frees it
  std::unique_ptr<TIBDatabase> DatabaseKestana;  // no owner: FormClose frees it
  qint32 NumUtente = 0;
  QString PercorsoBinIniziale;  // folder of the executable, ending with a separator
  QString PercorsoEmail;
  QString Operatore;
  QString Destinatario;
  QString CliFor;
  QString CodiceCliFor;
  QString RagSoc;
  qint32 Linea = 0;
  qint32 CodiceDest = 0;
  qint32 Colore = 0;
  bool NonCancellareMessaggi = false;
  // Owned by the form (Qt parent) once created.
  TDocEsterniAccess* FDocEsterniAccess = nullptr;
  TPercorsiBaseAccess* FPercorsiBaseAccess = nullptr;
  TDocEsterniCollAccess* FDocEsterniCollAccess = nullptr;
  // The base folder of the mail folder, found with the run's first message.
  std::unique_ptr<TPercorsiBaseData> percorsoBase_;
  // The OAuth 2.0 sign-in the mailbox session uses (AutenticazionePosta=oauth2): it outlives the
  // session.
  std::unique_ptr<TOAuth2SignIn> accessoOAuth2_;
  // The mailbox and the message being imported.
  std::unique_ptr<TMailbox> POP;
  TInternetMessage Msg;
  // Messages imported, duplicate and left on the server by this run, for the run log.
  ContatoriImportazione Conteggi;

 private:
  bool bloccaEsecuzione();
  bool leggiImpostazioniPosta();
  // The PEM file a key names (CertificatiPOP3, CertificatiPEC): its path, empty when the key is
  // not set; a stop line when it cannot be read.
  bool leggiFileCertificati(const QString& chiave, QString& percorso);
  // PostaCertificata and CertificatiPEC (PostaCertificata.cpp).
  bool leggiPostaCertificata();
  // With PostaCertificata=estrai, the fields of a certified message (Msg) in place of those of
  // its envelope; a warning line when its certified data cannot be read (the message is then
  // imported as any other) or its signature does not verify.
  void leggiCertificata(qint64 messaggio, DatiMessaggio& dati);
  bool leggiAccessoPosta();
  void apriTransazioni();
  // Where the state folder's path comes from, for the lines that name it.
  QString origineCartellaStato() const;
  // The state folder, when it is there, belongs to the running account and no other account
  // can write to it; a stop line names it and the way out when not.
  bool cartellaStatoRiservata();
  // Check mode: the folders the run will write, writable by the running account (nothing is
  // written but a probe file, removed at once); a stop line names the one that is not.
  bool verificaCartelle();
  // Writes the check's last line: what was verified, or where it stopped.
  void riassumiControllo();
  bool connettiPosta(const QString& host, quint16 porta, const QString& utente,
                     const QString& password);
  // The warning of every log-in whose password went over a connection without encryption.
  void avvisaPasswordInChiaro(const TMailbox& casella);
  // The mailbox's settings for this run, with the lines its notices become.
  TMailboxSettings impostazioniCasella(const QString& host, quint16 porta, const QString& utente,
                                       const QString& password);
  // Check mode: the IMAP folder the imported messages go to is there, or may be created by the
  // first import; a stop line says why not. Nothing to check without one.
  bool verificaCartellaImportati();
  // The token store of the mailbox user, read (a damaged file is a warning line).
  void preparaAccessoOAuth2(const QString& utente);
  // The warning that the stored refresh token has not been used for long, when it has not.
  void avvisaRefreshTokenInattivo(const QString& utente);
  // Velarin --autorizza: the device sign-in for the mailbox user, its refresh token stored.
  void autorizzaAccesso(const QString& utente);
  QString messaggioTroppoGrande(const TMailboxEntry& messaggio);
  void salvaEml(const QString& fileEml, const QString& contatore, qint64 messaggio);
  QList<TMailboxEntry> tranneGiaVisti(const QList<TMailboxEntry>& messaggi,
                                      const TSeenMessages& visti);
  void ricordaVisto(TSeenMessages* visti, const TMailboxEntry& messaggio);
  // The import's two inserts, prepared with the first message and kept for the run.
  struct TInserimenti {
    std::unique_ptr<TIBSQL> postaric;
    std::unique_ptr<TIBSQL> contatt;
  };
  void registraMessaggio(TInserimenti& inserimenti, const QString& fileEml,
                         const QString& contatore, const DatiMessaggio& dati, qint64 messaggio);
  void annullaMessaggio(const QString& fileEml, bool commitInviato, qint64 messaggio);
  void impostaContatto(TIBSQL& insert, int codice, const DatiMessaggio& dati);
  void registraAllegato(int codice, const QString& nomeFile, TDateTime dataOra);
  // How a run that no failure ended ended.
  EsitoEsecuzione esitoSenzaFallimento() const;
  // The run log's outcome of a run that no failure ended.
  QString testoEsitoSenzaFallimento() const;
  // Appends the run's line to the run log and replaces the status file, each when the
  // parameter file names it.
  void registraEsecuzione(EsitoEsecuzione esito, const QString& testoEsito);

  QString ultimaRigaArresto_;  // the last message-log line that stopped the run
  QElapsedTimer durata_;       // since the run began, for the status file
  // What a check-mode run has verified so far, for its last line.
  TControlloAvvio controllo_;
  // Why the company database is not there, when ConnettiDB gives none: the detail of the
  // failure of the run's first transaction.
  QString motivoSenzaDitta_;
  // The boxes that the failed opening of the company database showed on its way, held back in
  // a run without a window: they follow from motivoSenzaDitta_ and are written after it.
  QStringList seguitoSenzaDitta_;

  // Held while the run works: another run for the same user and company stops at once.
  std::unique_ptr<TRunLock> bloccoEsecuzione_;
  // The largest message retrieved, in bytes (DimensioneMassimaMessaggioMB of the parameter file).
  qint64 dimensioneMassimaMessaggio_ = 0;
  // Messages that earlier runs imported or found imported are not retrieved (MessaggiGiaVisti).
  bool saltaGiaVisti_ = false;
  // The mailbox's protocol and user name, which name its state files.
  QString protocolloPosta_;
  QString utentePosta_;
  bool memoriaNonScritta_ = false;  // the warning that seen messages cannot be remembered is out
  // How the mailbox connection is made secure (SicurezzaPOP3, CertificatiPOP3).
  TTlsMode sicurezzaPosta_ = TTlsMode::Auto;
  QString sicurezzaTesto_;  // the value as the parameter file writes it
  QString certificatiPosta_;
  // PostaCertificata=estrai: certified mail imported with its sender's fields; CertificatiPEC:
  // the providers' certificates its signature is checked against (empty: integrity only).
  bool estraiCertificata_ = false;
  QString certificatiPec_;
  TCertifiedMailOptions opzioniCertificata_;  // with the certificates of CertificatiPEC, read once
  // AutenticazionePosta=oauth2: the endpoint, the application and the grant (else none).
  std::optional<ImpostazioniOAuth2> oauth2_;
  // The mailbox's protocol (ProtocolloPosta) and, for IMAP, the folder imported and the folder
  // the imported messages go to (CartellaPosta, CartellaImportati; empty: none).
  TMailProtocol protocollo_ = TMailProtocol::Pop3;
  QString cartellaPosta_;
  QString cartellaImportati_;
  // What the IMAP session found of the folder the imported messages go to.
  TMailboxTarget destinazione_;
  // What the program remembers between runs (CartellaStato).
  TStateFolder cartellaStato_{QString()};
  // The two transactions of the queries; they have no owner and last as long as the run.
  std::unique_ptr<TIBTransaction> transazioneAux1_;
  std::unique_ptr<TIBTransaction> transazioneAux2_;
};

// What names the job of a parameter file for the run lock: user, company and the user
// registry's location, as the file gives them.
QString chiaveEsecuzione(TOrbIni22& parametri);
