#include "db/DatabaseLocation.h"

#include "db/Credentials.h"
#include "db/FbApi.h"
#include "db/IBDatabase.h"
#include "db/ParameterLines.h"
#include "db/ServerLocation.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/UserInteraction.h"

namespace {

const QString kConfig = QStringLiteral("CONFIG");
const QChar kBackslash = u'\\';

QString orDefault(const QString& value, const QString& def) {
  return value.isEmpty() ? def : value;
}

// "The database <path> could not be opened: <why>", for the boxes that follow a failed attempt.
QString notOpenedText(const TIBDatabase& database, const QString& path) {
  const QString why = database.whyNotOpen();
  return why.isEmpty() ? QStringLiteral("The database %1 could not be opened").arg(path)
                       : QStringLiteral("The database %1 could not be opened: %2").arg(path, why);
}

}  // namespace

QString connectionString(const QString& path, const QString& server, const QString& letter) {
  if (server.isEmpty()) return path;
  const QString onServer = letter.isEmpty() ? path : letter + path.mid(1);
  return server + u':' + onServer;
}

bool AttivaDatabase(TIBDatabase& database, const QString& path, const QString& server,
                    const QString& letter, const QString& user, const QString& password) {
  const QString userName = orDefault(user, defaultDatabaseUser());
  const QString secret = orDefault(password, defaultDatabasePassword());
  try {
    database.SetConnected(false);
  } catch (const Exception&) {
    // A connection already lost: it is dropped all the same, and the new one goes ahead.
  }
  database.SetLoginPrompt(false);
  // No character set is named: the connection works in NONE, text in the ANSI code page.
  database.Params() =
      QStringList{QStringLiteral("user_name=") + userName, QStringLiteral("password=") + secret};
  database.SetDatabaseName(connectionString(path, server, letter));
  try {
    database.SetConnected(true);
    return true;
  } catch (const Exception&) {
    // Not there, or not reachable: try to create it at the same place.
  }
  const QString whyNotOpened = database.attachFailure();
  // Between double quotes, so "=" and edge blanks stay part of the values; an inner double
  // quote is written twice.
  database.Params() = QStringList{QStringLiteral("USER ") + quotedParameterValue(userName),
                                  QStringLiteral("PASSWORD ") + quotedParameterValue(secret),
                                  QStringLiteral("PAGE_SIZE 4096")};
  database.SetSQLDialect(3);
  try {
    database.CreateDatabase();
  } catch (const Exception&) {
    return false;
  }
  // Which file is new, and why the one expected there did not open: a mistyped path makes a
  // new empty database, and this is where that shows.
  userInteraction().ShowMessage(QStringLiteral("Effettuata creazione data base"),
                                QStringLiteral("Created %1, which could not be opened: %2")
                                    .arg(database.DatabaseName(), fb::oneLine(whyNotOpened)));
  return true;
}

ConversionePercorso ConvertiPercorsoRete(const QString& networkFolder, const QString& pathOnServer,
                                         bool namedShare) {
  // \\server\share\rest\: the text before the next backslash, empty when there is none.
  QString rest = networkFolder.mid(2);
  const qsizetype afterServer = rest.indexOf(kBackslash);
  const QString server = afterServer < 0 ? QString() : rest.left(afterServer);
  rest.remove(0, afterServer + 1);
  const qsizetype afterShare = rest.indexOf(kBackslash);
  const QString share = afterShare < 0 ? QString() : rest.left(afterShare);

  if (share.size() <= 1) {  // a disk shared under its letter: SRV\C\Dati\ -> SRV:C:\Dati\ .
    QString folder = server + u':' + rest;
    const qsizetype firstBackslash = folder.indexOf(kBackslash);
    if (firstBackslash >= 0) folder.insert(firstBackslash, u':');
    return {folder, namedShare, false};
  }
  if (!pathOnServer.isEmpty()) return {server + u':' + pathOnServer, true, false};
  userInteraction().ShowMessage(
      QString::fromUtf8("Attenzione: il disco con gli archivi è stato condiviso in rete con un "
                        "nome - ") +
      share +
      QStringLiteral(" - e non con la lettera che lo identifica. Si consiglia di correggere la "
                     "condivisione oppure ") +
      QStringLiteral("di correggere manualmente la sezione Percorso Nel Server nel file Dati.ini "
                     "accanto al database"));
  return {rest, true, true};
}

bool ConnettiArchivio(TIBDatabase& database, const QString& folder, const QString& fileName,
                      const QString& user, const QString& password, QObject* owner) {
  return ConnettiArchivio(database, folder, fileName, user, password, owner, AttivaDatabase);
}

bool ConnettiArchivio(TIBDatabase& database, const QString& folder, const QString& fileName,
                      const QString& user, const QString& password, QObject* owner,
                      const TentativoConnessione& attempt) {
  const QString file = fileName.isEmpty() ? QStringLiteral("archivio.fdb") : fileName;
  const TIniFile datiIni(folder + QStringLiteral("dati.ini"));
  const auto tryPath = [&](const QString& path, const QString& server, const QString& letter) {
    return attempt(database, path, server, letter, user, password);
  };

  const QString nomeServer = datiIni.ReadString(kConfig, QStringLiteral("Nome Server"), {});
  const QString alias = datiIni.ReadString(kConfig, QStringLiteral("Alias"), {});
  if (!nomeServer.isEmpty() && !alias.isEmpty() && tryPath(nomeServer + u':' + alias, {}, {}))
    return true;

  QString percorsoDatabase = datiIni.ReadString(kConfig, QStringLiteral("PercorsoDatabase"), {});
  if (!percorsoDatabase.isEmpty()) {
    if (!percorsoDatabase.endsWith(kBackslash)) percorsoDatabase += kBackslash;
    return tryPath(QStringLiteral("\\\\") + nomeServer + kBackslash + percorsoDatabase + file, {},
                   {});
  }

  ConversionePercorso working{folder, false, false};
  if (folder.contains(QStringLiteral("\\\\"))) {
    working = ConvertiPercorsoRete(
        folder, datiIni.ReadString(kConfig, QStringLiteral("Percorso Nel Server"), {}));
  }
  if (working.gaveUp) return false;
  const QString local = working.folder + file;
  if (tryPath(local, {}, {})) return true;
  const QString notOpened = notOpenedText(database, local);
  if (working.namedShare) {
    userInteraction().ShowMessage(
        QStringLiteral(
            "Errore: nonostante le configurazioni, il particolare percorso di rete sta rendendo "
            "impossibile l'attivazione del database"),
        notOpened);
    return false;
  }

  // The question's box says that dati.ini was not found; what failed first is the database.
  const PosizioneServer posizione = ChiediPosizioneServer(folder, owner, notOpened);
  if (posizione.server.isEmpty()) {
    userInteraction().ShowMessage(
        QStringLiteral("Apertura / creazione del database non riuscita!"),
        QStringLiteral("No server was given to open %1 through: %2")
            .arg(local, userInteraction().CanShowDialogs()
                            ? QStringLiteral("the question was cancelled")
                            : QStringLiteral("a run without a window cannot ask for one")));
    return false;
  }
  return tryPath(local, posizione.server, posizione.letter);
}
