// The sign-in keys of the parameter file, checked before anything is opened, and the line each
// failure of the sign-in gives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "app/AutenticazionePosta.h"
#include "platform/FolderAccess.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/TestCertificates.h"

namespace {

using Kind = EOAuth2Error::Kind;

// The client_email of the key file. The tests expect it as client.clientId for a service account,
// even where OAuth2ClientId says something else.
const QString kGoogleAccount = QStringLiteral("velarin-import@progetto.iam.gserviceaccount.com");

// The program's folder of these tests: a service account's key file of mode 600 (chiave.json)
// and the same file readable by every account (aperta.json).
QString programFolder() {
  // Static, so the folder and its files are made at the first call and shared by all tests of the
  // process. The path stays the same, which lets a test build an expected file name from another
  // call.
  static QTemporaryDir dir;
  // The lambda runs once and made keeps its result, so a failed setup fails every test that calls
  // this function, not just the first one.
  static const bool made = [] {
    QFile pem(TestCertificates::instance().serviceAccount().key);
    if (!pem.open(QIODevice::ReadOnly)) return false;
    const QByteArray key =
        QJsonDocument(QJsonObject{{"type", "service_account"},
                                  {"private_key_id", "k1"},
                                  {"private_key", QString::fromLatin1(pem.readAll())},
                                  {"client_email", kGoogleAccount},
                                  {"client_id", "104711"},
                                  {"token_uri", "https://oauth2.googleapis.com/token"}})
            .toJson();
    // Both files hold the same bytes, so only the mode can explain why one is accepted and the
    // other refused.
    for (const auto& [name, mode] : {std::pair{"chiave.json", 0600}, {"aperta.json", 0644}}) {
      QFile file(dir.filePath(QString::fromLatin1(name)));
      if (!file.open(QIODevice::WriteOnly) || file.write(key) != key.size()) return false;
      file.close();
      // An explicit chmod gives the exact mode whatever the umask is; the refusal test expects
      // "mode 0644" word for word.
      if (::chmod(QFile::encodeName(file.fileName()).constData(), mode) != 0) return false;
    }
    return true;
  }();
  // Not ASSERT_TRUE: that returns without a value, which does not compile in a function returning
  // QString.
  EXPECT_TRUE(made);
  return dir.path();
}

// Laid over kMicrosoft, not used alone: AutenticazionePosta=oauth2 comes from there. The empty
// values clear the Microsoft endpoint, client and scope, so that these have to come from the key
// file or from a default.
const QHash<QString, QString> kGoogleWorkspace = {{"OAuth2Flusso", "account_di_servizio"},
                                                  {"OAuth2FileChiave", "chiave.json"},
                                                  {"OAuth2Endpoint", ""},
                                                  {"OAuth2ClientId", ""},
                                                  {"OAuth2Scope", ""}};

// The full set that the OAuth2Keys tests copy and change. As it stands it is accepted once the
// environment gives a client secret (row "Microsoft") and refused without one (row
// "AppOnlyWithoutSecret").
const QHash<QString, QString> kMicrosoft = {
    {"AutenticazionePosta", "oauth2"},
    {"OAuth2Endpoint", "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/token"},
    {"OAuth2ClientId", "00000000-1111-2222-3333-444444444444"},
    {"OAuth2Scope", "https://outlook.office365.com/.default"},
    {"OAuth2Flusso", "client_credentials"}};

// One row of the table: what differs from a valid configuration, and the outcome. The name becomes
// part of the test's name, so it must be unique in the table and hold only letters, digits and
// underscores.
struct KeysCase {
  const char* name;
  QHash<QString, QString> changes;  // over kMicrosoft; an empty value removes the key
  QByteArray secret;                // VELARIN_OAUTH2_CLIENT_SECRET
  const char* line;                 // nullptr: accepted
};

// The plain tests named OAuth2Keys further down do not use this fixture. The rows run under
// Table/OAuth2Keys, which matters when filtering tests by name.
class OAuth2Keys : public ::testing::TestWithParam<KeysCase> {};

// Lays the row's changes over a copy of kMicrosoft, sets the environment and compares the result
// with the row's line. Since refused rows compare the whole line, a change to the wording of a
// message has to be made in the table too.
TEST_P(OAuth2Keys, AreCheckedBeforeAnythingIsOpened) {
  const KeysCase& c = GetParam();
  QHash<QString, QString> keys = kMicrosoft;
  // An empty value is stored rather than erased. The lookup below gives an empty text for a
  // missing key as well, so both count as not given.
  for (auto it = c.changes.begin(); it != c.changes.end(); ++it) keys[it.key()] = it.value();
  EnvironmentScope environment;
  // An empty secret has to count as none: "AppOnlyWithoutSecret" expects the line about the
  // missing secret.
  environment.set("VELARIN_OAUTH2_CLIENT_SECRET", c.secret);
  // Keeps a token in the environment of whoever runs the tests from reaching the call.
  environment.unset("VELARIN_OAUTH2_REFRESH_TOKEN");
  std::optional<ImpostazioniOAuth2> oauth2;
  QString line;
  const bool ok = leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); },
                                           "/etc/velarin/ca.pem", programFolder(), &oauth2, &line);
  // Accepted rows do not look at oauth2: some of them choose the password or name no method at
  // all. What the settings hold is checked by the tests after the table.
  if (c.line == nullptr) {
    EXPECT_TRUE(ok) << line.toStdString();
    EXPECT_TRUE(line.isEmpty());
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(line, QString::fromUtf8(c.line));
    // A refusal must not hand back half-filled settings.
    EXPECT_FALSE(oauth2.has_value());
  }
}

