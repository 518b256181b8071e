#pragma once
// How the run signs in to the mailbox: with the password of the settings row, as always, or with
// an OAuth 2.0 access token (AutenticazionePosta=oauth2), which hosted mailboxes (Microsoft 365,
// Google) require. The keys of section CONFIG are read and checked here, before anything is
// opened; the client secret comes only from the environment (VELARIN_OAUTH2_CLIENT_SECRET, which
// the service reads from its root-only environment file), and so may the first refresh token
// (VELARIN_OAUTH2_REFRESH_TOKEN). The lines a user reads for each failure of the sign-in are
// written here too: each says what to do.
#include <QString>
#include <functional>
#include <optional>

#include "mail/MailboxError.h"
#include "mail/auth/OAuth2SignIn.h"

struct ImpostazioniOAuth2 {
  TOAuth2Settings client;
  TOAuth2Grant flusso = TOAuth2Grant::ClientCredentials;
  QString refreshTokenAmbiente;  // VELARIN_OAUTH2_REFRESH_TOKEN
};

// Reads AutenticazionePosta and, with oauth2, the OAuth2 keys; valore gives a key's value (empty
// when missing). certificati: the PEM file of CertificatiPOP3, trusted for the endpoint too. A
// value that cannot be meant gives false and the Italian line in *errore; with the password
// *oauth2 is left empty.
bool leggiAutenticazionePosta(const std::function<QString(const QString&)>& valore,
                              const QString& certificati, std::optional<ImpostazioniOAuth2>* oauth2,
                              QString* errore);

// The line for a failure of the sign-in at the token endpoint. autorizzazione: during
// --autorizza (the device flow) rather than a run. fileToken: the token file, named when its
// refresh token no longer works.
QString rigaErroreOAuth2(const EOAuth2Error& errore, bool autorizzazione, const QString& fileToken);

// What follows "Attenzione: Errore durante la connessione al server di posta " when the mail
// server would not take the token of utente.
QString motivoTokenRifiutato(const EMailboxTokenError& errore, const QString& utente);

// The lines of --autorizza: what to open and type, and the outcome.
QString rigaCodiceAutorizzazione(const TDeviceAuthorization& autorizzazione, const QString& utente,
                                 const QDateTime& adesso);
// Why --autorizza cannot run with these settings; empty when it can.
QString motivoAutorizzazioneImpossibile(const std::optional<ImpostazioniOAuth2>& oauth2);
