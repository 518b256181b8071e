// The sign-in keys of the parameter file, checked before anything is opened, and the line each
// failure of the sign-in gives.
#include <gtest/gtest.h>

#include <QHash>

#include "app/AutenticazionePosta.h"
#include "tests/support/EnvironmentScope.h"

namespace {

using Kind = EOAuth2Error::Kind;

const QHash<QString, QString> kMicrosoft = {
    {"AutenticazionePosta", "oauth2"},
    {"OAuth2Endpoint", "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token"},
    {"OAuth2ClientId", "00000000-1111-2222-3333-444444444444"},
    {"OAuth2Scope", "https://outlook.office365.com/.default"},
    {"OAuth2Flusso", "client_credentials"}};

struct KeysCase {
  const char* name;
  QHash<QString, QString> changes;  // over kMicrosoft; an empty value removes the key
  QByteArray secret;                // VELARIN_OAUTH2_CLIENT_SECRET
  const char* line;                 // nullptr: accepted
};

class OAuth2Keys : public ::testing::TestWithParam<KeysCase> {};

TEST_P(OAuth2Keys, AreCheckedBeforeAnythingIsOpened) {
  const KeysCase& c = GetParam();
  QHash<QString, QString> keys = kMicrosoft;
  for (auto it = c.changes.begin(); it != c.changes.end(); ++it) keys[it.key()] = it.value();
  EnvironmentScope environment;
  environment.set("VELARIN_OAUTH2_CLIENT_SECRET", c.secret);
  environment.unset("VELARIN_OAUTH2_REFRESH_TOKEN");
  std::optional<ImpostazioniOAuth2> oauth2;
  QString line;
  const bool ok = leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); },
                                           "/etc/velarin/ca.pem", &oauth2, &line);
  if (c.line == nullptr) {
    EXPECT_TRUE(ok) << line.toStdString();
    EXPECT_TRUE(line.isEmpty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(line, QString::fromUtf8(c.line));
    EXPECT_FALSE(oauth2.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OAuth2Keys,
    ::testing::Values(
        KeysCase{"Microsoft", {}, "s3cr3t", nullptr},
        KeysCase{"PasswordAsBefore", {{"AutenticazionePosta", "Password"}}, "", nullptr},
        KeysCase{"NothingSaid", {{"AutenticazionePosta", ""}}, "", nullptr},
        KeysCase{"GoogleWithoutSecret",
                 {{"OAuth2Endpoint", "https://oauth2.googleapis.com/token"},
                  {"OAuth2Flusso", "refresh_token"}},
                 "",
                 nullptr},
        KeysCase{"UnknownMethod",
                 {{"AutenticazionePosta", "kerberos"}},
                 "s",
                 "Valore non valido per AutenticazionePosta in ParametriVelarin.ini: \"kerberos\" "
                 "(valori ammessi: password, oauth2)"},
        KeysCase{"PlainHttpEndpoint",
                 {{"OAuth2Endpoint", "http://login.example/token"}},
                 "s",
                 "Valore non valido per OAuth2Endpoint in ParametriVelarin.ini: "
                 "\"http://login.example/token\" (serve l'indirizzo https dell'endpoint dei "
                 "token)"},
        KeysCase{"NoEndpoint",
                 {{"OAuth2Endpoint", ""}},
                 "s",
                 "Valore non valido per OAuth2Endpoint in ParametriVelarin.ini: \"\" (serve "
                 "l'indirizzo https dell'endpoint dei token)"},
        KeysCase{"PlainHttpDeviceEndpoint",
                 {{"OAuth2EndpointDispositivo", "http://x/devicecode"}},
                 "s",
                 "Valore non valido per OAuth2EndpointDispositivo in ParametriVelarin.ini: "
                 "\"http://x/devicecode\" (serve l'indirizzo https dell'autorizzazione dei "
                 "dispositivi, o nulla)"},
        KeysCase{"NoClientId",
                 {{"OAuth2ClientId", " "}},
                 "s",
                 "Valore non valido per OAuth2ClientId in ParametriVelarin.ini: \"\" (serve "
                 "l'identificativo dell'applicazione)"},
        KeysCase{"UnknownFlow",
                 {{"OAuth2Flusso", "password"}},
                 "s",
                 "Valore non valido per OAuth2Flusso in ParametriVelarin.ini: \"password\" "
                 "(valori ammessi: client_credentials, refresh_token)"},
        KeysCase{"AppOnlyWithoutSecret",
                 {},
                 "",
                 "Manca il segreto dell'applicazione per OAuth2Flusso=client_credentials: "
                 "impostare VELARIN_OAUTH2_CLIENT_SECRET nel file d'ambiente del servizio"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OAuth2Keys, GiveTheClientItsSettings) {
  EnvironmentScope environment;
  environment.set("VELARIN_OAUTH2_CLIENT_SECRET", "s3cr3t");
  environment.set("VELARIN_OAUTH2_REFRESH_TOKEN", " rt-first\n");
  QHash<QString, QString> keys = kMicrosoft;
  keys["OAuth2Flusso"] = "Refresh_Token";
  keys["OAuth2Scope"] = "  https://outlook.office365.com/POP.AccessAsUser.All \t offline_access ";
  std::optional<ImpostazioniOAuth2> oauth2;
  QString line;
  ASSERT_TRUE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); },
                                       "/etc/velarin/ca.pem", &oauth2, &line));
  ASSERT_TRUE(oauth2.has_value());
  EXPECT_EQ(oauth2->flusso, TOAuth2Grant::RefreshToken);
  EXPECT_EQ(oauth2->client.clientId, keys["OAuth2ClientId"]);
  EXPECT_EQ(oauth2->client.clientSecret, "s3cr3t");
  EXPECT_EQ(oauth2->client.scope,
            "https://outlook.office365.com/POP.AccessAsUser.All offline_access");
  EXPECT_EQ(oauth2->client.deviceEndpoint,
            "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/devicecode");
  EXPECT_EQ(oauth2->client.https.trustedCertificatesFile, "/etc/velarin/ca.pem");
  EXPECT_EQ(oauth2->refreshTokenAmbiente, "rt-first");

  keys["OAuth2EndpointDispositivo"] = "https://devices.example/code";
  ASSERT_TRUE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); }, {},
                                       &oauth2, &line));
  EXPECT_EQ(oauth2->client.deviceEndpoint, "https://devices.example/code");
}

