// The parameter store itself: construction, the parameter file, opening the user registry and
// the lookups of the configured user's settings text.
#include "params/OrbIni22.h"

#include <QDir>
#include <QFileInfo>

#include "db/DatabaseLocation.h"
#include "db/IBDatabase.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "params/RegistryAccess.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/SettingsText.h"
#include "platform/UserInteraction.h"

namespace {

const QString kSezioneConfig = QStringLiteral("CONFIG");
// Used by the two shorter constructors; only the three-argument one lets the caller name another
// file.
const QString kFileParametriPredefinito = QStringLiteral("parametriquery.ini");
// Section of the settings text that is searched when the parameter file has no "Ditta" key. The
// lookup and descriviValoreMancante share it, so the explanation speaks of the section that was
// really searched.
const QString kDittaPredefinita = QStringLiteral("query_esterno");

// An empty folder stands for the current one, never for the root of the file system.
QString cartellaBase(const QString& percorso) {
  return includeTrailingSeparator(percorso.isEmpty() ? QStringLiteral(".") : percorso);
}

}  // namespace

TOrbIni22::TOrbIni22(QObject* owner)
    : TOrbIni22(owner, executableFolder(), kFileParametriPredefinito) {}

TOrbIni22::TOrbIni22(QObject* owner, const QString& Percorso)
    : TOrbIni22(owner, Percorso, kFileParametriPredefinito) {}

// The other constructors end here. Nothing is read or opened yet: every lookup reads the parameter
// file again through a new TIniFile.
TOrbIni22::TOrbIni22(QObject* owner, const QString& Percorso, const QString& FileParametri)
    : QObject(owner), FILE_PARAMETRI(FileParametri), PercorsoBase(cartellaBase(Percorso)) {}

bool TOrbIni22::esisteFileParametri() const {
  return QFileInfo(fileParametri()).isFile();
}

std::unique_ptr<TIniFile> TOrbIni22::getFileParametriIni() const {
  return std::make_unique<TIniFile>(fileParametri());
}

TOrbIni22::PosizioneRegistro TOrbIni22::leggiPosizione(const TIniFile& ini) {
  // A missing key gives an empty string, which is what ConnettiDatabaseUtenti tests. The values
  // must stay in the order of the structure's fields: all four are strings, so two swapped ones
  // would still compile.
  return PosizioneRegistro{
      ini.ReadString(kSezioneConfig, QStringLiteral("PercorsoDatabase"), QString()),
      ini.ReadString(kSezioneConfig, QStringLiteral("Nome Server"), QString()),
      ini.ReadString(kSezioneConfig, QStringLiteral("Alias"), QString()),
      ini.ReadString(kSezioneConfig, QStringLiteral("Lettera Disco Server"), QString())};
}

// With a server and an alias the server knows the registry by name, and the path and the drive
// letter do not matter. The default credentials of the connection layer apply.
bool TOrbIni22::ConnettiDatabaseUtenti(TIBDatabase& Database, const QString& FileUserFdb,
                                       const QString& NomeServer, const QString& Alias,
                                       const QString& LetteraDiscoServer) {
  // Both are needed: server "srv" with alias "utenti" opens "srv:utenti", passed whole as the
  // database name with the server argument empty. An alias without a server is ignored and the
  // file path is used.
  if (!NomeServer.isEmpty() && !Alias.isEmpty())
    AttivaDatabase(Database, NomeServer + u':' + Alias, QString(), QString(), QString(), QString());
  else
    AttivaDatabase(Database, FileUserFdb, NomeServer, LetteraDiscoServer, QString(), QString());
  return Database.Connected();
}

// Whether it opened is not tested here: a registry that could be neither opened nor created
// makes the caller's first transaction fail with the database layer's error.
std::unique_ptr<TIBDatabase> TOrbIni22::apriRegistro(const PosizioneRegistro& posizione) {
  auto database = std::make_unique<TIBDatabase>();
  ConnettiDatabaseUtenti(*database, posizione.FileUserFdb, posizione.NomeServer, posizione.Alias,
                         posizione.LetteraDiscoServer);
  return database;
}