// Each refused row carries a single fault, so the line it expects does not depend on the order of
// the checks. Some rows also pin how values are read: "Password" is accepted despite its capital,
// a client id of one blank is reported as "", and blanks around a date are dropped. "2027-02-30"
// has the right form but is no day of the calendar, so the form alone is not enough. The last
// argument takes the test's name from the row.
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
                 "(valori ammessi: client_credentials, refresh_token, account_di_servizio)"},
        KeysCase{"GoogleWorkspaceWithoutAPerson", kGoogleWorkspace, "", nullptr},
        KeysCase{"ServiceAccountWithoutKeyFile",
                 {{"OAuth2Flusso", "account_di_servizio"}},
                 "",
                 "Valore non valido per OAuth2FileChiave in ParametriVelarin.ini: \"\" (serve "
                 "il file JSON della chiave del service account)"},
        KeysCase{"ServiceAccountWithAPlainHttpEndpoint",
                 {{"OAuth2Flusso", "account_di_servizio"},
                  {"OAuth2FileChiave", "chiave.json"},
                  {"OAuth2Endpoint", "http://oauth2.example/token"}},
                 "",
                 "Valore non valido per OAuth2Endpoint in ParametriVelarin.ini: "
                 "\"http://oauth2.example/token\" (serve l'indirizzo https dell'endpoint dei "
                 "token)"},
        KeysCase{"ExpiryNotADate",
                 {{"OAuth2ScadenzaSegreto", "16/01/2027"}},
                 "s",
                 "Valore non valido per OAuth2ScadenzaSegreto in ParametriVelarin.ini: "
                 "\"16/01/2027\" (serve la data di scadenza del segreto nella forma AAAA-MM-GG, "
                 "come la mostra il portale)"},
        KeysCase{"ExpiryNoSuchDay",
                 {{"OAuth2ScadenzaSegreto", "2027-02-30"}},
                 "s",
                 "Valore non valido per OAuth2ScadenzaSegreto in ParametriVelarin.ini: "
                 "\"2027-02-30\" (serve la data di scadenza del segreto nella forma AAAA-MM-GG, "
                 "come la mostra il portale)"},
        KeysCase{"Expiry", {{"OAuth2ScadenzaSegreto", " 2027-01-16 "}}, "s", nullptr},
        KeysCase{"AppOnlyWithoutSecret",
                 {},
                 "",
                 "Manca il segreto dell'applicazione per OAuth2Flusso=client_credentials: "
                 "impostare VELARIN_OAUTH2_CLIENT_SECRET nel file d'ambiente del servizio"}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows valid keys into the settings, with values written untidily on purpose: the flow in mixed
