// The start-up of the run: parameter store, company database, the user's operator and
// mail-import settings, the mailbox log-in, the customer's or supplier's name; then the import.
#include <QDir>
#include <QFileInfo>
#include <optional>

#include "app/CommandLine.h"
#include "app/FileParametri.h"
#include "app/Sincro.h"
#include "db/DatabaseLocation.h"
#include "db/IBQuery.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "mail/KnownTlsServers.h"
#include "mail/MailboxFactory.h"
#include "params/OrbIni22.h"
#include "platform/FileMask.h"
#include "platform/FolderAccess.h"
#include "platform/HeldMessages.h"
#include "platform/Paths.h"

namespace {

const QString kChiaveDimensioneMassima = QStringLiteral("DimensioneMassimaMessaggioMB");
const QString kChiaveSicurezza = QStringLiteral("SicurezzaPOP3");
const QString kChiaveCertificati = QStringLiteral("CertificatiPOP3");
const QString kChiaveCartellaStato = QStringLiteral("CartellaStato");
const QString kChiaveGiaVisti = QStringLiteral("MessaggiGiaVisti");
const QString kChiaveProtocollo = QStringLiteral("ProtocolloPosta");
const QString kChiaveCartellaPosta = QStringLiteral("CartellaPosta");
const QString kChiaveCartellaImportati = QStringLiteral("CartellaImportati");
const QString kChiaveArchivio = QStringLiteral("Archivio");
const QString kChiaveMascheraPermessi = QStringLiteral("MascheraPermessi");
const QString kTransazioneAux1 = QStringLiteral("QueryAux1.Transaction");
constexpr qint64 kDimensioneMassimaPredefinitaMB = 100;
constexpr qint64 kByteInUnMB = 1024 * 1024;

// The port as a number; empty, NULL, letters or a value outside 1..65535 leave the default.
quint16 portaPosta(const QString& text, quint16 predefinita) {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  return ok && port > 0 && port <= 65535 ? static_cast<quint16>(port) : predefinita;
}

// What a user can do about a secure connection that failed under SicurezzaPOP3=auto, by cause:
// a server known to speak TLS that stops offering it may be under attack (only its state file
// says otherwise), an untrusted certificate needs its authority's file, and neither is helped by
// sending the password in the clear to a server known to speak TLS.
QString consiglioTls(EMailboxTlsError::Cause causa, bool tlsVisto, const QString& fileServerTls) {
  const QString senzaCifratura = QStringLiteral("impostare %1=nessuna").arg(kChiaveSicurezza);
  const QString certificato = QStringLiteral(
                                  "indicare in %1 il file PEM dell'autorità che ha "
                                  "emesso il certificato del server")
                                  .arg(kChiaveCertificati);
  switch (causa) {
    case EMailboxTlsError::Cause::NoEncryption:
      return tlsVisto ? QStringLiteral(
                            ". Se il server ha davvero smesso di offrire la cifratura, "
                            "cancellare il file %1")
                            .arg(QDir::toNativeSeparators(fileServerTls))
                      : QStringLiteral(". Per continuare senza cifratura: ") + senzaCifratura;
    case EMailboxTlsError::Cause::Certificate:
      return QStringLiteral(". Per continuare: ") + certificato +
             (tlsVisto ? QString() : QStringLiteral(", oppure ") + senzaCifratura);
    case EMailboxTlsError::Cause::Handshake:
      break;
  }
  return tlsVisto ? QString()
                  : QStringLiteral(". Per continuare: ") + certificato +
                        QStringLiteral(", oppure ") + senzaCifratura;
}

// Where the password a server refused is kept, and the command that changes it, after the
// server's reason.
QString doveParolaChiave(const QString& motivo, int utente, const QString& database,
                         const QString& installazione) {
  return motivo + (motivo.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".")) +
         QStringLiteral(
             " La parola chiave è PAROLACHIAVE della riga VELARIN dell'utente %1 nel "
             "database della ditta %2; per cambiarla: velarin-prova --casella "
             "--installazione %3 --parola-chiave")
             .arg(utente)
             .arg(database, QDir::toNativeSeparators(QDir::cleanPath(installazione)));
}

// Runs the query's statement again with new lines and returns it open.
void riapri(TIBQuery& query, const QStringList& lines) {
  query.Close();
  query.SQL().clear();
  query.SQL() << lines;
  query.Open();
}

}  // namespace