// Opens the registry and starts a transaction on it, always read committed, with the caller's
// options added. The database object is on the heap, so its address stays valid for the
// transaction when the session is returned.
TOrbIni22::SessioneRegistro TOrbIni22::apriSessioneRegistro(const PosizioneRegistro& posizione,
                                                            int opzioni) {
  SessioneRegistro sessione;
  sessione.database = apriRegistro(posizione);
  try {
    sessione.transaction = CreaTransazione(*sessione.database, kOpzioniReadCommitted | opzioni);
  } catch (Exception& failure) {
    // With the registry connected, the error belongs to the transaction itself and passes
    // unchanged. The reason has to be collected here, because the database object goes when the
    // exception leaves this function.
    if (!sessione.database->Connected()) {
      // The transaction failed only because the registry did not open: that is the cause.
      const QString motivo = QStringLiteral("Il %1, indicato in %2, non si apre: %3")
                                 .arg(nomeRegistro(*sessione.database), fileParametri(),
                                      sessione.database->whyNotOpen());
      failure.setDetail(motivo);
      failure.setCause(motivo);
    }
    // Rethrows the object caught by reference, with the detail just added and its own type; "throw
    // failure" would cut it down to a plain Exception.
    throw;
  }
  return sessione;
}

// Has no article, so that messages can put "Il", "dal" or "del" before it.
QString TOrbIni22::nomeRegistro(const TIBDatabase& database) {
  return QStringLiteral("registro utenti ") + database.DatabaseName();
}

QString TOrbIni22::ValoreKestaUser(const QString& Nome) {
  return ValoreKestaUser(Nome, QString());
}

// Without a parameter file the result is empty, whatever Default says; ValoreConfigIni gives its
// Default in the same case.
QString TOrbIni22::ValoreKestaUser(const QString& Nome, const QString& Default) {
  if (!esisteFileParametri()) return QString();
  return ValoreKestaUser(fileParametri(), Nome, Default);
}

// All parameters of these overloads are strings, so the number of arguments alone picks one: three
// mean a parameter file, a name and a default, four mean user, company, name and default. One
// argument more or less compiles and changes the meaning.
QString TOrbIni22::ValoreKestaUser(const QString& FileIniPercorso, const QString& Nome,
                                   const QString& Default) {
  const TIniFile ini(FileIniPercorso);
  const PosizioneRegistro posizione = leggiPosizione(ini);
  return ValoreKestaUser(
      posizione.FileUserFdb, posizione.NomeServer, posizione.Alias, posizione.LetteraDiscoServer,
      ini.ReadString(kSezioneConfig, QStringLiteral("Utente"), QStringLiteral("0")),
      ini.ReadString(kSezioneConfig, QStringLiteral("Ditta"), kDittaPredefinita), Nome, Default);
}

// User and company are the caller's; the parameter file gives only the position of the registry.
QString TOrbIni22::ValoreKestaUser(const QString& UtenteIni, const QString& DittaIni,
                                   const QString& Nome, const QString& Default) {
  if (!esisteFileParametri()) return QString();
  const PosizioneRegistro posizione = leggiPosizione(*getFileParametriIni());
  return ValoreKestaUser(posizione.FileUserFdb, posizione.NomeServer, posizione.Alias,
                         posizione.LetteraDiscoServer, UtenteIni, DittaIni, Nome, Default);
}

// The shorter overloads end here. The registry is opened, the user's whole settings text is read
// and parsed, and one key of section DittaIni is taken from it. Connection and transaction last
// for this one call.
QString TOrbIni22::ValoreKestaUser(const QString& FileUserFdb, const QString& NomeServer,
                                   const QString& Alias, const QString& LetteraDiscoServer,
                                   const QString& UtenteIni, const QString& DittaIni,
                                   const QString& Nome, const QString& Default) {
  // Read-only: a transaction that writes nothing ends without a page written to the registry
  // (the import looks a value up for every message).
  const SessioneRegistro sessione = apriSessioneRegistro(
      {FileUserFdb, NomeServer, Alias, LetteraDiscoServer}, kOpzioneSoloLettura);
  QString testo;
  // Opening stays outside this block, so its errors keep the explanation given by
  // apriSessioneRegistro. A detail that the read itself has set is kept too.
  try {
    testo = leggiTestoImpostazioni(*sessione.database, *sessione.transaction, UtenteIni);
  } catch (Exception& failure) {
    // A registry that opened but is not one (a new empty file where a path was mistyped).
    if (failure.detail().isEmpty())
      failure.setDetail(
          QStringLiteral("Lettura del testo delle impostazioni dell'utente %1 (UTENTI.TILBORA) "
                         "dal %2, indicato in %3")
              .arg(UtenteIni, nomeRegistro(*sessione.database), fileParametri()));
    throw;
  }
  // Default comes into play only here: a registry that cannot be opened or read raises instead of
  // giving it.
  return TSettingsText::Parse(testo).ReadString(DittaIni, Nome, Default);
}

