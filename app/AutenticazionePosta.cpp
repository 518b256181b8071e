#include "app/AutenticazionePosta.h"

#include <QUrl>

#include "app/FileParametri.h"
#include "mail/auth/OAuth2Answer.h"

namespace {

const QString kChiaveAutenticazione = QStringLiteral("AutenticazionePosta");
const QString kChiaveEndpoint = QStringLiteral("OAuth2Endpoint");
const QString kChiaveEndpointDispositivo = QStringLiteral("OAuth2EndpointDispositivo");
const QString kChiaveClientId = QStringLiteral("OAuth2ClientId");
const QString kChiaveScope = QStringLiteral("OAuth2Scope");
const QString kChiaveFlusso = QStringLiteral("OAuth2Flusso");

bool https(const QString& indirizzo) {
  const QUrl url(indirizzo, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

QString nonValido(const QString& chiave, const QString& valore, const QString& atteso) {
  return QStringLiteral("Valore non valido per %1 in %2: \"%3\" (%4)")
      .arg(chiave, kFileParametri, valore, atteso);
}

// What to do, for each kind of failure.
QString cosaFare(EOAuth2Error::Kind kind, bool autorizzazione, const QString& fileToken) {
  using Kind = EOAuth2Error::Kind;
  switch (kind) {
    case Kind::NotHttps:
      return QStringLiteral("l'indirizzo dell'endpoint non è https o manca: correggere %1 (o %2)")
          .arg(kChiaveEndpoint, kChiaveEndpointDispositivo);
    case Kind::Unreachable:
      return QStringLiteral(
                 "l'endpoint dei token non risponde: controllare %1 e che questo computer "
                 "raggiunga Internet (proxy, firewall)")
          .arg(kChiaveEndpoint);
    case Kind::Insecure:
      return QStringLiteral(
          "il certificato dell'endpoint dei token è stato rifiutato: controllare l'indirizzo, "
          "la data del sistema e il file CertificatiPOP3");
    case Kind::InvalidClient:
      return QStringLiteral(
          "l'applicazione è stata rifiutata: il segreto in VELARIN_OAUTH2_CLIENT_SECRET è "
          "errato o scaduto, crearne uno nuovo per l'applicazione e impostarlo");
    case Kind::Unauthorized:
      return QStringLiteral(
          "l'applicazione non è autorizzata o manca il consenso: un amministratore deve "
          "concedere il consenso alle autorizzazioni della posta (Microsoft: POP.AccessAsApp o "
          "IMAP.AccessAsApp per l'accesso senza utente)");
    case Kind::ApplicationNotFound:
      return QStringLiteral(
                 "l'applicazione non esiste nel tenant: controllare %1 e il tenant "
                 "nell'indirizzo di %2")
          .arg(kChiaveClientId, kChiaveEndpoint);
    case Kind::InvalidGrant:
      return QStringLiteral(
                 "il refresh token è stato revocato o è scaduto: eseguire di nuovo Velarin "
                 "--autorizza (oppure togliere il file %1 e dare un nuovo refresh token in "
                 "VELARIN_OAUTH2_REFRESH_TOKEN)")
          .arg(fileToken);
    case Kind::InvalidScope:
      return QStringLiteral("l'ambito richiesto non è valido: controllare %1").arg(kChiaveScope);
    case Kind::AccessDenied:
      return QStringLiteral(
          "l'accesso è stato negato: eseguire di nuovo Velarin --autorizza e accettare le "
          "autorizzazioni richieste");
    case Kind::ExpiredCode:
      return QStringLiteral(
          "il codice è scaduto prima dell'accesso: eseguire di nuovo Velarin --autorizza ed "
          "entrare entro il tempo indicato");
    case Kind::NoRefreshToken:
      return autorizzazione ? QStringLiteral(
                                  "l'endpoint non ha dato un refresh token: aggiungere "
                                  "offline_access a %1 (Microsoft) e ripetere Velarin --autorizza")
                                  .arg(kChiaveScope)
                            : QStringLiteral(
                                  "non c'è un refresh token: eseguire Velarin --autorizza oppure "
                                  "darne uno in VELARIN_OAUTH2_REFRESH_TOKEN");
    case Kind::UnusableToken:
      return QStringLiteral(
                 "l'endpoint dei token ha dato un token di accesso che non si può inviare al "
                 "server di posta, e non è stato conservato: la prossima esecuzione ne chiede uno "
                 "nuovo; se si ripete, controllare %1 e segnalarlo al gestore dell'endpoint")
          .arg(kChiaveEndpoint);
    case Kind::AuthorizationPending:
    case Kind::SlowDown:
    case Kind::Refused:
    case Kind::BadAnswer:
      break;
  }
  return QStringLiteral(
             "l'endpoint dei token ha rifiutato la richiesta: controllare %1, %2, %3 "
             "e %4")
      .arg(kChiaveEndpoint, kChiaveClientId, kChiaveScope, kChiaveFlusso);
}

}  // namespace

bool leggiAutenticazionePosta(const std::function<QString(const QString&)>& valore,
                              const QString& certificati, std::optional<ImpostazioniOAuth2>* oauth2,
                              QString* errore) {
  oauth2->reset();
  const QString autenticazione = valore(kChiaveAutenticazione).trimmed();
  const QString modo = autenticazione.toLower();
  if (modo.isEmpty() || modo == QLatin1String("password")) return true;
  if (modo != QLatin1String("oauth2")) {
    *errore = nonValido(kChiaveAutenticazione, autenticazione,
                        QStringLiteral("valori ammessi: password, oauth2"));
    return false;
  }
  ImpostazioniOAuth2 impostazioni;
  TOAuth2Settings& client = impostazioni.client;
  client.tokenEndpoint = valore(kChiaveEndpoint).trimmed();
  if (!https(client.tokenEndpoint)) {
    *errore = nonValido(kChiaveEndpoint, client.tokenEndpoint,
                        QStringLiteral("serve l'indirizzo https dell'endpoint dei token"));
    return false;
  }
  const QString dispositivo = valore(kChiaveEndpointDispositivo).trimmed();
  if (!dispositivo.isEmpty() && !https(dispositivo)) {
    *errore = nonValido(kChiaveEndpointDispositivo, dispositivo,
                        QStringLiteral("serve l'indirizzo https dell'autorizzazione dei "
                                       "dispositivi, o nulla"));
    return false;
  }
  client.deviceEndpoint =
      dispositivo.isEmpty() ? deviceEndpointFor(client.tokenEndpoint) : dispositivo;
  client.clientId = valore(kChiaveClientId).trimmed();
  if (client.clientId.isEmpty()) {
    *errore = nonValido(kChiaveClientId, client.clientId,
                        QStringLiteral("serve l'identificativo dell'applicazione"));
    return false;
  }
  client.scope = valore(kChiaveScope).simplified();
  const QString flusso = valore(kChiaveFlusso).trimmed();
  if (flusso.isEmpty() ||
      flusso.compare(QLatin1String("client_credentials"), Qt::CaseInsensitive) == 0) {
    impostazioni.flusso = TOAuth2Grant::ClientCredentials;
  } else if (flusso.compare(QLatin1String("refresh_token"), Qt::CaseInsensitive) == 0) {
    impostazioni.flusso = TOAuth2Grant::RefreshToken;
  } else {
    *errore = nonValido(kChiaveFlusso, flusso,
                        QStringLiteral("valori ammessi: client_credentials, refresh_token"));
    return false;
  }
  client.clientSecret = qEnvironmentVariable("VELARIN_OAUTH2_CLIENT_SECRET");
  if (impostazioni.flusso == TOAuth2Grant::ClientCredentials && client.clientSecret.isEmpty()) {
    *errore = QStringLiteral(
        "Manca il segreto dell'applicazione per OAuth2Flusso=client_credentials: impostare "
        "VELARIN_OAUTH2_CLIENT_SECRET nel file d'ambiente del servizio");
    return false;
  }
  client.https.trustedCertificatesFile = certificati;
  impostazioni.refreshTokenAmbiente =
      qEnvironmentVariable("VELARIN_OAUTH2_REFRESH_TOKEN").trimmed();
  *oauth2 = std::move(impostazioni);
  return true;
}

QString rigaErroreOAuth2(const EOAuth2Error& errore, bool autorizzazione,
                         const QString& fileToken) {
  return QStringLiteral("Accesso OAuth2 alla posta non riuscito: %1 [%2]")
      .arg(cosaFare(errore.kind(), autorizzazione, fileToken), errore.message());
}

QString motivoTokenRifiutato(const EMailboxTokenError& errore, const QString& utente) {
  QString motivo;
  switch (errore.kind()) {
    case EMailboxTokenError::Kind::NotEncrypted:
      motivo = QStringLiteral(
          "la connessione non è cifrata e il token di accesso si invia solo su una connessione "
          "cifrata: impostare SicurezzaPOP3=ssl o starttls con un server che offre la "
          "cifratura");
      break;
    case EMailboxTokenError::Kind::NoMechanism:
      motivo = QStringLiteral(
          "il server di posta non accetta l'accesso con token (né XOAUTH2 né OAUTHBEARER): "
          "usare un server che lo offre, oppure AutenticazionePosta=password");
      break;
    case EMailboxTokenError::Kind::Refused:
      motivo = QStringLiteral(
                   "il server di posta ha rifiutato il token di accesso per %1: per Microsoft 365 "
                   "registrare in Exchange il service principal dell'applicazione "
                   "(New-ServicePrincipal) e dargli accesso alla casella (Add-MailboxPermission); "
                   "controllare anche %2 e che l'account sia quello della casella")
                   .arg(utente, kChiaveScope);
      break;
  }
  return QStringLiteral("%1 [%2]").arg(motivo, errore.message());
}

QString rigaCodiceAutorizzazione(const TDeviceAuthorization& autorizzazione, const QString& utente,
                                 const QDateTime& adesso) {
  const qint64 minuti = std::max<qint64>(1, adesso.secsTo(autorizzazione.expiresAt) / 60);
  return QStringLiteral(
             "Per autorizzare l'accesso alla casella %1: aprire %2 su un qualsiasi dispositivo, "
             "inserire il codice %3 e accedere con l'account della casella entro %4 minuti")
      .arg(utente, autorizzazione.verificationUri, autorizzazione.userCode)
      .arg(minuti);
}

QString motivoAutorizzazioneImpossibile(const std::optional<ImpostazioniOAuth2>& oauth2) {
  if (!oauth2)
    return QStringLiteral(
               "Velarin --autorizza serve solo con %1=oauth2 in %2: con la password "
               "non c'è nulla da autorizzare")
        .arg(kChiaveAutenticazione, kFileParametri);
  if (oauth2->flusso != TOAuth2Grant::RefreshToken)
    return QStringLiteral(
               "Velarin --autorizza serve solo con %1=refresh_token: con "
               "client_credentials l'applicazione accede senza l'autorizzazione di "
               "una persona")
        .arg(kChiaveFlusso);
  if (oauth2->client.deviceEndpoint.isEmpty())
    return QStringLiteral(
               "Per Velarin --autorizza manca %1 in %2: l'indirizzo "
               "dell'autorizzazione dei dispositivi non si ricava da %3")
        .arg(kChiaveEndpointDispositivo, kFileParametri, kChiaveEndpoint);
  return {};
}