void TSincroForm::ContinuaAvvio() {
  using Passo = TControlloAvvio::Passo;
  OrbIni22 = std::make_unique<TOrbIni22>(nullptr, PercorsoBinIniziale, kFileParametri);
  const QString utente = OrbIni22->ValoreConfigIni(QStringLiteral("Utente"), QStringLiteral("0"));
  const QString ditta =
      OrbIni22->ValoreConfigIni(QStringLiteral("Ditta"), QStringLiteral("query_esterno"));
  controllo_.descrivi(Passo::RegistroUtenti,
                      QStringLiteral("registro utenti ") + OrbIni22->PosizioneRegistroUtenti());
  controllo_.descrivi(Passo::DatabaseDitta, QStringLiteral("database della ditta ") + ditta);
  controllo_.descrivi(
      Passo::Impostazioni,
      QStringLiteral("impostazioni dell'utente %1 (tabelle OPERATOR e VELARIN)").arg(utente));
  if (!bloccaEsecuzione()) {
    controllo_.nonRiuscito(Passo::EsecuzioneUnica);
    return;
  }
  controllo_.verificato(Passo::EsecuzioneUnica);
  if (!leggiImpostazioniPosta()) return;
  controllo_.verificato(Passo::FileParametri);
  if (!cartellaStatoRiservata()) {
    controllo_.nonRiuscito(Passo::CartellaStato);
    return;
  }
  DatabaseKestana = ConnettiDB();
  NumUtente = OrbIni22->NumeroUtente();
  apriTransazioni();
  controllo_.verificato(Passo::DatabaseDitta);

  riapri(*QueryAux1,
         {"SELECT DESCRIZIONE FROM OPERATOR WHERE CODICE = " + QString::number(NumUtente)});
  Operatore = QueryAux1->FieldByName("DESCRIZIONE").AsString();
  if (Operatore.isEmpty()) {
    AggiungiLog(QStringLiteral("Errore impostare tabella OPERATOR"), Severity::Error);
    return;
  }

  riapri(*QueryAux1, {"SELECT I.*,O.DESCRIZIONE DESCDEST FROM VELARIN I LEFT JOIN OPERATOR O "
                      "ON(I.DESTINATARIO=O.CODICE) ",
                      "WHERE I.CODICEUTENTE = " + QString::number(NumUtente)});
  PercorsoEmail = QueryAux1->FieldByName("PERCORSOMAIL").AsString();
  Linea = QueryAux1->FieldByName("LINEACONTPOSTA").AsInteger();
  CodiceDest = QueryAux1->FieldByName("DESTINATARIO").AsInteger();
  Destinatario = QueryAux1->FieldByName("DESCDEST").AsString();
  CliFor = QueryAux1->FieldByName("CLIFOR").AsString();
  CodiceCliFor = QueryAux1->FieldByName("CODICECLIFOR").AsString();
  Colore = QueryAux1->FieldByName("COLORE").AsInteger();
  if (Destinatario.isEmpty()) {
    AggiungiLog(QStringLiteral("Errore impostare campo DESTINATARIO tabella VELARIN"),
                Severity::Error);
    return;
  }
  if (PercorsoEmail.isEmpty()) {
    AggiungiLog(QStringLiteral("Errore impostare campo PERCORSOMAIL tabella VELARIN"),
                Severity::Error);
    return;
  }
  PercorsoEmail = includeTrailingSeparator(PercorsoEmail);
  controllo_.verificato(Passo::Impostazioni);
  controllo_.descrivi(Passo::CartellaPosta,
                      QStringLiteral("cartella della posta %1 scrivibile dall'utente %2")
                          .arg(PercorsoEmail, currentAccount()));
  // Only the exact text "-1" makes the run delete what it imported.
  NonCancellareMessaggi = QueryAux1->FieldByName("NONCANCELLAREMESSAGGI").AsString() != "-1";

  if (richiestaAutorizzazione(statoApplicazione().arguments)) {
    autorizzaAccesso(QueryAux1->FieldByName("NOMEACCOUNT").AsString());
    return;
  }
  const quint16 portaPredefinita = defaultMailPort(protocollo_, sicurezzaPosta_);
  const QString hostPosta = QueryAux1->FieldByName("POP3").AsString();
  const quint16 portaCasella =
      portaPosta(QueryAux1->FieldByName("PORTAPOP3").AsString(), portaPredefinita);
  const QString utenteCasella = QueryAux1->FieldByName("NOMEACCOUNT").AsString();
  controllo_.descrivi(Passo::Casella, QStringLiteral("accesso alla casella %1 su %2:%3")
                                          .arg(utenteCasella, hostPosta)
                                          .arg(portaCasella));
  if (!connettiPosta(hostPosta, portaCasella, utenteCasella,
                     QueryAux1->FieldByName("PAROLACHIAVE").AsString()))
    return;
  controllo_.verificato(Passo::Casella);
  if (!verificaCartellaImportati()) return;

  QueryAux1->Close();
  QueryAux1->SQL().clear();
  QueryAux1->SQL() << (CliFor.toUpper() == "F"
                           ? "SELECT RAGSOC FROM FORNITO WHERE CODICE = :CODICE"
                           : "SELECT RAGSOC FROM CLIENTI WHERE CODICE = :CODICE");
  QueryAux1->ParamByName("CODICE").SetAsString(CodiceCliFor);
  QueryAux1->Open();
  RagSoc = QueryAux1->FieldByName("RAGSOC").AsString();

  // Arguments are only counted: with any, the mailbox is left without a further command.
  if (ParamCount() == 0) {
    if (ImportDefault()) TerminaApplicazione();
  } else if (verificaCartelle()) {
    TerminaApplicazione();
  }
}