// case, and blanks around and inside the scope. The second half repeats the call with a device
// endpoint given.
TEST(OAuth2Keys, GiveTheClientItsSettings) {
  EnvironmentScope environment;
  environment.set("VELARIN_OAUTH2_CLIENT_SECRET", "s3cr3t");
  // The leading blank and the line end must both go: the check below expects "rt-first".
  environment.set("VELARIN_OAUTH2_REFRESH_TOKEN", " rt-first\n");
  QHash<QString, QString> keys = kMicrosoft;
  keys["OAuth2Flusso"] = "Refresh_Token";
  // Blanks at the ends are dropped and the run of blank, tab, blank between the two scopes becomes
  // one blank.
  keys["OAuth2Scope"] = "  https://outlook.office365.com/POP.AccessAsUser.All \t offline_access ";
  std::optional<ImpostazioniOAuth2> oauth2;
  QString line;
  // ASSERT rather than EXPECT here and on has_value(): the lines after them dereference oauth2,
  // which is empty after a refusal.
  ASSERT_TRUE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); },
                                       "/etc/velarin/ca.pem", programFolder(), &oauth2, &line));
  ASSERT_TRUE(oauth2.has_value());
  EXPECT_EQ(oauth2->flusso, TOAuth2Grant::RefreshToken);
  EXPECT_EQ(oauth2->client.clientId, keys["OAuth2ClientId"]);
  EXPECT_EQ(oauth2->client.clientSecret, "s3cr3t");
  EXPECT_EQ(oauth2->client.scope,
            "https://outlook.office365.com/POP.AccessAsUser.All offline_access");
  // kMicrosoft has no OAuth2EndpointDispositivo, so the address is derived from the token
  // endpoint, with the last part "token" replaced by "devicecode".
  EXPECT_EQ(oauth2->client.deviceEndpoint,
            "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/devicecode");
  EXPECT_EQ(oauth2->client.https.trustedCertificatesFile, "/etc/velarin/ca.pem");
  EXPECT_EQ(oauth2->refreshTokenAmbiente, "rt-first");

  // The same oauth2 object is passed again, still holding the derived address: the second call has
  // to replace it with the one given.
  keys["OAuth2EndpointDispositivo"] = "https://devices.example/code";
  ASSERT_TRUE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); }, {},
                                       programFolder(), &oauth2, &line));
  EXPECT_EQ(oauth2->client.deviceEndpoint, "https://devices.example/code");
  // Without OAuth2ScadenzaSegreto the date is absent, not an invalid QDate; the expiry warning
  // relies on telling the two apart.
  EXPECT_FALSE(oauth2->scadenzaSegreto.has_value());
}