TEST(OAuth2Lines, EachFailureSaysWhatToDo) {
  const struct {
    Kind kind;
    bool authorizing;
    const char* action;
  } cases[] = {
      {Kind::NotHttps, false, "correggere OAuth2Endpoint"},
      {Kind::Unreachable, false, "non risponde: controllare OAuth2Endpoint"},
      {Kind::Insecure, false, "certificato dell'endpoint dei token è stato rifiutato"},
      {Kind::InvalidClient, false, "VELARIN_OAUTH2_CLIENT_SECRET è errato o scaduto"},
      {Kind::Unauthorized, false, "concedere il consenso"},
      {Kind::ApplicationNotFound, false, "non esiste nel tenant: controllare OAuth2ClientId"},
      {Kind::InvalidGrant, false,
       "revocato o è scaduto: eseguire di nuovo Velarin --autorizza (oppure togliere il file "
       "/stato/oauth2-x.json"},
      {Kind::InvalidScope, false, "controllare OAuth2Scope"},
      {Kind::AccessDenied, true, "negato: eseguire di nuovo Velarin --autorizza"},
      {Kind::ExpiredCode, true, "scaduto prima dell'accesso"},
      {Kind::NoRefreshToken, false, "eseguire Velarin --autorizza oppure darne uno"},
      {Kind::NoRefreshToken, true, "aggiungere offline_access a OAuth2Scope"},
      {Kind::Refused, false,
       "ha rifiutato la richiesta: controllare OAuth2Endpoint, "
       "OAuth2ClientId, OAuth2Scope e OAuth2Flusso"},
      {Kind::BadAnswer, false, "ha rifiutato la richiesta"},
      {Kind::UnusableToken, false,
       "non si può inviare al server di posta, e non è stato conservato: la prossima esecuzione "
       "ne chiede uno nuovo"},
  };
  for (const auto& c : cases) {
    const QString line = rigaErroreOAuth2(EOAuth2Error(c.kind, "The endpoint said why"),
                                          c.authorizing, "/stato/oauth2-x.json");
    EXPECT_TRUE(line.startsWith("Accesso OAuth2 alla posta non riuscito: ")) << line.toStdString();
    EXPECT_TRUE(line.contains(QString::fromUtf8(c.action))) << line.toStdString();
    EXPECT_TRUE(line.endsWith("[The endpoint said why]")) << line.toStdString();
    EXPECT_FALSE(line.contains('\n'));
  }
}

}  // namespace