bool TSincroForm::verificaCartelle() {
  if (const QString motivo = folderWriteProblem(PercorsoEmail); !motivo.isEmpty()) {
    AggiungiLog(QStringLiteral("La cartella della posta %1 (PERCORSOMAIL della tabella VELARIN) "
                               "non è scrivibile dall'utente %2: %3")
                    .arg(PercorsoEmail, currentAccount(), motivo),
                Severity::Error);
    return false;
  }
  controllo_.verificato(TControlloAvvio::Passo::CartellaPosta);

  // The state folder the run would use; one that is not there yet is made by the first run
  // that needs it, so then the folder that will hold it must let the account make it.
  const QString stato = QDir::cleanPath(cartellaStato_.path());
  const QString origine = origineCartellaStato();
  QString esistente = stato;
  while (!QFileInfo::exists(esistente) && QFileInfo(esistente).absolutePath() != esistente)
    esistente = QFileInfo(esistente).absolutePath();
  const QString motivo =
      esistente == stato ? folderWriteProblem(stato) : folderAccessProblem(esistente);
  if (!motivo.isEmpty()) {
    AggiungiLog(esistente == stato
                    ? QStringLiteral("La cartella di stato %1 (%2) non è scrivibile dall'utente "
                                     "%3: %4")
                          .arg(stato, origine, currentAccount(), motivo)
                    : QStringLiteral("La cartella di stato %1 (%2) non c'è e l'utente %3 non la "
                                     "può creare in %4: %5")
                          .arg(stato, origine, currentAccount(), esistente, motivo),
                Severity::Error);
    return false;
  }
  controllo_.verificato(TControlloAvvio::Passo::CartellaStato);
  return true;
}

QString TSincroForm::origineCartellaStato() const {
  if (!OrbIni22->ValoreConfigIni(kChiaveCartellaStato, QString()).trimmed().isEmpty())
    return kChiaveCartellaStato + QStringLiteral(" in ") + kFileParametri;
  if (!qEnvironmentVariableIsEmpty("STATE_DIRECTORY")) return QStringLiteral("STATE_DIRECTORY");
  return QStringLiteral("accanto al programma");
}

// The state folder holds the sign-in tokens and what decides which servers must speak TLS and
// which messages are not retrieved: one that is not the account's own, or that other accounts
// can write to, is not used at all, before anything is read there. One that is not there yet is
// made, closed to others, by the first run that needs it.
bool TSincroForm::cartellaStatoRiservata() {
  const QString stato = QDir::cleanPath(cartellaStato_.path());
  const QString origine = origineCartellaStato();
  controllo_.descrivi(
      TControlloAvvio::Passo::CartellaStato,
      QStringLiteral("cartella di stato %1 (%2) scrivibile dall'utente %3 e da nessun altro")
          .arg(stato, origine, currentAccount()));
  const QString motivo = cartellaStato_.problem();
  if (motivo.isEmpty()) return true;
  AggiungiLog(QStringLiteral("La cartella di stato %1 (%2) non si può usare: %3. Deve essere "
                             "dell'utente %4 e nessun altro deve poterci scrivere: chown %4 %1 "
                             "&& chmod 700 %1")
                  .arg(stato, origine, motivo, currentAccount()),
              Severity::Error);
  return false;
}

