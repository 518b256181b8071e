// velarin-prova: a trial user registry and company database for a first try of an
// installation, made with the program's own parameter-store operations, so that the check and a
// first import can run before the installation is pointed at the real company database.
//
//   velarin-prova [--installazione DIR] --ditta FILE --posta DIR --server HOST [--porta N]
//                 --account NAME
//   velarin-prova --casella [--installazione DIR] [--server HOST] [--porta N] [--account NAME]
//                 [--parola-chiave | --parola-chiave-fd FD]
//
// It reads the installation's ParametriVelarin.ini (Utente, Ditta, PercorsoDatabase) and makes
// two new databases, opened in-process: the user registry at PercorsoDatabase, whose user has
// "Archivio" pointing at FILE in the section named by Ditta, and the company database FILE with
// the tables the import uses, the user's operator, a settings row for the mailbox (messages
// kept on the server) and the mail folder DIR as the contacts' base folder. The mailbox password
// comes from VELARIN_PROVA_PAROLA_CHIAVE, else from the first line of standard input. Neither
// database may exist already: a real registry or company database is never touched.
//
// With --casella it works on an existing installation instead: it shows the mailbox settings
// where the program reads them (tools/ImpostazioniCasella.h) and changes those given. The
// password is typed on the terminal or read from a descriptor, never taken from the command line.
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <optional>

#include "db/Credentials.h"
#include "db/FbApi.h"
#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/ParameterLines.h"
#include "db/SqlScript.h"
#include "db/Transactions.h"
#include "params/OrbIni22.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "tools/ImpostazioniCasella.h"
#include "tools/ParolaChiave.h"