// The key file gives the client and the endpoint; no secret goes with a service account, even
// when the environment holds one. OAuth2Endpoint, when given, replaces the file's token_uri.
TEST(OAuth2Keys, GiveAServiceAccountItsKeyAndGooglesScope) {
  EnvironmentScope environment;
  // Set although this flow does not use it: the check on clientSecret below shows that it is left
  // out.
  environment.set("VELARIN_OAUTH2_CLIENT_SECRET", "s3cr3t");
  QHash<QString, QString> keys = kMicrosoft;
  for (auto it = kGoogleWorkspace.begin(); it != kGoogleWorkspace.end(); ++it)
    keys[it.key()] = it.value();
  keys["OAuth2ScadenzaSegreto"] = "2027-01-16";
  std::optional<ImpostazioniOAuth2> oauth2;
  QString line;
  ASSERT_TRUE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); }, {},
                                       programFolder(), &oauth2, &line))
      << line.toStdString();
  EXPECT_EQ(oauth2->flusso, TOAuth2Grant::ServiceAccount);
  // Stops the test on a null key, which the next line would dereference.
  ASSERT_TRUE(oauth2->client.serviceAccount);
  // Two identifiers are kept apart: the key holds the file's numeric client_id, while
  // client.clientId is its client_email. The advice on delegation shows both.
  EXPECT_EQ(oauth2->client.serviceAccount->clientId, "104711");
  EXPECT_EQ(oauth2->client.clientId, kGoogleAccount);
  EXPECT_EQ(oauth2->client.tokenEndpoint, "https://oauth2.googleapis.com/token");
  // OAuth2Scope is empty in these keys, so this is the default scope of the service account flow.
  EXPECT_EQ(oauth2->client.scope, "https://mail.google.com/");
  EXPECT_TRUE(oauth2->client.clientSecret.isEmpty());
  // A relative OAuth2FileChiave is taken from the program's folder, not from the current
  // directory.
  EXPECT_EQ(oauth2->fileChiave, QDir(programFolder()).filePath("chiave.json"));
  EXPECT_EQ(oauth2->scadenzaSegreto, QDate(2027, 1, 16));
  // The address came from the key file, so the text points to token_uri there and adds that
  // OAuth2Endpoint would replace it.
  EXPECT_EQ(chiaveIndirizzo(*oauth2, oauth2->client.tokenEndpoint),
            QStringLiteral("token_uri del file %1 (OAuth2FileChiave; OAuth2Endpoint lo "
                           "sostituisce)")
                .arg(oauth2->fileChiave));

  // With both keys given, the endpoint wins over the file but the client id does not:
  // OAuth2ClientId says 104711 and client.clientId is still the file's address. The name given for
  // the address changes to OAuth2Endpoint accordingly.
  keys["OAuth2Endpoint"] = "https://proxy.example/token";
  keys["OAuth2ClientId"] = "104711";
  ASSERT_TRUE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); }, {},
                                       programFolder(), &oauth2, &line));
  EXPECT_EQ(oauth2->client.tokenEndpoint, "https://proxy.example/token");
  EXPECT_EQ(oauth2->client.clientId, kGoogleAccount);
  EXPECT_EQ(chiaveIndirizzo(*oauth2, oauth2->client.tokenEndpoint), "OAuth2Endpoint");
}

// Covers a key file that is there but open to others, then one that does not exist. Both are
// refused while the keys are read, before any sign-in.
TEST(OAuth2Keys, AKeyFileOtherAccountsCanReadIsRefused) {
  QHash<QString, QString> keys = kMicrosoft;
  for (auto it = kGoogleWorkspace.begin(); it != kGoogleWorkspace.end(); ++it)
    keys[it.key()] = it.value();
  keys["OAuth2FileChiave"] = "aperta.json";
  std::optional<ImpostazioniOAuth2> oauth2;
  QString line;
  EXPECT_FALSE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); }, {},
                                        programFolder(), &oauth2, &line));
  const QString file = QDir(programFolder()).filePath("aperta.json");
  // The whole line is compared, with the reason in the middle and the commands that put it right
  // at the end. arg fills each place of a marker: the file appears three times and the account
  // twice.
  EXPECT_EQ(line, QStringLiteral("Il file della chiave del service account %1 (OAuth2FileChiave "
                                 "in ParametriVelarin.ini) non si può usare: other accounts may "
                                 "read or write it (mode 0644). Deve essere un file dell'utente "
                                 "%2 che nessun altro può leggere: chown %2 %1 && chmod 600 %1")
                      .arg(file, currentAccount()));
  EXPECT_FALSE(oauth2.has_value());

  // For a missing file only the beginning is compared, up to the path; the reason that follows is
  // left open.
  keys["OAuth2FileChiave"] = "manca.json";
  EXPECT_FALSE(leggiAutenticazionePosta([&](const QString& key) { return keys.value(key); }, {},
                                        programFolder(), &oauth2, &line));
  EXPECT_TRUE(line.startsWith(QStringLiteral("Il file della chiave del service account %1")
                                  .arg(QDir(programFolder()).filePath("manca.json"))))
      << line.toStdString();
}