// Logs in to the mailbox; a failure is one line of the message log and ends the start-up.
bool TSincroForm::connettiPosta(const QString& host, quint16 porta, const QString& utente,
                                const QString& password) {
  if (oauth2_) preparaAccessoOAuth2(utente);
  // A server that spoke TLS before must offer it again (see TKnownTlsServers).
  const TKnownTlsServers serverTls(cartellaStato_);
  const QString protocollo = mailProtocolName(protocollo_);
  QString danno;
  const bool tlsVisto = serverTls.contains(protocollo, host, porta, &danno);
  TMailboxSettings impostazioni = impostazioniCasella(host, porta, utente, password);
  impostazioni.tlsSeenBefore = tlsVisto;
  std::unique_ptr<TMailbox> casella = makeMailbox(protocollo_, std::move(impostazioni));
  if (!danno.isEmpty())
    AggiungiLog(QStringLiteral("Il file di stato %1 è danneggiato e non viene considerato: %2")
                    .arg(QDir::toNativeSeparators(serverTls.filePath()), danno),
                Severity::Warning);
  try {
    casella->Connect();
  } catch (const EOAuth2Error& failure) {
    AggiungiLog(
        rigaErroreOAuth2(failure, false,
                         QDir::toNativeSeparators(accessoOAuth2_->Store().FilePath()), *oauth2_),
        Severity::Error);
    avvisaRefreshTokenInattivo(utente);
    return false;
  } catch (const EMailboxTokenError& failure) {
    AggiungiLog("Attenzione: Errore durante la connessione al server di posta " +
                    motivoTokenRifiutato(failure, utente),
                Severity::Error);
    avvisaRefreshTokenInattivo(utente);
    return false;
  } catch (const EMailboxLoginError& failure) {
    // Refused or not, the password went over the connection as it was.
    if (!casella->Encrypted()) avvisaPasswordInChiaro(*casella);
    AggiungiLog("Attenzione: Errore durante la connessione al server di posta " +
                    doveParolaChiave(failure.message(), NumUtente, DatabaseKestana->DatabaseName(),
                                     PercorsoBinIniziale),
                Severity::Error);
    return false;
  } catch (const Exception& failure) {
    QString motivo = failure.message();
    if (const auto* tls = dynamic_cast<const EMailboxTlsError*>(&failure);
        tls != nullptr && sicurezzaPosta_ == TTlsMode::Auto)
      motivo += consiglioTls(tls->cause(), tlsVisto, serverTls.filePath());
    if (casella->Target().state == TMailboxTarget::State::Unusable) {
      if (!motivo.endsWith(QLatin1Char('.'))) motivo += QLatin1Char('.');
      motivo += QStringLiteral(" La cartella è quella di %1 in %2")
                    .arg(kChiaveCartellaImportati, kFileParametri);
    }
    AggiungiLog("Attenzione: Errore durante la connessione al server di posta " + motivo,
                Severity::Error);
    avvisaRefreshTokenInattivo(utente);
    return false;
  }
  avvisaRefreshTokenInattivo(utente);
  destinazione_ = casella->Target();
  if (casella->Encrypted()) {
    try {
      serverTls.add(protocollo, host, porta);
    } catch (const Exception& failure) {
      AggiungiLog(QStringLiteral("Non è stato possibile ricordare che il server di posta %1 usa "
                                 "la cifratura: %2")
                      .arg(casella->Server(), failure.message()),
                  Severity::Warning);
    }
  } else {
    avvisaPasswordInChiaro(*casella);
  }
  protocolloPosta_ = protocollo;
  utentePosta_ = utente;
  POP = std::move(casella);
  return true;
}

void TSincroForm::avvisaPasswordInChiaro(const TMailbox& casella) {
  AggiungiLog(QStringLiteral("Attenzione: la password della casella di posta è stata inviata "
                             "in chiaro al server %1 (%2=%3): con un server che offre la "
                             "cifratura usare %2=ssl o %2=starttls")
                  .arg(casella.Server(), kChiaveSicurezza,
                       sicurezzaTesto_.isEmpty() ? QStringLiteral("auto") : sicurezzaTesto_),
              Severity::Warning);
}

