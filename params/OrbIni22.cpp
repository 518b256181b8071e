// The parameter store itself: construction, the parameter file, opening the user registry and
// the lookups of the configured user's settings text.
#include "params/OrbIni22.h"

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
const QString kFileParametriPredefinito = QStringLiteral("parametriquery.ini");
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

TOrbIni22::TOrbIni22(QObject* owner, const QString& Percorso, const QString& FileParametri)
    : QObject(owner), FILE_PARAMETRI(FileParametri), PercorsoBase(cartellaBase(Percorso)) {}

bool TOrbIni22::esisteFileParametri() const {
  return QFileInfo(fileParametri()).isFile();
}

std::unique_ptr<TIniFile> TOrbIni22::getFileParametriIni() const {
  return std::make_unique<TIniFile>(fileParametri());
}

TOrbIni22::PosizioneRegistro TOrbIni22::leggiPosizione(const TIniFile& ini) {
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

TOrbIni22::SessioneRegistro TOrbIni22::apriSessioneRegistro(const PosizioneRegistro& posizione,
                                                            int opzioni) {
  SessioneRegistro sessione;
  sessione.database = apriRegistro(posizione);
  sessione.transaction = CreaTransazione(*sessione.database, kOpzioniReadCommitted | opzioni);
  return sessione;
}

QString TOrbIni22::ValoreKestaUser(const QString& Nome) {
  return ValoreKestaUser(Nome, QString());
}

QString TOrbIni22::ValoreKestaUser(const QString& Nome, const QString& Default) {
  if (!esisteFileParametri()) return QString();
  return ValoreKestaUser(fileParametri(), Nome, Default);
}

QString TOrbIni22::ValoreKestaUser(const QString& FileIniPercorso, const QString& Nome,
                                   const QString& Default) {
  const TIniFile ini(FileIniPercorso);
  const PosizioneRegistro posizione = leggiPosizione(ini);
  return ValoreKestaUser(
      posizione.FileUserFdb, posizione.NomeServer, posizione.Alias, posizione.LetteraDiscoServer,
      ini.ReadString(kSezioneConfig, QStringLiteral("Utente"), QStringLiteral("0")),
      ini.ReadString(kSezioneConfig, QStringLiteral("Ditta"), kDittaPredefinita), Nome, Default);
}

QString TOrbIni22::ValoreKestaUser(const QString& UtenteIni, const QString& DittaIni,
                                   const QString& Nome, const QString& Default) {
  if (!esisteFileParametri()) return QString();
  const PosizioneRegistro posizione = leggiPosizione(*getFileParametriIni());
  return ValoreKestaUser(posizione.FileUserFdb, posizione.NomeServer, posizione.Alias,
                         posizione.LetteraDiscoServer, UtenteIni, DittaIni, Nome, Default);
}

QString TOrbIni22::ValoreKestaUser(const QString& FileUserFdb, const QString& NomeServer,
                                   const QString& Alias, const QString& LetteraDiscoServer,
                                   const QString& UtenteIni, const QString& DittaIni,
                                   const QString& Nome, const QString& Default) {
  // Read-only: a transaction that writes nothing ends without a page written to the registry
  // (the import looks a value up for every message).
  const SessioneRegistro sessione = apriSessioneRegistro(
      {FileUserFdb, NomeServer, Alias, LetteraDiscoServer}, kOpzioneSoloLettura);
  const QString testo =
      leggiTestoImpostazioni(*sessione.database, *sessione.transaction, UtenteIni);
  return TSettingsText::Parse(testo).ReadString(DittaIni, Nome, Default);
}

int TOrbIni22::ValoreKestaUserInt(const QString& Nome, int Default) {
  const QString valore = ValoreKestaUser(Nome);
  return valore.isEmpty() ? Default : StrToInt(valore);
}

QString TOrbIni22::ValoreConfigIni(const QString& Nome, const QString& Default) {
  if (!esisteFileParametri()) return Default;
  return getFileParametriIni()->ReadString(kSezioneConfig, Nome, Default);
}

int TOrbIni22::NumeroUtente() {
  return getFileParametriIni()->ReadInteger(kSezioneConfig, QStringLiteral("Utente"), 0);
}

void TOrbIni22::Inizializza(const QString& FileParametriQuery) {
  if (!QFileInfo(FileParametriQuery).isFile()) {
    userInteraction().ShowMessage(QStringLiteral("File mancante ") + FileParametriQuery);
    return;
  }
  const PosizioneRegistro posizione = leggiPosizione(TIniFile(FileParametriQuery));
  apriRegistro(posizione);  // opened (or created) and released at once
}