// Checks the line for each kind of failure: a fixed beginning, the advice that belongs to the
// kind, and the endpoint's own words in square brackets at the end.
TEST(OAuth2Lines, EachFailureSaysWhatToDo) {
  // authorizing tells whether the failure came up during Velarin --autorizza. NoRefreshToken is
  // listed twice because the advice depends on it: outside an authorization the user is told to
  // run one, during one to add offline_access to the scope. action is only a part of the line, so
  // the words around it may change freely.
  const struct {
    Kind kind;
    bool authorizing;
    const char* action;
  } cases[] = {
      {Kind::NotHttps, false, "correggere OAuth2Endpoint"},
      {Kind::Unreachable, false, "non risponde: controllare OAuth2Endpoint"},
      {Kind::Insecure, false,
       "certificato dell'endpoint è stato rifiutato: controllare "
       "l'indirizzo in OAuth2Endpoint"},
      {Kind::PublicClientSecret, false,
       "client pubblico e non accetta un segreto: togliere VELARIN_OAUTH2_CLIENT_SECRET"},
      {Kind::ClockSkew, false, "l'orologio di questo computer non è esatto"},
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
  // Only the token endpoint is filled in. The errors below carry no endpoint of their own, and the
  // lines must still name OAuth2Endpoint.
  ImpostazioniOAuth2 microsoft;
  microsoft.client.tokenEndpoint = kMicrosoft["OAuth2Endpoint"];
  for (const auto& c : cases) {
    const QString line = rigaErroreOAuth2(EOAuth2Error(c.kind, "The endpoint said why"),
                                          c.authorizing, "/stato/oauth2-x.json", microsoft);
    EXPECT_TRUE(line.startsWith("Accesso OAuth2 alla posta non riuscito: ")) << line.toStdString();
    EXPECT_TRUE(line.contains(QString::fromUtf8(c.action))) << line.toStdString();
    EXPECT_TRUE(line.endsWith("[The endpoint said why]")) << line.toStdString();
    // The message log takes one line for each failure, so the advice must not contain a line
    // break.
    EXPECT_FALSE(line.contains('\n'));
  }
}

// Each line names the key that holds the address it reports: the device endpoint's own key
// when it is set, the key file's token_uri for a service account.
TEST(OAuth2Lines, NameTheKeyThatHoldsTheAddress) {
  ImpostazioniOAuth2 impostazioni;
  impostazioni.flusso = TOAuth2Grant::RefreshToken;
  impostazioni.client.tokenEndpoint = kMicrosoft["OAuth2Endpoint"];
  impostazioni.client.deviceEndpoint = "https://devices.example/code";
  // Captures impostazioni by reference, so each change made to it further down counts in the calls
  // after it. Every call here passes authorizing as true.
  const auto line = [&](Kind kind, const QString& endpoint, const QString& location = {}) {
    EOAuth2Error error(kind, "why");
    error.setEndpoint(endpoint);
    error.setLocation(location);
    return rigaErroreOAuth2(error, true, "/stato/oauth2-x.json", impostazioni);
  };
  // The address of the error equals deviceEndpoint, which is how the line comes to name the device
  // key instead of OAuth2Endpoint.
  EXPECT_TRUE(line(Kind::Unreachable, "https://devices.example/code")
                  .contains("non risponde: controllare OAuth2EndpointDispositivo e"));
  // The " e" after the key matters: OAuth2Endpoint is also the beginning of
  // OAuth2EndpointDispositivo, so without it the wrong key would pass too.
  EXPECT_TRUE(line(Kind::Unreachable, impostazioni.client.tokenEndpoint)
                  .contains("non risponde: controllare OAuth2Endpoint e"));
  EXPECT_TRUE(line(Kind::NotHttps, "https://devices.example/code")
                  .contains("correggere OAuth2EndpointDispositivo ["));
  // Now the device address is a derived one. Naming its key alone would send the reader to a key
  // that is not set, so the line also says where the address came from.
  impostazioni.dispositivoRicavato = true;
  impostazioni.client.deviceEndpoint =
      "https://login.microsoftonline.com/contoso.example/oauth2/v2.0/devicecode";
  EXPECT_TRUE(line(Kind::Insecure, impostazioni.client.deviceEndpoint)
                  .contains("l'indirizzo in OAuth2EndpointDispositivo (non impostato: "
                            "l'indirizzo è ricavato da OAuth2Endpoint)"));
  // The new address appears twice, as the place the endpoint pointed to and as the value to enter
  // if it is right. The request is not repeated there, because it goes only to the configured
  // address.
  EXPECT_EQ(line(Kind::Redirected, impostazioni.client.tokenEndpoint,
                 "https://login.altrove.example/t/token"),
            "Accesso OAuth2 alla posta non riuscito: l'endpoint ha risposto con un "
            "reindirizzamento a https://login.altrove.example/t/token, che non si segue perché "
            "la richiesta va solo all'indirizzo configurato: correggere OAuth2Endpoint (con "
            "https://login.altrove.example/t/token se è l'indirizzo giusto) [why]");

  // Starts afresh, so that neither the device endpoint nor dispositivoRicavato carries over; the
  // lambda sees the new values through its reference.
  impostazioni = {};
  impostazioni.flusso = TOAuth2Grant::ServiceAccount;
  // Marks the token endpoint as read from the key file, so the line names token_uri and the file
  // rather than a key of the parameter file that is empty.
  impostazioni.endpointDallaChiave = true;
  impostazioni.fileChiave = "/etc/velarin/chiave.json";
  impostazioni.client.tokenEndpoint = "https://oauth2.googleapis.com/token";
  EXPECT_TRUE(line(Kind::Unreachable, impostazioni.client.tokenEndpoint)
                  .contains("controllare token_uri del file /etc/velarin/chiave.json "
                            "(OAuth2FileChiave; OAuth2Endpoint lo sostituisce)"));
}

// What a Workspace administrator, or whoever runs the import, must do for each refusal of the
// service account.
TEST(OAuth2Lines, TellTheWorkspaceAdministratorWhatToDo) {
  // Every field filled in here turns up in at least one expected line: the service account's
  // address, the mailbox it acts for, the scope, the numeric id and the path of the key file.
  ImpostazioniOAuth2 impostazioni;
  impostazioni.flusso = TOAuth2Grant::ServiceAccount;
  impostazioni.fileChiave = "/etc/velarin/chiave.json";
  impostazioni.client.clientId = kGoogleAccount;
  impostazioni.client.subject = "ufficio@studio.example";
  impostazioni.client.scope = "https://mail.google.com/";
  TServiceAccountKey key;
  key.clientEmail = kGoogleAccount;
  key.clientId = "104711";
  // The settings share a copy of key, so changing key after this line would not affect them.
  impostazioni.client.serviceAccount = std::make_shared<const TServiceAccountKey>(key);
  // InvalidGrant and Unauthorized are also in the general table, with other advice: there a new
  // authorization or consent helps, here the clock, the mailbox name or the delegation in the
  // Workspace console has to be put right.
  const struct {
    Kind kind;
    const char* action;
  } cases[] = {
      {Kind::Unauthorized,
       "il service account velarin-import@progetto.iam.gserviceaccount.com non ha la delega a "
       "livello di dominio per l'ambito https://mail.google.com/: un amministratore di Google "
       "Workspace deve aprire la Console di amministrazione, Sicurezza > Accesso e controllo dei "
       "dati > Controlli API > Delega a livello di dominio, e aggiungere l'ID client 104711 con "
       "l'ambito https://mail.google.com/"},
      {Kind::UnknownUser,
       "ufficio@studio.example (NOMEACCOUNT della tabella VELARIN) non è un utente del dominio"},
      {Kind::ClockSkew, "l'orologio di questo computer non è esatto"},
      {Kind::InvalidGrant,
       "non può agire per ufficio@studio.example: controllare che l'orologio di questo computer "
       "sia esatto (NTP) e che ufficio@studio.example (NOMEACCOUNT della tabella VELARIN) sia un "
       "utente del dominio Google Workspace"},
      {Kind::InvalidClient,
       "creare una nuova chiave JSON nella Google Cloud console e sostituire il file "
       "/etc/velarin/chiave.json (OAuth2FileChiave)"},
      {Kind::Refused, "controllare OAuth2Endpoint, OAuth2FileChiave e OAuth2Scope"},
  };
  for (const auto& c : cases) {
    const QString line = rigaErroreOAuth2(EOAuth2Error(c.kind, "why"), false, {}, impostazioni);
    EXPECT_TRUE(line.contains(QString::fromUtf8(c.action))) << line.toStdString();
    // A service account signs in with its key file, so no line may send the reader to the client
    // secret. The same InvalidClient does name that variable in the general table.
    EXPECT_FALSE(line.contains("VELARIN_OAUTH2_CLIENT_SECRET")) << line.toStdString();
  }
}

// Walks the day of the run past an expiry of 16 January 2027 and checks where the warning starts
// and how its wording changes.
TEST(OAuth2Warnings, TheSecretsExpiryFromThirtyDaysBefore) {
  ImpostazioniOAuth2 impostazioni;
  impostazioni.scadenzaSegreto = QDate(2027, 1, 16);
  // 16 December is 31 days before the expiry and gives nothing; 17 December is 30 days before and
  // gives the first warning. One day and no days left read "domani" and "oggi" instead of a
  // number, and from the day after, the line says that the secret has expired.
  const struct {
    QDate today;
    const char* warning;  // empty: none
  } cases[] = {
      {QDate(2026, 12, 16), ""},
      {QDate(2026, 12, 17),
       "scade il 2027-01-16, tra 30 giorni (OAuth2ScadenzaSegreto in "
       "ParametriVelarin.ini): prima di allora crearne uno nuovo"},
      {QDate(2026, 12, 18),
       "Attenzione: il segreto dell'applicazione "
       "(VELARIN_OAUTH2_CLIENT_SECRET) scade il 2027-01-16, tra 29 giorni"},
      {QDate(2027, 1, 15), "scade il 2027-01-16, domani"},
      {QDate(2027, 1, 16), "scade il 2027-01-16, oggi"},
      {QDate(2027, 1, 17),
       "Attenzione: il segreto dell'applicazione "
       "(VELARIN_OAUTH2_CLIENT_SECRET) è scaduto il 2027-01-16 "
       "(OAuth2ScadenzaSegreto in ParametriVelarin.ini), l'accesso alla posta "
       "non riuscirà"},
  };
  for (const auto& c : cases) {
    const QString warning = avvisoScadenzaSegreto(impostazioni, c.today);
    // Rows without a warning need a check of their own: every text contains the empty one, so
    // contains would pass whatever the function returned.
    if (*c.warning == '\0')
      EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
    else
      EXPECT_TRUE(warning.contains(QString::fromUtf8(c.warning))) << warning.toStdString();
  }
  // Same date, other flow: what expires is now the key, so the line must name OAuth2FileChiave and
  // not the client secret.
  impostazioni.flusso = TOAuth2Grant::ServiceAccount;
  EXPECT_TRUE(avvisoScadenzaSegreto(impostazioni, QDate(2027, 1, 1))
                  .startsWith("Attenzione: la chiave del service account (OAuth2FileChiave) "
                              "scade il 2027-01-16"));
  // Without a date there is nothing to warn of, even on a day that gave the expired line above.
  impostazioni.scadenzaSegreto.reset();
  EXPECT_TRUE(avvisoScadenzaSegreto(impostazioni, QDate(2027, 1, 17)).isEmpty());
}

// Measures the days since the last use of the refresh token: silent at 59, a warning from 60, and
// other wording once the 90 days have passed.
TEST(OAuth2Warnings, ARefreshTokenLeftUnusedNearsItsEnd) {
  const QDateTime used(QDate(2026, 9, 1), QTime(10, 0), Qt::UTC);
  // addDays keeps the time of day, so the two moments are exactly the given number of days apart.
  const auto warning = [&](int days) {
    return avvisoRefreshTokenInattivo(used, used.addDays(days), "ufficio@example.com",
                                      "/stato/oauth2-x.json");
  };
  EXPECT_TRUE(warning(59).isEmpty());
  // Counted from 1 September, 60 days lead to 31 October, the day of this warning, and 90 days to
  // 30 November, the date it gives for the end.
  EXPECT_TRUE(warning(60).startsWith(
      "Attenzione: il refresh token della casella ufficio@example.com (/stato/oauth2-x.json) non "
      "è usato dal 2026-09-01, da 60 giorni: Microsoft lo annulla dopo 90 giorni senza uso, il "
      "2026-11-30"))
      << warning(60).toStdString();
  // Five days past the limit the line says only "probabilmente": the age is known here, not what
  // the server has done with the token.
  EXPECT_TRUE(warning(95).contains("da 95 giorni, ed è probabilmente scaduto"));
  // A null QDateTime stands for an unknown last use, from which no age can be counted, so no
  // warning is given.
  EXPECT_TRUE(avvisoRefreshTokenInattivo({}, used, "u", "f").isEmpty()) << "unknown";
}

}  // namespace