// With an OAuth 2.0 sign-in the settings row's password is not used, not even when the token
// fails. A check run changes nothing in the mailbox. A target folder, when given, is used
// whatever NONCANCELLAREMESSAGGI says.
TMailboxSettings TSincroForm::impostazioniCasella(const QString& host, quint16 porta,
                                                  const QString& utente, const QString& password) {
  TMailboxSettings impostazioni;
  impostazioni.host = host;
  impostazioni.port = porta;
  impostazioni.username = utente;
  impostazioni.oauth2 = accessoOAuth2_.get();
  if (impostazioni.oauth2 == nullptr) impostazioni.password = password;
  impostazioni.tlsMode = sicurezzaPosta_;
  impostazioni.trustedCertificates = certificatiPosta_;
  impostazioni.maxMessageSize = dimensioneMassimaMessaggio_;
  impostazioni.readOnly = ParamCount() != 0;
  impostazioni.listUids = saltaGiaVisti_;
  impostazioni.folder = cartellaPosta_;
  impostazioni.targetFolder = cartellaImportati_;
  impostazioni.afterImport = !cartellaImportati_.isEmpty() ? TMailbox::AfterImport::Move
                             : NonCancellareMessaggi       ? TMailbox::AfterImport::Keep
                                                           : TMailbox::AfterImport::Delete;
  impostazioni.onFolderCreated = [this](const QString& cartella) {
    AggiungiLog(QStringLiteral("Creata sul server di posta la cartella \"%1\", dove vanno i "
                               "messaggi importati")
                    .arg(cartella));
  };
  impostazioni.onLeftMarked = [this, host, porta](qsizetype nostri, qsizetype altri) {
    AggiungiLog(QStringLiteral("Il server di posta %1:%2 non offre UIDPLUS e la cartella "
                               "contiene %3 messaggi segnati come cancellati da altri: per non "
                               "eliminare anche quelli, i %4 messaggi importati restano nella "
                               "cartella segnati come cancellati")
                    .arg(host)
                    .arg(porta)
                    .arg(altri)
                    .arg(nostri),
                Severity::Warning);
  };
  impostazioni.onUnreadableAnswer = [this, host, porta](const QString& comando,
                                                        const QString& riga) {
    AggiungiLog(QStringLiteral("Il server di posta %1:%2 ha risposto a %3 con una riga che non "
                               "segue il protocollo IMAP, ignorata perché il comando è riuscito "
                               "(si segnala solo la prima): %4")
                    .arg(host)
                    .arg(porta)
                    .arg(comando, riga),
                Severity::Warning);
  };
  return impostazioni;
}

bool TSincroForm::verificaCartellaImportati() {
  using Stato = TMailboxTarget::State;
  const auto passo = TControlloAvvio::Passo::CartellaImportati;
  if (destinazione_.state == Stato::None) {
    controllo_.nonPrevisto(passo);
    return true;
  }
  const QString cartella =
      QStringLiteral("cartella %1 dei messaggi importati").arg(destinazione_.name);
  if (destinazione_.state == Stato::Unusable) {
    controllo_.descrivi(passo, cartella);
    AggiungiLog(QStringLiteral("La cartella %1 del server di posta %2, dove vanno i messaggi "
                               "importati (%3 in %4), non si può usare: %5")
                    .arg(destinazione_.name, POP->Server(), kChiaveCartellaImportati,
                         kFileParametri, destinazione_.reason),
                Severity::Error);
    controllo_.nonRiuscito(passo);
    return false;
  }
  controllo_.descrivi(passo, destinazione_.state == Stato::Missing
                                 ? cartella + QStringLiteral(" (non c'è: la creerà la prima "
                                                             "importazione)")
                                 : cartella + QStringLiteral(" (presente)"));
  controllo_.verificato(passo);
  return true;
}

// One run at a time for a user and company on this machine: a second one alongside would import
// the same messages again. The lock is taken before anything is touched (the company database
// may even be created on opening) and it is keyed by what names the user and company: user,
// company and the user registry's location, as the parameter file gives them.
QString chiaveEsecuzione(TOrbIni22& parametri) {
  const QString utente = parametri.ValoreConfigIni(QStringLiteral("Utente"), QStringLiteral("0"));
  const QString ditta =
      parametri.ValoreConfigIni(QStringLiteral("Ditta"), QStringLiteral("query_esterno"));
  QStringList chiave{utente.trimmed(), ditta.trimmed().toUpper()};
  for (const char* posizione : {"Nome Server", "Alias", "PercorsoDatabase", "Lettera Disco Server"})
    chiave << parametri.ValoreConfigIni(QString::fromLatin1(posizione), QString()).trimmed();
  return chiave.join(QLatin1Char('\n'));
}

bool TSincroForm::bloccaEsecuzione() {
  const QString utente = OrbIni22->ValoreConfigIni(QStringLiteral("Utente"), QStringLiteral("0"));
  const QString ditta =
      OrbIni22->ValoreConfigIni(QStringLiteral("Ditta"), QStringLiteral("query_esterno"));
  try {
    bloccoEsecuzione_ = TRunLock::tryAcquire(chiaveEsecuzione(*OrbIni22));
  } catch (const ERunLockUnusable& inutilizzabile) {
    AggiungiLog(QStringLiteral("Importazione non avviata: al posto del file di blocco %1 c'è "
                               "qualcosa che non è un file dell'account che esegue il programma "
                               "(%2). Verificare chi l'ha creato e rimuoverlo")
                    .arg(QDir::toNativeSeparators(inutilizzabile.path()), inutilizzabile.reason()),
                Severity::Error);
    return false;
  }
  if (bloccoEsecuzione_) return true;
  AggiungiLog(QStringLiteral("Importazione della posta già in corso per l'utente %1 e la ditta %2: "
                             "questa esecuzione termina senza fare nulla")
                  .arg(utente, ditta),
              Severity::Error);
  return false;
}

