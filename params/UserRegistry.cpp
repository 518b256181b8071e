// The user registry: table UTENTI, its first user, settings texts, log-in and companies.
#include <QFileInfo>

#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "params/OrbIni22.h"
#include "params/RegistryAccess.h"
#include "platform/CodePage.h"
#include "platform/IniFile.h"
#include "platform/SettingsText.h"

namespace {

const QString kSezioneConfig = QStringLiteral("CONFIG");
const QString kUtentePredefinito = QStringLiteral("0");
const QString kDittaPredefinita = QStringLiteral("query_esterno");
const QString kDittaInattiva = QStringLiteral("<INATTIVA>");

const QString kCreaUtenti = QStringLiteral(
    "CREATE TABLE UTENTI (\n"
    "  CODICE SMALLINT NOT NULL,\n"
    "  NOMEUTENTE VARCHAR(20),\n"
    "  PWDUTENTE VARCHAR(80),\n"
    "  PROFILOSICUREZZA SMALLINT,\n"
    "  PROGETTO SMALLINT,\n"
    "  DESCRIZIONE VARCHAR(128),\n"
    "  EMAIL VARCHAR(128),\n"
    "  NOTE BLOB SUB_TYPE 1,\n"
    "  INFO1 VARCHAR(10),\n"
    "  INFO2 VARCHAR(10),\n"
    "  TILBORA BLOB SUB_TYPE 1,\n"
    "  DITTA VARCHAR(64),\n"
    "  MANTIENISTDMIN SMALLINT,\n"
    "  ABILITASCELTADISCO SMALLINT,\n"
    "  ULTIMODISCOSCELTO VARCHAR(1),\n"
    "  ACCESSOTILBORA SMALLINT,\n"
    "  UTENTEINATTIVO SMALLINT,\n"
    "  CONSTRAINT UTENTI_CHIAVEPRIMARIA PRIMARY KEY (CODICE)\n"
    ")");

// The database raises the capitals of the stored name (character set NONE: a to z only), so
// the given name is raised the same way.
QString maiuscoleAscii(QString text) {
  for (QChar& c : text)
    if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
  return text;
}

// Column sizes of the log-in values, in bytes of the code page (character set NONE).
constexpr qsizetype kLunghezzaNome = 20;
constexpr qsizetype kLunghezzaPassword = 80;

// The length in bytes that text has in a column of that size, or -1 when no stored value can
// equal it: too long for the column, or not carried unchanged by the code page.
qsizetype lunghezzaInColonna(const QString& text, qsizetype dimensioneColonna) {
  const QByteArray ansi = toAnsi(text);
  if (ansi.size() > dimensioneColonna || fromAnsi(ansi) != text) return -1;
  return ansi.size();
}

// Errors that the registry's maintenance deliberately lets pass (the table already created by
// another client, the first user already inserted, a settings text that could not be stored).
template <typename F>
void ignoraErrori(F&& work) {
  try {
    std::forward<F>(work)();
  } catch (const Exception&) {
  }
}

void creaTabellaUtenti(TIBDatabase& database) {
  if (EsisteTabella(database, QStringLiteral("UTENTI"))) return;
  ignoraErrori([&] {
    auto transaction = CreaTransazioneSnapshot(database);
    auto create = creaStatement(database, *transaction, kCreaUtenti);
    create->SetParamCheck(false);
    create->ExecQuery();
    transaction->CommitRetaining();
  });
}

void inserisciPrimoUtente(TIBDatabase& database, const QString& utente,
                          const QString& percorsoArchivio) {
  auto transaction = CreaTransazioneReadCommitted(database);
  auto count = creaStatement(database, *transaction,
                             QStringLiteral("SELECT COUNT(*) FROM UTENTI WHERE CODICE = :CODICE"));
  count->ParamByName(QStringLiteral("CODICE")).SetAsString(utente);
  count->ExecQuery();
  const bool esiste = count->Fields(0).AsInteger() > 0;
  count->Close();
  if (esiste) return;
  ignoraErrori([&] {
    auto insert =
        creaStatement(database, *transaction,
                      QStringLiteral("INSERT INTO UTENTI (CODICE, NOMEUTENTE, DITTA, TILBORA) "
                                     "VALUES (:CODICE, :NOMEUTENTE, :DITTA, :TILBORA)"));
    insert->ParamByName(QStringLiteral("CODICE")).SetAsString(utente);
    insert->ParamByName(QStringLiteral("NOMEUTENTE")).SetAsString(kDittaPredefinita);
    insert->ParamByName(QStringLiteral("DITTA")).SetAsString(kDittaPredefinita);
    // Line feed then carriage return, as the other programs of the installation write it.
    insert->ParamByName(QStringLiteral("TILBORA"))
        .SetAsString(u'[' + kDittaPredefinita + QStringLiteral("]\n\rArchivio=") +
                     percorsoArchivio);
    insert->ExecQuery();
    transaction->CommitRetaining();
  });
}

}  // namespace