namespace {

const QString kParametri = QStringLiteral("ParametriVelarin.ini");
const QString kConfig = QStringLiteral("CONFIG");

void scrivi(std::FILE* out, const QString& line) {
  std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
}

// The mailbox password of a trial: the environment, or one line of standard input (not echoed
// on a terminal).
QString parolaChiave() {
  const QString daAmbiente = qEnvironmentVariable("VELARIN_PROVA_PAROLA_CHIAVE");
  if (!daAmbiente.isEmpty()) return daAmbiente;
  if (::isatty(STDIN_FILENO) != 0)
    return parolaChiaveDalTerminale(QStringLiteral("Parola chiave della casella di posta: "));
  return parolaChiaveDaDescrittore(STDIN_FILENO);
}

// A new database at path, with the connection layer's default credentials (page size 4096,
// dialect 3, as the connection layer creates one).
std::unique_ptr<TIBDatabase> creaDatabase(const QString& path) {
  auto database = std::make_unique<TIBDatabase>();
  database->SetDatabaseName(path);
  database->Params() =
      QStringList{QStringLiteral("USER ") + quotedParameterValue(defaultDatabaseUser()),
                  QStringLiteral("PASSWORD ") + quotedParameterValue(defaultDatabasePassword()),
                  QStringLiteral("PAGE_SIZE 4096")};
  database->SetSQLDialect(3);
  try {
    database->CreateDatabase();
  } catch (Exception& failure) {
    // Which file, and a lock folder the account cannot write, besides the engine's words.
    failure.setDetail(QStringLiteral("Creazione di %1: %2").arg(path, database->whyNotOpen()));
    throw;
  }
  return database;
}

void esegui(TIBDatabase& database, TIBTransaction& transaction, const QString& sql,
            const QList<QPair<QString, QVariant>>& valori) {
  TIBSQL statement;
  statement.SetDatabase(&database);
  statement.SetTransaction(&transaction);
  statement.SQL() << sql;
  for (const auto& [nome, valore] : valori) {
    if (valore.typeId() == QMetaType::Int)
      statement.ParamByName(nome).SetAsInteger(valore.toInt());
    else
      statement.ParamByName(nome).SetAsString(valore.toString());
  }
  statement.ExecQuery();
}

struct Richiesta {
  QString installazione;
  QString ditta;
  QString posta;
  QString server;
  QString porta;
  QString account;
};

// The company database: the trial tables, the user's operator (also the recipient), the
// settings row and the contacts' base folder.
void creaDitta(const Richiesta& r, int utente, const QString& parola) {
  auto database = creaDatabase(r.ditta);
  QFile schema(QStringLiteral(":/velarin-prova/company-schema.sql"));
  if (!schema.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Schema di prova assente"));
  runSqlScript(*database, QString::fromUtf8(schema.readAll()));
  auto transaction = CreaTransazione(*database, 0);
  esegui(
      *database, *transaction,
      QStringLiteral("INSERT INTO OPERATOR (CODICE, DESCRIZIONE) VALUES (:CODICE, :DESCRIZIONE)"),
      {{"CODICE", utente}, {"DESCRIZIONE", QStringLiteral("Utente %1").arg(utente)}});
  esegui(*database, *transaction,
         QStringLiteral("INSERT INTO VELARIN (CODICEUTENTE, PERCORSOMAIL, LINEACONTPOSTA, "
                        "DESTINATARIO, CLIFOR, CODICECLIFOR, COLORE, NONCANCELLAREMESSAGGI, POP3, "
                        "PORTAPOP3, NOMEACCOUNT, PAROLACHIAVE) VALUES (:CODICEUTENTE, "
                        ":PERCORSOMAIL, 1, :DESTINATARIO, 'C', '', 0, '0', :POP3, :PORTAPOP3, "
                        ":NOMEACCOUNT, :PAROLACHIAVE)"),
         {{"CODICEUTENTE", utente},
          {"PERCORSOMAIL", r.posta},
          {"DESTINATARIO", utente},
          {"POP3", r.server},
          {"PORTAPOP3", r.porta},
          {"NOMEACCOUNT", r.account},
          {"PAROLACHIAVE", parola}});
  esegui(*database, *transaction,
         QStringLiteral("INSERT INTO PERCORSIBASE (ID, DESCRIZIONE, PERCORSO, SCANNER) VALUES (1, "
                        "'Posta', :PERCORSO, 0)"),
         {{"PERCORSO", r.posta}});
  esegui(*database, *transaction,
         QStringLiteral("INSERT INTO PERCORSIBASESITUAZIONI (IDPERCORSO, NOMESITUAZIONE) VALUES "
                        "(1, 'CONTATTI')"),
         {});
  transaction->Commit();
}

int crea(const Richiesta& r) {
  const QString fileParametri = QDir(r.installazione).filePath(kParametri);
  if (!QFileInfo(fileParametri).isFile())
    throw Exception(QStringLiteral("File %1 non esistente").arg(fileParametri));
  const TIniFile ini(fileParametri);
  if (!ini.ReadString(kConfig, QStringLiteral("Nome Server"), QString()).isEmpty() ||
      !ini.ReadString(kConfig, QStringLiteral("Alias"), QString()).isEmpty())
    throw Exception(QStringLiteral("%1 indica un server: velarin-prova crea solo database locali, "
                                   "aperti senza server (togliere Nome Server e Alias)")
                        .arg(fileParametri));
  const QString registro = ini.ReadString(kConfig, QStringLiteral("PercorsoDatabase"), QString());
  if (registro.isEmpty())
    throw Exception(QStringLiteral("%1 non indica PercorsoDatabase").arg(fileParametri));
  for (const QString& file : {registro, r.ditta})
    if (QFileInfo::exists(file))
      throw Exception(QStringLiteral("Il database %1 esiste già: velarin-prova crea solo "
                                     "database di prova nuovi")
                          .arg(file));
  const QString parola = parolaChiave();

  TOrbIni22 parametri(nullptr, r.installazione, kParametri);
  const int utente = parametri.NumeroUtente();
  const QString ditta = parametri.ValoreConfigIni(QStringLiteral("Ditta"), QString());
  creaDatabase(registro);
  // The parameter store's own operations: table UTENTI and the user's row, then "Archivio"
  // in the section of the company that the parameter file names.
  parametri.InizializzaQuery(r.ditta);
  parametri.SettaValoreKestaUser(QStringLiteral("Archivio"), r.ditta);
  scrivi(stdout, QStringLiteral("Registro utenti %1: utente %2, sezione [%3] con Archivio=%4")
                     .arg(registro)
                     .arg(utente)
                     .arg(ditta, r.ditta));
  creaDitta(r, utente, parola);
  scrivi(stdout,
         QStringLiteral("Database della ditta %1: operatore %2, impostazioni della casella "
                        "%3 su %4 (messaggi lasciati sul server), cartella della posta %5")
             .arg(r.ditta)
             .arg(utente)
             .arg(r.account, r.server + (r.porta.isEmpty() ? QString() : u':' + r.porta), r.posta));
  return 0;
}

// What a user may give for the settings row: a port is a number the program can use, or empty
// for the protocol's default.
QString portaValida(const QString& porta) {
  bool ok = false;
  const int numero = porta.toInt(&ok);
  if (porta.isEmpty() || (ok && numero > 0 && numero <= 65535 && porta == QString::number(numero)))
    return porta;
  throw Exception(
      QStringLiteral("Porta non valida: \"%1\" (serve un numero da 1 a 65535, o vuota per la "
                     "porta predefinita)")
          .arg(porta));
}

// A key of the parameter file is the administrator's to write: the line to put there, checked.
void rigaParametri(const QString& chiave, const QString& valore, const QStringList& ammessi,
                   const QString& installazione) {
  if (!ammessi.contains(valore.toLower()))
    throw Exception(QStringLiteral("Valore non valido per %1: \"%2\" (valori ammessi: %3)")
                        .arg(chiave, valore, ammessi.join(QStringLiteral(", "))));
  scrivi(stdout,
         QStringLiteral("%1 si imposta nel file dei parametri: scrivere nella sezione "
                        "[CONFIG] di %2 la riga %1=%3 (sostituendo quella con la "
                        "stessa chiave, se c'è)")
             .arg(chiave,
                  QDir::cleanPath(QFileInfo(installazione).absoluteFilePath()) + u'/' + kParametri,
                  valore.toLower()));
}

struct RichiestaCasella {
  QString installazione;
  TModificheCasella modifiche;
  bool chiediParolaChiave = false;
  std::optional<int> descrittoreParolaChiave;
  QString protocollo;
  QString sicurezza;
};

// Shows the settings of an existing installation, changes those given and shows them again.
int casella(RichiestaCasella r) {
  if (!r.protocollo.isEmpty())
    rigaParametri(QStringLiteral("ProtocolloPosta"), r.protocollo,
                  {QStringLiteral("pop3"), QStringLiteral("imap")}, r.installazione);
  if (!r.sicurezza.isEmpty())
    rigaParametri(QStringLiteral("SicurezzaPOP3"), r.sicurezza,
                  {QStringLiteral("auto"), QStringLiteral("ssl"), QStringLiteral("starttls"),
                   QStringLiteral("nessuna")},
                  r.installazione);
  TImpostazioniCasella impostazioni(r.installazione);
  if (r.chiediParolaChiave)
    r.modifiche.parolaChiave =
        parolaChiaveDalTerminale(QStringLiteral("Nuova parola chiave della casella di posta: "));
  else if (r.descrittoreParolaChiave)
    r.modifiche.parolaChiave = parolaChiaveDaDescrittore(*r.descrittoreParolaChiave);
  if (r.modifiche.parolaChiave && r.modifiche.parolaChiave->isEmpty())
    throw Exception(QStringLiteral("La parola chiave letta è vuota: nulla è stato cambiato"));
  if (!r.modifiche.nessuna()) {
    impostazioni.cambia(r.modifiche);
    scrivi(stdout, QStringLiteral("Impostazioni cambiate."));
  }
  for (const QString& riga : impostazioni.descrizione()) scrivi(stdout, riga);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velarin-prova"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Crea un registro utenti e un database della ditta di prova per un'installazione di "
      "Velarin.\nLa parola chiave della casella viene da VELARIN_PROVA_PAROLA_CHIAVE o dalla "
      "prima riga dello standard input.\nCon --casella mostra le impostazioni della casella di "
      "un'installazione esistente e cambia quelle indicate."));
  parser.addHelpOption();
  const QCommandLineOption installazione(
      QStringLiteral("installazione"),
      QStringLiteral("Cartella dell'installazione (con ParametriVelarin.ini); predefinita: la "
                     "cartella corrente."),
      QStringLiteral("cartella"), QStringLiteral("."));
  const QCommandLineOption ditta(QStringLiteral("ditta"),
                                 QStringLiteral("Il database della ditta da creare."),
                                 QStringLiteral("file"));
  const QCommandLineOption posta(QStringLiteral("posta"),
                                 QStringLiteral("Cartella dei file .eml (PERCORSOMAIL)."),
                                 QStringLiteral("cartella"));
  const QCommandLineOption server(QStringLiteral("server"),
                                  QStringLiteral("Server POP3 della casella."),
                                  QStringLiteral("host"));
  const QCommandLineOption porta(
      QStringLiteral("porta"),
      QStringLiteral("Porta del server POP3; vuota: 110 (995 va indicata per SSL)."),
      QStringLiteral("numero"));
  const QCommandLineOption account(QStringLiteral("account"),
                                   QStringLiteral("Nome utente della casella."),
                                   QStringLiteral("nome"));
  const QCommandLineOption casellaOpzione(
      QStringLiteral("casella"),
      QStringLiteral("Mostra le impostazioni della casella di un'installazione esistente e cambia "
                     "quelle indicate (--server, --porta, --account, --parola-chiave, "
                     "--parola-chiave-fd, --protocollo, --sicurezza)."));
  const QCommandLineOption parolaChiaveOpzione(
      QStringLiteral("parola-chiave"),
      QStringLiteral("Con --casella: chiede la nuova parola chiave sul terminale, senza eco."));
  const QCommandLineOption descrittore(
      QStringLiteral("parola-chiave-fd"),
      QStringLiteral("Con --casella: legge la nuova parola chiave (la prima riga) dal "
                     "descrittore indicato (0: lo standard input)."),
      QStringLiteral("numero"));
  const QCommandLineOption protocollo(
      QStringLiteral("protocollo"),
      QStringLiteral("Con --casella: pop3 o imap (la riga da scrivere nel file dei parametri)."),
      QStringLiteral("nome"));
  const QCommandLineOption sicurezza(
      QStringLiteral("sicurezza"),
      QStringLiteral("Con --casella: auto, ssl, starttls o nessuna (la riga da scrivere nel file "
                     "dei parametri)."),
      QStringLiteral("modo"));
  parser.addOptions({installazione, ditta, posta, server, porta, account, casellaOpzione,
                     parolaChiaveOpzione, descrittore, protocollo, sicurezza});
  parser.process(application);
  try {
    if (parser.isSet(casellaOpzione)) {
      if (parser.isSet(ditta) || parser.isSet(posta))
        throw Exception(
            QStringLiteral("Con --casella non si indicano --ditta e --posta: il "
                           "database della ditta è quello dell'installazione"));
      if (parser.isSet(parolaChiaveOpzione) && parser.isSet(descrittore))
        throw Exception(QStringLiteral("Indicare --parola-chiave oppure --parola-chiave-fd"));
      RichiestaCasella r;
      r.installazione = parser.value(installazione);
      if (parser.isSet(server)) r.modifiche.server = parser.value(server).trimmed();
      if (parser.isSet(porta)) r.modifiche.porta = portaValida(parser.value(porta).trimmed());
      if (parser.isSet(account)) r.modifiche.account = parser.value(account);
      if (r.modifiche.server && r.modifiche.server->isEmpty())
        throw Exception(QStringLiteral(
            "Il server indicato con --server è vuoto: serve il nome del server della casella"));
      r.chiediParolaChiave = parser.isSet(parolaChiaveOpzione);
      if (parser.isSet(descrittore)) {
        bool ok = false;
        const int fd = parser.value(descrittore).toInt(&ok);
        if (!ok || fd < 0)
          throw Exception(
              QStringLiteral("Con --parola-chiave-fd serve il numero di un descrittore"));
        r.descrittoreParolaChiave = fd;
      }
      r.protocollo = parser.value(protocollo).trimmed();
      r.sicurezza = parser.value(sicurezza).trimmed();
      return casella(r);
    }
    for (const QCommandLineOption* solaCasella :
         {&parolaChiaveOpzione, &descrittore, &protocollo, &sicurezza})
      if (parser.isSet(*solaCasella))
        throw Exception(QStringLiteral("L'opzione --%1 vale solo con --casella")
                            .arg(solaCasella->names().constFirst()));
    for (const QCommandLineOption* richiesta : {&ditta, &posta, &server, &account})
      if (parser.value(*richiesta).isEmpty()) {
        scrivi(stderr, QStringLiteral("Manca --%1").arg(richiesta->names().constFirst()));
        return 2;
      }
    const Richiesta r{parser.value(installazione),
                      QFileInfo(parser.value(ditta)).absoluteFilePath(),
                      QDir::cleanPath(QFileInfo(parser.value(posta)).absoluteFilePath()) + u'/',
                      parser.value(server),
                      parser.value(porta),
                      parser.value(account)};
    return crea(r);
  } catch (const Exception& failure) {
    scrivi(stderr, fb::oneLine(failure.message()));
    if (!failure.detail().isEmpty()) scrivi(stderr, failure.detail());
    return 1;
  }
}