// The mailbox's limits and security from the parameter file; a value that cannot be meant stops
// the start-up before anything is touched.
bool TSincroForm::leggiImpostazioniPosta() {
  const auto nonValido = [&](const QString& chiave, const QString& valore, const QString& atteso) {
    AggiungiLog(QStringLiteral("Valore non valido per %1 in %2: \"%3\" (%4)")
                    .arg(chiave, kFileParametri, valore, atteso),
                Severity::Error);
    return false;
  };
  // Before any file of the run is written (the run lock asks for 0600 itself).
  const QString maschera = OrbIni22->ValoreConfigIni(kChiaveMascheraPermessi, QString()).trimmed();
  if (!maschera.isEmpty()) {
    const std::optional<unsigned> valore = parseFileMask(maschera);
    if (!valore)
      return nonValido(kChiaveMascheraPermessi, maschera,
                       QStringLiteral("serve una maschera dei permessi in ottale, come 0027 o "
                                      "0007"));
    setFileMask(*valore);
  }
  const QString dimensione =
      OrbIni22->ValoreConfigIni(kChiaveDimensioneMassima, QString()).trimmed();
  bool ok = dimensione.isEmpty();
  const qint64 megabyte = ok ? kDimensioneMassimaPredefinitaMB : dimensione.toLongLong(&ok);
  if (!ok || megabyte <= 0 || megabyte > 1024 * 1024)
    return nonValido(kChiaveDimensioneMassima, dimensione,
                     QStringLiteral("serve un numero intero di megabyte maggiore di zero"));
  dimensioneMassimaMessaggio_ = megabyte * kByteInUnMB;

  const QString sicurezza = OrbIni22->ValoreConfigIni(kChiaveSicurezza, QString()).trimmed();
  const QString modo = sicurezza.toLower();
  sicurezzaTesto_ = modo;
  if (modo.isEmpty() || modo == QLatin1String("auto"))
    sicurezzaPosta_ = TTlsMode::Auto;
  else if (modo == QLatin1String("ssl"))
    sicurezzaPosta_ = TTlsMode::Implicit;
  else if (modo == QLatin1String("starttls"))
    sicurezzaPosta_ = TTlsMode::StartTls;
  else if (modo == QLatin1String("nessuna"))
    sicurezzaPosta_ = TTlsMode::None;
  else
    return nonValido(kChiaveSicurezza, sicurezza,
                     QStringLiteral("valori ammessi: auto, ssl, starttls, nessuna"));

  if (!leggiFileCertificati(kChiaveCertificati, certificatiPosta_)) return false;
  const QString giaVisti = OrbIni22->ValoreConfigIni(kChiaveGiaVisti, QString()).trimmed();
  if (giaVisti.compare(QLatin1String("salta"), Qt::CaseInsensitive) == 0)
    saltaGiaVisti_ = true;
  else if (!giaVisti.isEmpty() &&
           giaVisti.compare(QLatin1String("riscarica"), Qt::CaseInsensitive) != 0)
    return nonValido(kChiaveGiaVisti, giaVisti, QStringLiteral("valori ammessi: riscarica, salta"));

  const QString protocollo = OrbIni22->ValoreConfigIni(kChiaveProtocollo, QString()).trimmed();
  if (protocollo.compare(QLatin1String("imap"), Qt::CaseInsensitive) == 0)
    protocollo_ = TMailProtocol::Imap;
  else if (protocollo.isEmpty() ||
           protocollo.compare(QLatin1String("pop3"), Qt::CaseInsensitive) == 0)
    protocollo_ = TMailProtocol::Pop3;
  else
    return nonValido(kChiaveProtocollo, protocollo, QStringLiteral("valori ammessi: pop3, imap"));
  cartellaPosta_ = OrbIni22->ValoreConfigIni(kChiaveCartellaPosta, QString()).trimmed();
  cartellaImportati_ = OrbIni22->ValoreConfigIni(kChiaveCartellaImportati, QString()).trimmed();
  if (protocollo_ != TMailProtocol::Imap &&
      !(cartellaPosta_.isEmpty() && cartellaImportati_.isEmpty())) {
    AggiungiLog(QStringLiteral("%1 e %2 valgono solo con %3=imap: con pop3 non sono usate")
                    .arg(kChiaveCartellaPosta, kChiaveCartellaImportati, kChiaveProtocollo),
                Severity::Warning);
    cartellaImportati_.clear();
  }
  if (cartellaPosta_.isEmpty()) cartellaPosta_ = QStringLiteral("INBOX");
  cartellaStato_ = TStateFolder(TStateFolder::locate(
      OrbIni22->ValoreConfigIni(kChiaveCartellaStato, QString()), PercorsoBinIniziale));
  return leggiPostaCertificata() && leggiAccessoPosta();
}