void TOrbIni22::InizializzaQuery(const QString& PercorsoArchivio) {
  const auto ini = getFileParametriIni();
  const QString utente =
      ini->ReadString(kSezioneConfig, QStringLiteral("Utente"), kUtentePredefinito);
  const auto database = apriRegistro(leggiPosizione(*ini));
  creaTabellaUtenti(*database);
  inserisciPrimoUtente(*database, utente, PercorsoArchivio);
}

TIBDatabase* TOrbIni22::DatabaseKestaUser() {
  if (!esisteFileParametri()) return nullptr;
  auto database = apriRegistro(leggiPosizione(*getFileParametriIni()));
  database->setParent(this);
  return database.release();  // owned by the store from here on
}

void TOrbIni22::SettaValoreKestaUser(const QString& Nome, const QString& Valore) {
  if (!esisteFileParametri()) return;
  const auto ini = getFileParametriIni();
  const QString utente =
      ini->ReadString(kSezioneConfig, QStringLiteral("Utente"), kUtentePredefinito);
  const QString ditta = ini->ReadString(kSezioneConfig, QStringLiteral("Ditta"), kDittaPredefinita);
  const SessioneRegistro sessione = apriSessioneRegistro(leggiPosizione(*ini));
  TSettingsText impostazioni = TSettingsText::Parse(
      leggiTestoImpostazioni(*sessione.database, *sessione.transaction, utente));
  // Raises for a value with a line break, which would otherwise add keys or sections of its own.
  impostazioni.WriteString(ditta, Nome, Valore);
  ignoraErrori([&] {
    auto update = creaStatement(
        *sessione.database, *sessione.transaction,
        QStringLiteral("UPDATE UTENTI SET TILBORA = :TILBORA WHERE CODICE = :CODICE"));
    update->ParamByName(QStringLiteral("TILBORA")).SetAsString(impostazioni.ToText());
    update->ParamByName(QStringLiteral("CODICE")).SetAsString(utente);
    update->ExecQuery();
    sessione.transaction->CommitRetaining();
  });
}

