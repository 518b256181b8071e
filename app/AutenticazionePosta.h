#pragma once
// How the run signs in to the mailbox: with the password of the settings row, as always, or with
// an OAuth 2.0 access token (AutenticazionePosta=oauth2), which hosted mailboxes (Microsoft 365,
// Google) require. The keys of section CONFIG are read and checked here, before anything is
// opened; the client secret comes only from the environment (VELARIN_OAUTH2_CLIENT_SECRET, which
// the service reads from its root-only environment file), and so may the first refresh token
// (VELARIN_OAUTH2_REFRESH_TOKEN). A service account (OAuth2Flusso=account_di_servizio, Google
// Workspace) signs in with its JSON key file (OAuth2FileChiave), which only the running account
// may read. The lines a user reads for each failure of the sign-in are written here too: each
// says what to do, and names the key that holds the address it reports; so are the warnings
// before a secret or a refresh token lapses.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "mail/MailboxError.h"
#include "mail/auth/OAuth2SignIn.h"

extern const QString kChiaveScadenzaSegreto;  // "OAuth2ScadenzaSegreto"

struct ImpostazioniOAuth2 {
  TOAuth2Settings client;
  TOAuth2Grant flusso = TOAuth2Grant::ClientCredentials;
  QString refreshTokenAmbiente;      // VELARIN_OAUTH2_REFRESH_TOKEN
  QString fileChiave;                // account_di_servizio: the key file (OAuth2FileChiave), a path
  bool endpointDallaChiave = false;  // the token endpoint is the key file's token_uri
  bool dispositivoRicavato = false;  // the device endpoint was derived from OAuth2Endpoint
  std::optional<QDate> scadenzaSegreto;  // OAuth2ScadenzaSegreto
};

// Reads AutenticazionePosta and, with oauth2, the OAuth2 keys; valore gives a key's value (empty
// when missing). certificati: the PEM file of CertificatiPOP3, trusted for the endpoint too.
// cartellaProgramma: where a relative OAuth2FileChiave lies. A value that cannot be meant (a
// key file that cannot be used among them) gives false and the Italian line in *errore; with
// the password *oauth2 is left empty.
bool leggiAutenticazionePosta(const std::function<QString(const QString&)>& valore,
                              const QString& certificati, const QString& cartellaProgramma,
                              std::optional<ImpostazioniOAuth2>* oauth2, QString* errore);

// OAuth2ScadenzaSegreto as the date AAAA-MM-GG (Entra's way of showing it); an empty text is
// none. False for any other text.
bool leggiScadenzaSegreto(const QString& testo, std::optional<QDate>* data);

// The key of the parameter file that holds address (the token or the device endpoint), as a
// line names it.
QString chiaveIndirizzo(const ImpostazioniOAuth2& impostazioni, const QString& indirizzo);

// The line for a failure of the sign-in at the token endpoint. autorizzazione: during
// --autorizza (the device flow) rather than a run. fileToken: the token file, named when its
// refresh token no longer works.
QString rigaErroreOAuth2(const EOAuth2Error& errore, bool autorizzazione, const QString& fileToken,
                         const ImpostazioniOAuth2& impostazioni);

// The warning of a run on day oggi when the secret (or the service account's key) expires
// within 30 days or has expired; empty otherwise.
QString avvisoScadenzaSegreto(const ImpostazioniOAuth2& impostazioni, const QDate& oggi);

// The providers end a refresh token unused for kGiorniInattivita days (Microsoft; Google after
// six months); the warning comes from kGiorniAvvisoInattivita days on.
constexpr qint64 kGiorniInattivita = 90;
constexpr qint64 kGiorniAvvisoInattivita = 60;
// The warning for the refresh token of utente last used at ultimoUso (invalid: unknown), at
// adesso; empty while it is recent or unknown.
QString avvisoRefreshTokenInattivo(const QDateTime& ultimoUso, const QDateTime& adesso,
                                   const QString& utente, const QString& fileToken);

// What follows "Attenzione: Errore durante la connessione al server di posta " when the mail
// server would not take the token of utente.
QString motivoTokenRifiutato(const EMailboxTokenError& errore, const QString& utente);

// The lines of --autorizza: what to open and type, and the outcome.
QString rigaCodiceAutorizzazione(const TDeviceAuthorization& autorizzazione, const QString& utente,
                                 const QDateTime& adesso);
// Why --autorizza cannot run with these settings; empty when it can.
QString motivoAutorizzazioneImpossibile(const std::optional<ImpostazioniOAuth2>& oauth2);