// A relative name lies beside the executable, not in the scheduler's working folder.
bool TSincroForm::leggiFileCertificati(const QString& chiave, QString& percorso) {
  const QString certificati = OrbIni22->ValoreConfigIni(chiave, QString()).trimmed();
  percorso = certificati.isEmpty() ? QString() : QDir(PercorsoBinIniziale).filePath(certificati);
  if (percorso.isEmpty() || QFileInfo(percorso).isReadable()) return true;
  AggiungiLog(QStringLiteral("Il file dei certificati indicato da %1 in %2 non si può leggere: %3")
                  .arg(chiave, kFileParametri, QDir::toNativeSeparators(percorso)),
              Severity::Error);
  return false;
}

// AutenticazionePosta and, with oauth2, the OAuth2 keys and what they need: a token goes only
// over an encrypted connection, and --autorizza only with the refresh token grant.
bool TSincroForm::leggiAccessoPosta() {
  QString errore;
  if (!leggiAutenticazionePosta(
          [&](const QString& chiave) { return OrbIni22->ValoreConfigIni(chiave, QString()); },
          certificatiPosta_, PercorsoBinIniziale, &oauth2_, &errore)) {
    AggiungiLog(errore, Severity::Error);
    return false;
  }
  // Every run from 30 days before, so that whoever reads the journal or the window learns it
  // before the mail stops.
  if (oauth2_) {
    if (const QString avviso = avvisoScadenzaSegreto(*oauth2_, QDate::currentDate());
        !avviso.isEmpty())
      AggiungiLog(avviso, Severity::Warning);
  }
  if (oauth2_ && sicurezzaPosta_ == TTlsMode::None) {
    AggiungiLog(QStringLiteral("Con AutenticazionePosta=oauth2 il token di accesso si invia solo "
                               "su una connessione cifrata: impostare %1 ad auto, ssl o starttls")
                    .arg(kChiaveSicurezza),
                Severity::Error);
    return false;
  }
  if (richiestaAutorizzazione(statoApplicazione().arguments)) {
    const QString motivo = motivoAutorizzazioneImpossibile(oauth2_);
    if (!motivo.isEmpty()) {
      AggiungiLog(motivo, Severity::Error);
      return false;
    }
  }
  return true;
}

void TSincroForm::preparaAccessoOAuth2(const QString& utente) {
  // A service account acts for the mailbox user: the assertion's subject.
  TOAuth2Settings client = oauth2_->client;
  client.subject = utente;
  oauth2_->client.subject = utente;
  accessoOAuth2_ = std::make_unique<TOAuth2SignIn>(
      TOAuth2Client(std::move(client)), oauth2_->flusso,
      TOAuth2TokenStore(cartellaStato_, oauth2_->client.tokenEndpoint, oauth2_->client.clientId,
                        utente),
      oauth2_->refreshTokenAmbiente);
  accessoOAuth2_->Load();
  const QString danno = accessoOAuth2_->Store().Damaged();
  if (!danno.isEmpty())
    AggiungiLog(QStringLiteral("Il file di stato %1 è danneggiato e non viene considerato: %2")
                    .arg(QDir::toNativeSeparators(accessoOAuth2_->Store().FilePath()), danno),
                Severity::Warning);
}

// A refresh token that the sign-in did not use (it failed, or an access token was reused)
// nears the provider's limit for tokens left unused: a warning, each run, until a run uses it.
void TSincroForm::avvisaRefreshTokenInattivo(const QString& utente) {
  if (!accessoOAuth2_ || oauth2_->flusso != TOAuth2Grant::RefreshToken) return;
  const QString avviso = avvisoRefreshTokenInattivo(
      accessoOAuth2_->Store().RefreshTokenLastUsed(), QDateTime::currentDateTimeUtc(), utente,
      QDir::toNativeSeparators(accessoOAuth2_->Store().FilePath()));
  if (!avviso.isEmpty()) AggiungiLog(avviso, Severity::Warning);
}