// Follows the path of a lookup and names the first thing missing: the user's row, the section, the
// key, then its text. An empty result means that the value is there now. It reads everything
// again, so it can also raise as a lookup does.
QString TOrbIni22::descriviValoreMancante(const QString& FileIniPercorso, const QString& Nome) {
  const TIniFile ini(FileIniPercorso);
  // Named as a reader finds it (the start-up names the file with two separators in a row).
  const QString fileIni = QDir::cleanPath(FileIniPercorso);
  const QString utente =
      ini.ReadString(kSezioneConfig, QStringLiteral("Utente"), QStringLiteral("0"));
  const QString ditta = ini.ReadString(kSezioneConfig, QStringLiteral("Ditta"), kDittaPredefinita);
  const SessioneRegistro sessione = apriSessioneRegistro(leggiPosizione(ini), kOpzioneSoloLettura);
  const QString registro = nomeRegistro(*sessione.database);
  // Tested before the text is read, so that a missing user is not reported as a missing section.
  if (!esisteUtente(*sessione.database, *sessione.transaction, utente))
    return QStringLiteral("L'utente %1 (Utente in %2) non ha una riga nella tabella UTENTI del %3")
        .arg(utente, fileIni, registro);
  const QString dove =
      QStringLiteral("nel testo delle impostazioni dell'utente %1 (UTENTI.TILBORA del %2)")
          .arg(utente, registro);
  const TSettingsText testo = TSettingsText::Parse(
      leggiTestoImpostazioni(*sessione.database, *sessione.transaction, utente));
  if (!testo.HasSection(ditta)) {
    // Sections A and B are shown as "[A], [B]": the separator closes one bracket and opens the
    // next, and the pattern supplies the outer two.
    const QStringList sezioni = testo.Sections();
    return QStringLiteral("La sezione [%1] (Ditta in %2) manca %3; %4")
        .arg(ditta, fileIni, dove,
             sezioni.isEmpty() ? QStringLiteral("il testo non ha sezioni")
                               : QStringLiteral("sezioni presenti: [%1]")
                                     .arg(sezioni.join(QStringLiteral("], ["))));
  }
  if (!testo.HasKey(ditta, Nome))
    return QStringLiteral("La sezione [%1] %2 non ha la chiave %3").arg(ditta, dove, Nome);
  // ReadString with an empty default cannot tell a missing key from an empty one, so HasKey has to
  // come first.
  if (testo.ReadString(ditta, Nome, QString()).isEmpty())
    return QStringLiteral("La chiave %1 della sezione [%2] %3 è vuota").arg(Nome, ditta, dove);
  return QString();
}

// Default stands in for an empty text, and so also for a missing parameter file or key. Any other
// text goes to StrToInt, even when it is not a number.
int TOrbIni22::ValoreKestaUserInt(const QString& Nome, int Default) {
  const QString valore = ValoreKestaUser(Nome);
  return valore.isEmpty() ? Default : StrToInt(valore);
}

// Reads the parameter file's own CONFIG section; the user registry is not opened.
QString TOrbIni22::ValoreConfigIni(const QString& Nome, const QString& Default) {
  if (!esisteFileParametri()) return Default;
  return getFileParametriIni()->ReadString(kSezioneConfig, Nome, Default);
}

int TOrbIni22::NumeroUtente() {
  return getFileParametriIni()->ReadInteger(kSezioneConfig, QStringLiteral("Utente"), 0);
}

// Names the registry without connecting. The choice between alias and path repeats the one in
// ConnettiDatabaseUtenti, and the two must change together.
QString TOrbIni22::PosizioneRegistroUtenti() const {
  const PosizioneRegistro posizione = leggiPosizione(*getFileParametriIni());
  if (!posizione.NomeServer.isEmpty() && !posizione.Alias.isEmpty())
    return posizione.NomeServer + u':' + posizione.Alias;
  return connectionString(posizione.FileUserFdb, posizione.NomeServer,
                          posizione.LetteraDiscoServer);
}

// The given file serves this call only: later lookups still read fileParametri(). When it is
// missing the user gets a message and the caller gets no error.
void TOrbIni22::Inizializza(const QString& FileParametriQuery) {
  if (!QFileInfo(FileParametriQuery).isFile()) {
    userInteraction().ShowMessage(QStringLiteral("File mancante ") + FileParametriQuery);
    return;
  }
  const PosizioneRegistro posizione = leggiPosizione(TIniFile(FileParametriQuery));
  apriRegistro(posizione);  // opened (or created) and released at once
}
