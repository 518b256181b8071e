// velarin-prova: a trial user registry and company database for a first try of an
// installation, made with the program's own parameter-store operations, so that the check and a
// first import can run before the installation is pointed at the real company database.
//
//   velarin-prova [--installazione DIR] --ditta FILE --posta DIR --server HOST [--porta N]
//                 --account NAME
//
// It reads the installation's ParametriVelarin.ini (Utente, Ditta, PercorsoDatabase) and makes
// two new databases, opened in-process: the user registry at PercorsoDatabase, whose user has
// "Archivio" pointing at FILE in the section named by Ditta, and the company database FILE with
// the tables the import uses, the user's operator, a settings row for the mailbox (messages
// kept on the server) and the mail folder DIR as the contacts' base folder. The mailbox password
// comes from VELARIN_PROVA_PAROLA_CHIAVE, else from the first line of standard input. Neither
// database may exist already: a real registry or company database is never touched.
#include <termios.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <memory>
#include <string>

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

namespace {

const QString kParametri = QStringLiteral("ParametriVelarin.ini");
const QString kConfig = QStringLiteral("CONFIG");

void scrivi(std::FILE* out, const QString& line) {
  std::fprintf(out, "%s\n", line.toLocal8Bit().constData());
}

// The mailbox password: the environment, or one line of standard input (not echoed on a
// terminal).
QString parolaChiave() {
  const QString daAmbiente = qEnvironmentVariable("VELARIN_PROVA_PAROLA_CHIAVE");
  if (!daAmbiente.isEmpty()) return daAmbiente;
  const bool terminale = ::isatty(STDIN_FILENO) != 0;
  termios prima{};
  if (terminale) {
    std::fprintf(stderr, "Parola chiave della casella di posta: ");
    std::fflush(stderr);
    ::tcgetattr(STDIN_FILENO, &prima);
    termios senzaEco = prima;
    senzaEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &senzaEco);
  }
  std::string riga;
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
    riga.push_back(static_cast<char>(c));
  if (terminale) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &prima);
    std::fprintf(stderr, "\n");
  }
  if (!riga.empty() && riga.back() == '\r') riga.pop_back();
  return QString::fromLocal8Bit(riga.c_str());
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

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("velarin-prova"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Crea un registro utenti e un database della ditta di prova per un'installazione di "
      "Velarin.\nLa parola chiave della casella viene da VELARIN_PROVA_PAROLA_CHIAVE o dalla "
      "prima riga dello standard input."));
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
  parser.addOptions({installazione, ditta, posta, server, porta, account});
  parser.process(application);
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
  try {
    return crea(r);
  } catch (const Exception& failure) {
    scrivi(stderr, fb::oneLine(failure.message()));
    if (!failure.detail().isEmpty()) scrivi(stderr, failure.detail());
    return 1;
  }
}
