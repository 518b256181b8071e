#pragma once
// Finding and opening a database from the folder it lies in: dati.ini beside it names the
// server, an alias or the folder on the server; every connection string the installation
// allows is tried in turn, and a database that cannot be opened is created.
#include <QString>
#include <functional>

class QObject;
class TIBDatabase;

// Connects database to path (through server when one is given; a drive letter replaces the
// path's first character), with the default credentials for an empty user or password. When
// the connection fails the database is created there (page size 4096, dialect 3) and
// "Effettuata creazione data base" is shown. true when database is connected; no exception
// leaves it for a failed connection or creation.
bool AttivaDatabase(TIBDatabase& database, const QString& path, const QString& server,
                    const QString& letter, const QString& user, const QString& password);

// The connection string AttivaDatabase uses: path unchanged without a server, otherwise
// server ":" path, with the path's first character replaced by the letter when one is given.
QString connectionString(const QString& path, const QString& server, const QString& letter);

struct ConversionePercorso {
  QString folder;   // the folder in the server's own notation
  bool namedShare;  // the share is published under a name, not a drive letter
  bool gaveUp;      // a named share without a path on the server: the warning was shown
};

// Turns a network folder \\server\share\rest\ into the server's notation: server:C:\rest\ for
// a disk shared under its letter, server:pathOnServer for a share published under a name.
// Without pathOnServer for a named share it shows its warning and gives up.
ConversionePercorso ConvertiPercorsoRete(const QString& networkFolder, const QString& pathOnServer,
                                         bool namedShare = false);

// Finds and opens the database file fileName ("archivio.fdb" when empty) of folder (ending with
// a separator), asking where the server is (owner owns the dialog) when nothing else works.
// true when database is connected, opened or created. An error writing dati.ini passes on.
bool ConnettiArchivio(TIBDatabase& database, const QString& folder, const QString& fileName,
                      const QString& user, const QString& password, QObject* owner);

// One connection attempt, with AttivaDatabase's arguments.
using TentativoConnessione =
    std::function<bool(TIBDatabase& database, const QString& path, const QString& server,
                       const QString& letter, const QString& user, const QString& password)>;
// ConnettiArchivio with every attempt made through attempt instead of AttivaDatabase (tests
// record the connection strings through it).
bool ConnettiArchivio(TIBDatabase& database, const QString& folder, const QString& fileName,
                      const QString& user, const QString& password, QObject* owner,
                      const TentativoConnessione& attempt);