// The device sign-in in place of the mailbox log-in; the mailbox is not contacted.
void TSincroForm::autorizzaAccesso(const QString& utente) {
  preparaAccessoOAuth2(utente);
  const QString file = QDir::toNativeSeparators(accessoOAuth2_->Store().FilePath());
  try {
    accessoOAuth2_->Authorize([&](const TDeviceAuthorization& autorizzazione) {
      userInteraction().ShowMessage(
          rigaCodiceAutorizzazione(autorizzazione, utente, QDateTime::currentDateTimeUtc()));
    });
  } catch (const EOAuth2Error& failure) {
    AggiungiLog(rigaErroreOAuth2(failure, true, file, *oauth2_), Severity::Error);
    return;
  }
  AggiungiLog(QStringLiteral("Autorizzazione completata: il refresh token della casella %1 è "
                             "conservato in %2")
                  .arg(utente, file));
  TerminaApplicazione();
}

// The run's transaction (that of QueryAux1) and a second one of the same kind for QueryAux2.
// Without a company database the first start fails, and the failure ends the start-up, with
// why there is no database as its detail.
void TSincroForm::apriTransazioni() {
  if (!DatabaseKestana) {
    TIBTransaction senzaDatabase;
    senzaDatabase.setObjectName(kTransazioneAux1);
    try {
      senzaDatabase.StartTransaction();
    } catch (Exception& failure) {
      failure.setDetail(motivoSenzaDitta_);
      failure.setCause(motivoSenzaDitta_);
      throw;
    }
  }
  transazioneAux1_ = CreaTransazione(*DatabaseKestana, kOpzioniDefault);
  transazioneAux1_->setObjectName(kTransazioneAux1);
  transazioneAux2_ = CreaTransazione(*DatabaseKestana, kOpzioniDefault);
  transazioneAux2_->setObjectName(QStringLiteral("QueryAux2.Transaction"));
  QueryAux1->SetDatabase(DatabaseKestana.get());
  QueryAux1->SetTransaction(transazioneAux1_.get());
  QueryAux2->SetDatabase(DatabaseKestana.get());
  QueryAux2->SetTransaction(transazioneAux2_.get());
}

std::unique_ptr<TIBDatabase> TSincroForm::ConnettiDB() {
  const QString fileParametri = PercorsoBinIniziale + pathSeparator() + kFileParametri;
  const QString archivio = OrbIni22->ValoreKestaUser(fileParametri, kChiaveArchivio, QString());
  controllo_.verificato(TControlloAvvio::Passo::RegistroUtenti);
  const QString ditta =
      OrbIni22->ValoreConfigIni(QStringLiteral("Ditta"), QStringLiteral("query_esterno"));
  if (archivio.isEmpty()) {
    motivoSenzaDitta_ = QStringLiteral("Nessun database della ditta %1").arg(ditta);
    try {
      motivoSenzaDitta_ +=
          QStringLiteral(": ") + OrbIni22->descriviValoreMancante(fileParametri, kChiaveArchivio);
    } catch (const Exception&) {
      // The registry read a moment ago; the failure of the first transaction still comes.
    }
    return nullptr;
  }
  controllo_.descrivi(TControlloAvvio::Passo::DatabaseDitta,
                      QStringLiteral("database della ditta %1 (%2)").arg(ditta, archivio));
  auto database = std::make_unique<TIBDatabase>();
  // Without a window, the boxes of an opening that fails only follow from the failure (dati.ini
  // names no server and nobody can be asked for one, then the box that says so): held, they
  // come after the line that says why the database did not open. Shown as they come when it
  // opens, and always with a window.
  std::optional<HeldMessages> trattenuti;
  if (!userInteraction().CanShowDialogs()) trattenuti.emplace();
  if (!ConnettiArchivio(*database, extractFilePath(archivio), extractFileName(archivio), QString(),
                        QString(), nullptr)) {
    const QString motivo = database->whyNotOpen();
    const QString ultimo = database->DatabaseName();
    motivoSenzaDitta_ =
        QStringLiteral(
            "Database della ditta %1 (%2 nel testo delle impostazioni dell'utente) non aperto")
            .arg(ditta, kChiaveArchivio + u'=' + archivio) +
        (ultimo.isEmpty() || ultimo == archivio ? QString()
                                                : QStringLiteral(", ultimo tentativo ") + ultimo) +
        (motivo.isEmpty() ? QString() : QStringLiteral(": ") + motivo);
    // With nothing tried (a network share without its path on the server) the boxes are the
    // reason, and are shown.
    if (trattenuti && !motivo.isEmpty()) seguitoSenzaDitta_ = trattenuti->take();
    return nullptr;
  }
  return database;
}
