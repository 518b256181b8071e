/*
 * Turns the mail sign-in keys and two environment variables into checked OAuth2 settings, and
 * words the lines a user reads when the sign-in fails or a credential nears its end.
 * leggiAutenticazionePosta stops at the first bad value and fills its result only on success,
 * passing to leggiAccountDiServizio for a service account. The message functions later read the
 * same settings: the flags on where an address came from let chiaveIndirizzo name the key to
 * correct, and the flow lets cosaFare pick the remedy. client.subject is not filled here; the
 * caller must set it before asking for a service account's failure line.
 */
#include "app/AutenticazionePosta.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>
#include <memory>

#include "app/FileParametri.h"
#include "mail/auth/OAuth2Answer.h"
#include "platform/FolderAccess.h"
#include "platform/OwnFile.h"

namespace {

// These names serve both to look a value up and to name it in messages, so a line shown to the
// user cannot drift from the key that was really read.
const QString kChiaveAutenticazione = QStringLiteral("AutenticazionePosta");
const QString kChiaveEndpoint = QStringLiteral("OAuth2Endpoint");
const QString kChiaveEndpointDispositivo = QStringLiteral("OAuth2EndpointDispositivo");
const QString kChiaveClientId = QStringLiteral("OAuth2ClientId");
const QString kChiaveScope = QStringLiteral("OAuth2Scope");
const QString kChiaveFlusso = QStringLiteral("OAuth2Flusso");
const QString kChiaveFileChiave = QStringLiteral("OAuth2FileChiave");
// Used for messages only: leggiAutenticazionePosta spells the same name out again where it reads
// the environment, so a change must be made in both places.
const QString kSegretoAmbiente = QStringLiteral("VELARIN_OAUTH2_CLIENT_SECRET");
// Google's scope for POP and IMAP, what a service account asks for unless OAuth2Scope says.
const QString kScopeGoogle = QStringLiteral("https://mail.google.com/");
// The limit is inclusive: with 30 days left the warning appears, with 31 it does not.
constexpr qint64 kGiorniAvvisoScadenza = 30;

bool https(const QString& indirizzo) {
  const QUrl url(indirizzo, QUrl::StrictMode);
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// The four texts go in with one call of arg, which replaces in a single pass: a value typed with a
// percent sign and a digit is shown as it is and not taken for a placeholder.
QString nonValido(const QString& chiave, const QString& valore, const QString& atteso) {
  return QStringLiteral("Valore non valido per %1 in %2: \"%3\" (%4)")
      .arg(chiave, kFileParametri, valore, atteso);
}

// The flow decides, not the presence of a loaded key, so the answer is the same before and after
// the key file is read.
bool servizio(const ImpostazioniOAuth2& impostazioni) {
  return impostazioni.flusso == TOAuth2Grant::ServiceAccount;
}

// What to do when a service account is refused, for the kinds whose meaning differs there.
QString cosaFareServizio(EOAuth2Error::Kind kind, const ImpostazioniOAuth2& impostazioni) {
  using Kind = EOAuth2Error::Kind;
  const TOAuth2Settings& client = impostazioni.client;
  // serviceAccount is a pointer that stays null until leggiFileChiave succeeds, hence the test. An
  // empty ID is replaced by a generic wording in the delegation message below.
  const QString idClient = client.serviceAccount ? client.serviceAccount->clientId : QString();
  switch (kind) {
    // The general table would send the reader to consent for an application. Here what is missing
    // is the delegation for one client ID and scope, so both are quoted for the administrator to
    // copy.
    case Kind::Unauthorized:
      return QStringLiteral(
                 "il service account %1 non ha la delega a livello di dominio per l'ambito %2: "
                 "un amministratore di Google Workspace deve aprire la Console di "
                 "amministrazione, Sicurezza > Accesso e controllo dei dati > Controlli API > "
                 "Delega a livello di dominio, e aggiungere l'ID client %3 con l'ambito %2 (può "
                 "servire fino a un giorno perché valga)")
          .arg(client.clientId, client.scope,
               idClient.isEmpty() ? QStringLiteral("del service account") : idClient);
    case Kind::InvalidClient:
      return QStringLiteral(
                 "la chiave del service account %1 è stata rifiutata (eliminata, disattivata o "
                 "non sua): creare una nuova chiave JSON nella Google Cloud console e sostituire "
                 "il file %2 (%3)")
          .arg(client.clientId, impostazioni.fileChiave, kChiaveFileChiave);
    // The general text blames a refresh token, which this flow does not have. The doubts here are
    // the clock and the user acted for, taken from client.subject.
    case Kind::InvalidGrant:
      return QStringLiteral(
                 "il service account %1 non può agire per %2: controllare che l'orologio di "
                 "questo computer sia esatto (NTP) e che %2 (NOMEACCOUNT della tabella VELARIN) "
                 "sia un utente del dominio Google Workspace; l'amministratore di Workspace "
                 "deve verificare la delega a livello di dominio del service account")
          .arg(client.clientId, client.subject);
    case Kind::UnknownUser:
      return QStringLiteral(
                 "%1 (NOMEACCOUNT della tabella VELARIN) non è un utente del dominio Google "
                 "Workspace per cui il service account %2 può agire: scrivere in NOMEACCOUNT "
                 "l'indirizzo della casella, che l'amministratore di Workspace deve aver creato")
          .arg(client.subject, client.clientId);
    // An empty text means that the kind has no special meaning for a service account; cosaFare
    // then goes on to its general table.
    default:
      return {};
  }
}

// What to do, for each kind of failure; chiave names the key of the address the failure reports.
QString cosaFare(const EOAuth2Error& errore, bool autorizzazione, const QString& fileToken,
                 const ImpostazioniOAuth2& impostazioni) {
  using Kind = EOAuth2Error::Kind;
  const Kind kind = errore.kind();
  // A failure that carries no address is put down to the token endpoint, so that the line still
  // has a key to name.
  const QString chiave =
      chiaveIndirizzo(impostazioni, errore.endpoint().isEmpty() ? impostazioni.client.tokenEndpoint
                                                                : errore.endpoint());
  // The service account's texts must be tried before the switch: InvalidGrant, for one, has a case
  // in both places, and the general one would advise --autorizza, which this flow cannot use.
  if (servizio(impostazioni)) {
    if (const QString cosa = cosaFareServizio(kind, impostazioni); !cosa.isEmpty()) return cosa;
  }
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a kind added later. A case that breaks gets the generic line after the switch.
  switch (kind) {
    case Kind::NotHttps:
      return QStringLiteral("l'indirizzo dell'endpoint non è https o manca: correggere %1")
          .arg(chiave);
    case Kind::Unreachable:
      return QStringLiteral(
                 "l'endpoint non risponde: controllare %1 e che questo computer "
                 "raggiunga Internet (proxy, firewall)")
          .arg(chiave);
    // CertificatiPOP3 is named because leggiAutenticazionePosta gives the mail server's
    // certificate file to the OAuth2 client too, so an authority missing there can cause this
    // failure.
    case Kind::Insecure:
      return QStringLiteral(
                 "il certificato dell'endpoint è stato rifiutato: controllare l'indirizzo in "
                 "%1, la data del sistema e il file CertificatiPOP3")
          .arg(chiave);
    case Kind::Redirected:
      // The target is only quoted, never put in the settings: the user decides whether it is right
      // and writes it in the key. An answer without a target gets a neutral wording in its place.
      return QStringLiteral(
                 "l'endpoint ha risposto con un reindirizzamento a %1, che non si segue perché "
                 "la richiesta va solo all'indirizzo configurato: correggere %2 (con %1 se è "
                 "l'indirizzo giusto)")
          .arg(errore.location().isEmpty() ? QStringLiteral("un indirizzo non indicato")
                                           : errore.location(),
               chiave);
    case Kind::InvalidClient:
      return QStringLiteral(
                 "l'applicazione è stata rifiutata: il segreto in %1 è "
                 "errato o scaduto, crearne uno nuovo per l'applicazione e impostarlo")
          .arg(kSegretoAmbiente);
    // Kept apart from InvalidClient because the remedy is the opposite: there the secret must be
    // replaced, here it must be removed, and a new one would be refused in the same way.
    case Kind::PublicClientSecret:
      return QStringLiteral(
                 "l'applicazione è un client pubblico e non accetta un segreto: togliere %1 dal "
                 "file d'ambiente del servizio (non serve crearne uno nuovo)")
          .arg(kSegretoAmbiente);
    case Kind::Unauthorized:
      return QStringLiteral(
          "l'applicazione non è autorizzata o manca il consenso: un amministratore deve "
          "concedere il consenso alle autorizzazioni della posta (Microsoft: POP.AccessAsApp o "
          "IMAP.AccessAsApp per l'accesso senza utente)");
    // Two keys are named since either can be the wrong one: the client ID itself, or the tenant,
    // which is part of the endpoint's address.
    case Kind::ApplicationNotFound:
      return QStringLiteral(
                 "l'applicazione non esiste nel tenant: controllare %1 e il tenant "
                 "nell'indirizzo di %2")
          .arg(kChiaveClientId, chiave);
    // The one case that uses fileToken. The file has to be removed before a token from the
    // environment is tried, which is why the second remedy has two steps.
    case Kind::InvalidGrant:
      return QStringLiteral(
                 "il refresh token è stato revocato o è scaduto: eseguire di nuovo Velarin "
                 "--autorizza (oppure togliere il file %1 e dare un nuovo refresh token in "
                 "VELARIN_OAUTH2_REFRESH_TOKEN)")
          .arg(fileToken);
    case Kind::ClockSkew:
      return QStringLiteral(
          "l'endpoint ha rifiutato gli orari della richiesta: l'orologio di questo computer non "
          "è esatto, sincronizzarlo (NTP, timedatectl) e riprovare");
    case Kind::UnknownUser:
      return QStringLiteral(
          "l'utente della casella non è noto all'endpoint: controllare NOMEACCOUNT della "
          "tabella VELARIN");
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
    // The same kind has two causes. During --autorizza the endpoint answered without a refresh
    // token, so the scope is to be corrected; in a normal run there is none to start from, so one
    // must be obtained or supplied.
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
          .arg(chiave);
    // These kinds have no remedy of their own, so they share the closing lines, which list the
    // keys worth checking.
    case Kind::AuthorizationPending:
    case Kind::SlowDown:
    case Kind::Refused:
    case Kind::BadAnswer:
      break;
  }
  // A service account takes its client from the key file, so OAuth2ClientId and OAuth2Flusso would
  // mislead here; the key file's own parameter is named in their place.
  if (servizio(impostazioni))
    return QStringLiteral("l'endpoint dei token ha rifiutato la richiesta: controllare %1, %2 e %3")
        .arg(chiave, kChiaveFileChiave, kChiaveScope);
  return QStringLiteral(
             "l'endpoint dei token ha rifiutato la richiesta: controllare %1, %2, %3 "
             "e %4")
      .arg(chiave, kChiaveClientId, kChiaveScope, kChiaveFlusso);
}

// The service account's key file, read as the program reads its own files; a stop line when it
// cannot be used.
bool leggiFileChiave(ImpostazioniOAuth2& impostazioni, QString* errore) {
  // The native form is for the messages only; the file is read through the path kept in the
  // settings.
  const QString file = QDir::toNativeSeparators(impostazioni.fileChiave);
  const QString inizio = QStringLiteral(
                             "Il file della chiave del service account %1 (%2 in %3) "
                             "non si può usare: ")
                             .arg(file, kChiaveFileChiave, kFileParametri);
  // The two handlers differ in the remedy. EUnusableFile concerns the file's owner or access, so
  // it gets the chown and chmod commands; other failures, such as contents that cannot be used,
  // bring just their message. When read throws, nothing is assigned and serviceAccount keeps its
  // earlier value.
  try {
    impostazioni.client.serviceAccount = std::make_shared<const TServiceAccountKey>(
        TServiceAccountKey::read(impostazioni.fileChiave));
  } catch (const EUnusableFile& inutilizzabile) {
    *errore = inizio + inutilizzabile.reason() +
              QStringLiteral(
                  ". Deve essere un file dell'utente %1 che nessun altro può leggere: "
                  "chown %1 %2 && chmod 600 %2")
                  .arg(currentAccount(), file);
    return false;
  } catch (const Exception& failure) {
    *errore = inizio + failure.message();
    return false;
  }
  return true;
}

// The keys of OAuth2Flusso=account_di_servizio: the key file gives the client and the token
// endpoint (OAuth2Endpoint, when set, replaces its token_uri); no secret is sent.
bool leggiAccountDiServizio(const std::function<QString(const QString&)>& valore,
                            const QString& cartellaProgramma, ImpostazioniOAuth2& impostazioni,
                            QString* errore) {
  // A path made only of blanks counts as missing. It must be refused here, because joined to the
  // program's folder it would name the folder itself.
  const QString chiave = valore(kChiaveFileChiave).trimmed();
  if (chiave.isEmpty()) {
    *errore = nonValido(kChiaveFileChiave, chiave,
                        QStringLiteral("serve il file JSON della chiave del service account"));
    return false;
  }
  // filePath leaves an absolute path as it is and puts a relative one under the program's folder,
  // so chiave.json does not depend on the working folder. It is stored before the read because
  // leggiFileChiave takes the path from the settings.
  impostazioni.fileChiave = QDir(cartellaProgramma).filePath(chiave);
  // The lines below dereference serviceAccount, which is set only when this succeeds.
  if (!leggiFileChiave(impostazioni, errore)) return false;
  TOAuth2Settings& client = impostazioni.client;
  // Replaces whatever OAuth2ClientId gave: in this flow the account's e-mail address is the client
  // that the messages name.
  client.clientId = client.serviceAccount->clientEmail;
  // Must be worked out before the next line fills the endpoint, otherwise it would be false every
  // time and chiaveIndirizzo would blame OAuth2Endpoint for an address that came from the key
  // file.
  impostazioni.endpointDallaChiave = client.tokenEndpoint.isEmpty();
  if (impostazioni.endpointDallaChiave) client.tokenEndpoint = client.serviceAccount->tokenUri;
  if (client.scope.isEmpty()) client.scope = kScopeGoogle;
  // The caller has already filled deviceEndpoint, from its key or by derivation. Emptied, it can
  // no longer match in chiaveIndirizzo, and an address is traced to the token endpoint's source.
  client.clientSecret.clear();
  client.deviceEndpoint.clear();
  return true;
}

}  // namespace

// Defined outside the unnamed namespace because the header declares it extern; inside, it would be
// a different constant, private to these functions.
const QString kChiaveScadenzaSegreto = QStringLiteral("OAuth2ScadenzaSegreto");

// *data is emptied first, so neither a blank text nor a refused one leaves an earlier date behind.
// Blank gives true with no date, and the caller must look at both results to tell it from a date
// that was read.
bool leggiScadenzaSegreto(const QString& testo, std::optional<QDate>* data) {
  data->reset();
  const QString valore = testo.trimmed();
  if (valore.isEmpty()) return true;
  // The pattern fixes the exact shape, four, two and two digits; being static, it is compiled
  // once.
  static const QRegularExpression forma(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
  const QDate letta = QDate::fromString(valore, QStringLiteral("yyyy-MM-dd"));
  // Both tests are needed: the pattern refuses a month written with one digit, while isValid
  // refuses 30 February, which has the right shape.
  if (!forma.match(valore).hasMatch() || !letta.isValid()) return false;
  *data = letta;
  return true;
}

// Anything that is not recognised as the device endpoint, an empty or unknown address included, is
// attributed to the source of the token endpoint.
QString chiaveIndirizzo(const ImpostazioniOAuth2& impostazioni, const QString& indirizzo) {
  const TOAuth2Settings& client = impostazioni.client;
  // When both endpoints have the same address the token endpoint's key wins. A derived device
  // address names both keys, since the user may either set the missing one or correct the one it
  // was derived from.
  if (!indirizzo.isEmpty() && indirizzo == client.deviceEndpoint &&
      indirizzo != client.tokenEndpoint)
    return impostazioni.dispositivoRicavato
               ? QStringLiteral("%1 (non impostato: l'indirizzo è ricavato da %2)")
                     .arg(kChiaveEndpointDispositivo, kChiaveEndpoint)
               : kChiaveEndpointDispositivo;
  // This flag is set only for a service account whose OAuth2Endpoint is empty. The text still
  // mentions that key, because setting it overrides the file.
  if (impostazioni.endpointDallaChiave)
    return QStringLiteral("token_uri del file %1 (%2; %3 lo sostituisce)")
        .arg(QDir::toNativeSeparators(impostazioni.fileChiave), kChiaveFileChiave, kChiaveEndpoint);
  return kChiaveEndpoint;
}

// The settings are built in a local object and moved to *oauth2 at the two successful ends, so
// after a failure the caller finds it empty and never half filled. *errore is written only on
// failure.
bool leggiAutenticazionePosta(const std::function<QString(const QString&)>& valore,
                              const QString& certificati, const QString& cartellaProgramma,
                              std::optional<ImpostazioniOAuth2>* oauth2, QString* errore) {
  oauth2->reset();
  const QString autenticazione = valore(kChiaveAutenticazione).trimmed();
  // The comparison uses the lower-case copy; the text as typed is kept for the error line.
  const QString modo = autenticazione.toLower();
  // True with *oauth2 empty is how the password is reported. The other OAuth2 keys are not looked
  // at, so a wrong value left in them does not stop a run that uses the password.
  if (modo.isEmpty() || modo == QLatin1String("password")) return true;
  if (modo != QLatin1String("oauth2")) {
    *errore = nonValido(kChiaveAutenticazione, autenticazione,
                        QStringLiteral("valori ammessi: password, oauth2"));
    return false;
  }
  ImpostazioniOAuth2 impostazioni;
  TOAuth2Settings& client = impostazioni.client;
  const QString flusso = valore(kChiaveFlusso).trimmed();
  // A missing OAuth2Flusso means client_credentials, which then makes the secret compulsory
  // further down.
  if (flusso.isEmpty() ||
      flusso.compare(QLatin1String("client_credentials"), Qt::CaseInsensitive) == 0) {
    impostazioni.flusso = TOAuth2Grant::ClientCredentials;
  } else if (flusso.compare(QLatin1String("refresh_token"), Qt::CaseInsensitive) == 0) {
    impostazioni.flusso = TOAuth2Grant::RefreshToken;
  } else if (flusso.compare(QLatin1String("account_di_servizio"), Qt::CaseInsensitive) == 0) {
    impostazioni.flusso = TOAuth2Grant::ServiceAccount;
  } else {
    *errore = nonValido(kChiaveFlusso, flusso,
                        QStringLiteral("valori ammessi: client_credentials, refresh_token, "
                                       "account_di_servizio"));
    return false;
  }
  // Kept untrimmed because leggiScadenzaSegreto trims by itself; the error line trims it again for
  // display.
  const QString scadenza = valore(kChiaveScadenzaSegreto);
  if (!leggiScadenzaSegreto(scadenza, &impostazioni.scadenzaSegreto)) {
    *errore = nonValido(kChiaveScadenzaSegreto, scadenza.trimmed(),
                        QStringLiteral("serve la data di scadenza del segreto nella forma "
                                       "AAAA-MM-GG, come la mostra il portale"));
    return false;
  }
  // With a service account the endpoint may come from its key file.
  client.tokenEndpoint = valore(kChiaveEndpoint).trimmed();
  const bool conChiave = impostazioni.flusso == TOAuth2Grant::ServiceAccount;
  // An empty endpoint is accepted only for a service account, which can take it from its key. An
  // address that is given must be https in each flow, the service account's included.
  if (!(conChiave && client.tokenEndpoint.isEmpty()) && !https(client.tokenEndpoint)) {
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
  // Recorded now because afterwards deviceEndpoint looks the same whether typed or derived. The
  // derivation can come out empty; that is no error here, and motivoAutorizzazioneImpossibile
  // reports it when --autorizza is asked for.
  impostazioni.dispositivoRicavato = dispositivo.isEmpty();
  client.deviceEndpoint =
      dispositivo.isEmpty() ? deviceEndpointFor(client.tokenEndpoint) : dispositivo;
  client.clientId = valore(kChiaveClientId).trimmed();
  // A scope can be a list separated by spaces: simplified also reduces inner runs of blanks to
  // one, where trimmed would clean only the ends.
  client.scope = valore(kChiaveScope).simplified();
  client.https.trustedCertificatesFile = certificati;
  // Leaves before the checks on client ID and secret, which would refuse a service account for
  // keys it does not need. The endpoints and scope must already be set, since
  // leggiAccountDiServizio completes or clears them.
  if (conChiave) {
    if (!leggiAccountDiServizio(valore, cartellaProgramma, impostazioni, errore)) return false;
    *oauth2 = std::move(impostazioni);
    return true;
  }
  if (client.clientId.isEmpty()) {
    *errore = nonValido(kChiaveClientId, client.clientId,
                        QStringLiteral("serve l'identificativo dell'applicazione"));
    return false;
  }
  // Read for refresh_token too, where an empty secret is allowed because a public client has none.
  // It is taken exactly as it stands, without trimming, unlike the refresh token below.
  client.clientSecret = qEnvironmentVariable("VELARIN_OAUTH2_CLIENT_SECRET");
  // Without a user or a refresh token the secret is the only credential of this flow, so its
  // absence stops the start-up instead of surfacing as a refusal by the endpoint.
  if (impostazioni.flusso == TOAuth2Grant::ClientCredentials && client.clientSecret.isEmpty()) {
    *errore = QStringLiteral(
        "Manca il segreto dell'applicazione per OAuth2Flusso=client_credentials: impostare "
        "VELARIN_OAUTH2_CLIENT_SECRET nel file d'ambiente del servizio");
    return false;
  }
  impostazioni.refreshTokenAmbiente =
      qEnvironmentVariable("VELARIN_OAUTH2_REFRESH_TOKEN").trimmed();
  *oauth2 = std::move(impostazioni);
  return true;
}

// The remedy comes first and the failure's own message follows in brackets. Both go in with one
// arg call, so percent signs in the message stay untouched.
QString rigaErroreOAuth2(const EOAuth2Error& errore, bool autorizzazione, const QString& fileToken,
                         const ImpostazioniOAuth2& impostazioni) {
  return QStringLiteral("Accesso OAuth2 alla posta non riuscito: %1 [%2]")
      .arg(cosaFare(errore, autorizzazione, fileToken, impostazioni), errore.message());
}

QString avvisoScadenzaSegreto(const ImpostazioniOAuth2& impostazioni, const QDate& oggi) {
  // Without OAuth2ScadenzaSegreto the expiry is unknown, and silence here does not mean that the
  // secret is still good.
  if (!impostazioni.scadenzaSegreto) return {};
  const QDate scadenza = *impostazioni.scadenzaSegreto;
  // Whole calendar days, negative once the date has passed: 30 gives "tra 30 giorni", 1 "domani",
  // 0 "oggi" and -1 the line for an expired secret.
  const qint64 giorni = oggi.daysTo(scadenza);
  if (giorni > kGiorniAvvisoScadenza) return {};
  const QString data = scadenza.toString(Qt::ISODate);
  const QString cosa =
      servizio(impostazioni)
          ? QStringLiteral("la chiave del service account (%1)").arg(kChiaveFileChiave)
          : QStringLiteral("il segreto dell'applicazione (%1)").arg(kSegretoAmbiente);
  const QString rimedio =
      servizio(impostazioni)
          ? QStringLiteral(
                "crearne una nuova nella Google Cloud console, sostituire il file e "
                "aggiornare %1")
                .arg(kChiaveScadenzaSegreto)
          : QStringLiteral(
                "crearne uno nuovo per l'applicazione (Microsoft Entra: Certificati e "
                "segreti), impostarlo in %1 e aggiornare %2")
                .arg(kSegretoAmbiente, kChiaveScadenzaSegreto);
  // The expiry day itself is not yet counted as expired; it falls through to the wording with
  // "oggi".
  if (giorni < 0)
    return QStringLiteral(
               "Attenzione: %1 è scaduto il %2 (%3 in %4), l'accesso alla posta non "
               "riuscirà: %5")
        .arg(cosa, data, kChiaveScadenzaSegreto, kFileParametri, rimedio);
  const QString quando = giorni == 0   ? QStringLiteral("oggi")
                         : giorni == 1 ? QStringLiteral("domani")
                                       : QStringLiteral("tra %1 giorni").arg(giorni);
  return QStringLiteral("Attenzione: %1 scade il %2, %3 (%4 in %5): prima di allora %6")
      .arg(cosa, data, quando, kChiaveScadenzaSegreto, kFileParametri, rimedio);
}

QString avvisoRefreshTokenInattivo(const QDateTime& ultimoUso, const QDateTime& adesso,
                                   const QString& utente, const QString& fileToken) {
  // An invalid time means that the last use is unknown, so there is nothing to count from.
  if (!ultimoUso.isValid()) return {};
  // daysTo counts changes of date, not spans of 24 hours: from five minutes before midnight to
  // five minutes after is already 1. A last use in the future gives a negative number and no
  // warning.
  const qint64 giorni = ultimoUso.daysTo(adesso);
  if (giorni < kGiorniAvvisoInattivita) return {};
  // Both dates are shown in UTC, so the line does not vary with the machine's time zone. For a
  // token unused for 60 days this end lies 30 days ahead.
  const QString fine = ultimoUso.addDays(kGiorniInattivita).toUTC().date().toString(Qt::ISODate);
  const QString dal = ultimoUso.toUTC().date().toString(Qt::ISODate);
  // From 60 to 89 days the warning gives the date by which to act; from 90 on that date has
  // passed, so the text says the token has probably expired and leaves the date out.
  if (giorni >= kGiorniInattivita)
    return QStringLiteral(
               "Attenzione: il refresh token della casella %1 (%2) non è usato dal %3, da %4 "
               "giorni, ed è probabilmente scaduto (Microsoft lo annulla dopo %5 giorni senza "
               "uso): se l'accesso non riesce, eseguire Velarin --autorizza")
        .arg(utente, fileToken, dal)
        .arg(giorni)
        .arg(kGiorniInattivita);
  return QStringLiteral(
             "Attenzione: il refresh token della casella %1 (%2) non è usato dal %3, da %4 "
             "giorni: Microsoft lo annulla dopo %5 giorni senza uso, il %6. Risolvere prima "
             "il problema dell'accesso (un'esecuzione riuscita lo rinnova), altrimenti servirà "
             "Velarin --autorizza")
      .arg(utente, fileToken, dal)
      .arg(giorni)
      .arg(kGiorniInattivita)
      .arg(fine);
}

// Gives only the end of a sentence, in lower case, because connettiPosta puts the opening words
// before it.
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
    // The endpoint did issue this token, so the advice is about rights on the mailbox, the scope
    // and the account, and not about the secret.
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
  // Seconds are cut down to whole minutes so as not to promise more time than there is: 899
  // seconds give 14. The lower bound turns 30 seconds, or a time already past, into 1 instead of 0
  // or a negative number.
  const qint64 minuti = std::max<qint64>(1, adesso.secsTo(autorizzazione.expiresAt) / 60);
  return QStringLiteral(
             "Per autorizzare l'accesso alla casella %1: aprire %2 su un qualsiasi dispositivo, "
             "inserire il codice %3 e accedere con l'account della casella entro %4 minuti")
      .arg(utente, autorizzazione.verificationUri, autorizzazione.userCode)
      .arg(minuti);
}

// The tests go from the general to the particular, and the first must stay first: those after it
// dereference oauth2, which is empty when the password is used.
QString motivoAutorizzazioneImpossibile(const std::optional<ImpostazioniOAuth2>& oauth2) {
  if (!oauth2)
    return QStringLiteral(
               "Velarin --autorizza serve solo con %1=oauth2 in %2: con la password "
               "non c'è nulla da autorizzare")
        .arg(kChiaveAutenticazione, kFileParametri);
  // With RefreshToken excluded, two flows remain, so the choice below needs to tell only the
  // service account from client_credentials.
  if (oauth2->flusso != TOAuth2Grant::RefreshToken)
    return QStringLiteral(
               "Velarin --autorizza serve solo con %1=refresh_token: con %2 "
               "l'applicazione accede senza l'autorizzazione di una persona")
        .arg(kChiaveFlusso, oauth2->flusso == TOAuth2Grant::ServiceAccount
                                ? QStringLiteral("account_di_servizio")
                                : QStringLiteral("client_credentials"));
  // Empty here means that OAuth2EndpointDispositivo was not set and nothing could be derived from
  // OAuth2Endpoint, hence both keys in the line.
  if (oauth2->client.deviceEndpoint.isEmpty())
    return QStringLiteral(
               "Per Velarin --autorizza manca %1 in %2: l'indirizzo "
               "dell'autorizzazione dei dispositivi non si ricava da %3")
        .arg(kChiaveEndpointDispositivo, kFileParametri, kChiaveEndpoint);
  return {};
}