// One query counts the users with exactly that name (after raising a to z to capitals, as the
// database raises the stored one) and exactly that password, and gives the smallest number,
// name and company among them. SQL compares texts ignoring trailing blanks, so the stored
// lengths must match as well. A value that the column cannot hold, or that the code page cannot
// carry (it would reach the server with substitute characters), matches nothing, as no stored
// value can equal it.
std::unique_ptr<TUserLogin> TOrbIni22::LoginKestaUser(const QString& Nome,
                                                      const QString& Password) {
  auto login = std::make_unique<TUserLogin>();
  if (!esisteFileParametri()) return login;
  const SessioneRegistro sessione = apriSessioneRegistro(leggiPosizione(*getFileParametriIni()));
  const QString nome = maiuscoleAscii(Nome);
  const qsizetype lunghezzaNome = lunghezzaInColonna(nome, kLunghezzaNome);
  const qsizetype lunghezzaPassword = lunghezzaInColonna(Password, kLunghezzaPassword);
  if (lunghezzaNome < 0 || lunghezzaPassword < 0) return login;
  auto select = creaStatement(
      *sessione.database, *sessione.transaction,
      QStringLiteral(
          "SELECT COUNT(*) AS QUANTI, MIN(CODICE) AS CODICE, MIN(NOMEUTENTE) AS NOMEUTENTE, "
          "MIN(DITTA) AS DITTA FROM UTENTI WHERE UPPER(NOMEUTENTE) = :NOMEUTENTE AND "
          "OCTET_LENGTH(NOMEUTENTE) = :LUNGHEZZANOME AND PWDUTENTE = :PWDUTENTE AND "
          "OCTET_LENGTH(PWDUTENTE) = :LUNGHEZZAPWD"));
  select->ParamByName(QStringLiteral("NOMEUTENTE")).SetAsString(nome);
  select->ParamByName(QStringLiteral("LUNGHEZZANOME")).SetAsInteger(lunghezzaNome);
  select->ParamByName(QStringLiteral("PWDUTENTE")).SetAsString(Password);
  select->ParamByName(QStringLiteral("LUNGHEZZAPWD")).SetAsInteger(lunghezzaPassword);
  select->ExecQuery();
  login->Valido = select->FieldByName(QStringLiteral("QUANTI")).AsInteger() == 1;
  login->Id = select->FieldByName(QStringLiteral("CODICE")).AsInteger();
  login->Nome = select->FieldByName(QStringLiteral("NOMEUTENTE")).AsString();
  login->Ditta = select->FieldByName(QStringLiteral("DITTA")).AsString();
  select->Close();
  return login;
}

QStringList TOrbIni22::ElencoDitteUtente(int UserId) {
  QStringList ditte;
  if (!esisteFileParametri()) return ditte;
  const SessioneRegistro sessione = apriSessioneRegistro(leggiPosizione(*getFileParametriIni()));
  const QString testo =
      leggiTestoImpostazioni(*sessione.database, *sessione.transaction, QString::number(UserId));
  for (const QString& sezione : TSettingsText::Parse(testo).Sections())
    if (!sezione.contains(kDittaInattiva, Qt::CaseSensitive)) ditte << sezione;
  return ditte;
}

int TOrbIni22::SettaDittaUtente(int UtenteId, const QString& ditta) {
  if (!esisteFileParametri()) return -1;
  const SessioneRegistro sessione = apriSessioneRegistro(leggiPosizione(*getFileParametriIni()));
  auto update =
      creaStatement(*sessione.database, *sessione.transaction,
                    QStringLiteral("UPDATE UTENTI SET DITTA = :DITTA WHERE CODICE = :CODICE"));
  update->ParamByName(QStringLiteral("DITTA")).SetAsString(ditta);
  update->ParamByName(QStringLiteral("CODICE")).SetAsInteger(UtenteId);
  update->ExecQuery();
  sessione.transaction->CommitRetaining();
  return 1;
}

QString TOrbIni22::ValoreKestaUserInfo2(const QString& UtenteIni, const QString& DittaIni) {
  if (!esisteFileParametri()) return QString();
  const PosizioneRegistro posizione = leggiPosizione(*getFileParametriIni());
  return ValoreKestaUserInfo2(posizione.FileUserFdb, posizione.NomeServer, posizione.Alias,
                              posizione.LetteraDiscoServer, UtenteIni, DittaIni);
}

// DittaIni is accepted for the callers' sake: INFO2 belongs to the user, not to a company.
QString TOrbIni22::ValoreKestaUserInfo2(const QString& FileUserFdb, const QString& NomeServer,
                                        const QString& Alias, const QString& LetteraDiscoServer,
                                        const QString& UtenteIni, const QString& /*DittaIni*/) {
  const SessioneRegistro sessione =
      apriSessioneRegistro({FileUserFdb, NomeServer, Alias, LetteraDiscoServer});
  return leggiColonnaUtente(*sessione.database, *sessione.transaction, QStringLiteral("INFO2"),
                            UtenteIni);
}
