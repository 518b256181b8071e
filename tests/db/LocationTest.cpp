// Finding and opening a database from its folder: the connection strings tried, in order, for
// every kind of folder and dati.ini (through a seam that records the attempts), and real
// embedded opens and creations.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <set>
#include <vector>

#include "db/Credentials.h"
#include "db/DatabaseLocation.h"
#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/OrbIn2Form.h"
#include "db/Transactions.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/RecordingInteraction.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestDatabase.h"

namespace {

using Kind = RecordingInteraction::Kind;

// Compared whole with the recorded message, so any change of wording or punctuation must be made
// here too. It goes through fromUtf8 because of the accented letter.
const QString kNamedShareWarning = QString::fromUtf8(
    "Attenzione: il disco con gli archivi è stato condiviso in rete con un nome - Archivi - e "
    "non con la lettera che lo identifica. Si consiglia di correggere la condivisione oppure di "
    "correggere manualmente la sezione Percorso Nel Server nel file Dati.ini accanto al "
    "database");
// Expected when the path from Percorso Nel Server has been tried and did not open.
const QString kNamedShareError = QStringLiteral(
    "Errore: nonostante le configurazioni, il particolare percorso di rete sta rendendo "
    "impossibile l'attivazione del database");
// Shown after the folder's own database fails to open and there is no dati.ini; the user is asked
// for a server after it.
const QString kNotFound = QStringLiteral("Non trovato dati.ini");
// Follows kNotFound when the question for a server gets no answer, either because it is cancelled
// or because nobody can be asked.
const QString kFailed = QStringLiteral("Apertura / creazione del database non riuscita!");
const QString kCreated = QStringLiteral("Effettuata creazione data base");

// ---- connection strings and network folders (no database involved) ----

struct StringCase {
  const char* path;
  const char* server;
  // Takes the place of the drive letter in the path, but only when a server is given too.
  const char* letter;
  const char* expected;
};

class ConnectionString : public testing::TestWithParam<StringCase> {};

// Without a server the path stays as it is, whatever the letter. With SRV and E, "C:\Dati\a.fdb"
// turns into "SRV:E:\Dati\a.fdb"; with SRV and no letter the path keeps its own C.
TEST_P(ConnectionString, PutsServerAndLetterInFrontOfThePath) {
  const StringCase& c = GetParam();
  EXPECT_EQ(connectionString(c.path, c.server, c.letter), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionString,
    testing::Values(StringCase{"C:\\Dati\\a.fdb", "", "", "C:\\Dati\\a.fdb"},
                    StringCase{"C:\\Dati\\a.fdb", "", "E", "C:\\Dati\\a.fdb"},
                    StringCase{"C:\\Dati\\a.fdb", "SRV", "", "SRV:C:\\Dati\\a.fdb"},
                    StringCase{"C:\\Dati\\a.fdb", "SRV", "E", "SRV:E:\\Dati\\a.fdb"},
                    StringCase{"/srv/dati/a.fdb", "localhost", "", "localhost:/srv/dati/a.fdb"}));

struct NetworkCase {
  const char* folder;
  // The folder as the server itself knows it. It counts only for a share with a name; a share
  // named by a single drive letter already tells the path.
  const char* pathOnServer;
  // The flag as the caller held it before the conversion. The case that passes true for a drive
  // letter share expects true back, so the conversion does not reset it.
  bool namedShareBefore;
  const char* expected;
  bool namedShare;
  bool gaveUp;
  bool warned;
};

void PrintTo(const NetworkCase& c, std::ostream* os) {
  *os << c.folder << " / " << c.pathOnServer;
}

class NetworkFolder : public testing::TestWithParam<NetworkCase> {};

// The result carries the converted folder and two flags, while the warning goes to the user and is
// read from the recorded interaction. A case without a warning expects an empty list, so a stray
// message fails as well.
TEST_P(NetworkFolder, BecomesTheServersOwnNotation) {
  InteractionScope user;
  const NetworkCase& c = GetParam();
  const ConversionePercorso result =
      ConvertiPercorsoRete(c.folder, c.pathOnServer, c.namedShareBefore);
  EXPECT_EQ(result.folder, c.expected);
  EXPECT_EQ(result.namedShare, c.namedShare);
  EXPECT_EQ(result.gaveUp, c.gaveUp);
  EXPECT_EQ(user->texts(Kind::Message),
            c.warned ? std::vector<QString>{kNamedShareWarning} : std::vector<QString>{});
}

// A one-letter share gives its drive: "\\SRV\C\Dati\" becomes "SRV:C:\Dati\", even with another
// path on the server at hand. A named share needs that path, which replaces everything after the
// server's name. Without it the conversion warns, sets gaveUp and leaves "Archivi\Dati\", which
// names no server.
INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkFolder,
    testing::Values(
        NetworkCase{"\\\\SRV\\C\\Dati\\", "", false, "SRV:C:\\Dati\\", false, false, false},
        NetworkCase{"\\\\SRV\\C\\Dati\\", "E:\\X\\", false, "SRV:C:\\Dati\\", false, false, false},
        NetworkCase{"\\\\SRV\\C\\", "", true, "SRV:C:\\", true, false, false},
        NetworkCase{"\\\\SRV\\Archivi\\Dati\\", "E:\\Archivi\\Dati\\", false,
                    "SRV:E:\\Archivi\\Dati\\", true, false, false},
        NetworkCase{"\\\\SRV\\Archivi\\Dati\\", "", false, "Archivi\\Dati\\", true, true, true}));

// ---- ConnettiArchivio: every connection string, recorded ----

struct Attempt {
  QString connection;
  QString user;
  QString password;
  // Lets two lists of attempts be compared in one step, so order, number, user and password all
  // count.
  bool operator==(const Attempt&) const = default;
};

// Server and letter are typed in whether the dialog is then confirmed or cancelled, so a cancelled
// case can show that its answers are ignored.
struct DialogAnswer {
  bool shown = false;  // false: the user cannot be asked (headless)
  bool ok = false;
  QString server;
  QString letter;
};

struct LocationCase {
  const char* what;
  QString folder;
  QString fileName;
  QStringList datiIni;      // lines of dati.ini; empty: no file
  // A connection string missing from this set fails to open. An empty set therefore makes the
  // search run through all its attempts.
  std::set<QString> opens;  // connection strings that succeed
  DialogAnswer dialog;
  // The exact sequence expected. An attempt too many after a success, or in a changed order, fails
  // the case.
  std::vector<QString> attempts;
  bool result;
  std::vector<QString> messages;
};

// GoogleTest finds this by argument type and prints the case's description on failure instead of
// its raw bytes.
void PrintTo(const LocationCase& c, std::ostream* os) {
  *os << c.what;
}

// The Windows folders of the cases are relative names here (backslash is an ordinary
// character on Linux), so each case works in a temporary current folder where folder +
// "dati.ini" is a real file.
class ConnettiArchivioCases : public testing::TestWithParam<LocationCase> {
 protected:
  // GTEST_SKIP returns from here at once, so on Windows previous_ stays empty and the current
  // folder is not touched.
  void SetUp() override {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the folders of the cases are real paths on Windows";
#endif
    testApplication();
    previous_ = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped, hence the check. The former folder is restored before
    // dir_ is destroyed, so the temporary folder is no longer the current one when it goes.
    if (!previous_.isEmpty()) QDir::setCurrent(previous_);
  }

  static void writeDatiIni(const QString& folder, const QStringList& lines) {
    // Plain joining is intended: with "C:\Dati\" the whole of "C:\Dati\dati.ini" is one file name
    // on Linux. The folder must therefore end with its separator.
    QFile file(folder + "dati.ini");
    // A failed assertion leaves only this helper, not the calling test, which would go on without
    // the file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(lines.join("\r\n").toLatin1());
  }

  TempDir dir_;
  QString previous_;
};

// The recorded attempts are the main result; the return value and the messages are checked beside
// them. The database object is never opened, since the recording function stands in for the real
// opening.
TEST_P(ConnettiArchivioCases, TriesTheConnectionStringsInOrder) {
  const LocationCase& c = GetParam();
  if (!c.datiIni.isEmpty()) writeDatiIni(c.folder, c.datiIni);
  InteractionScope user;
  if (c.dialog.shown) {
    user->answerDialog = [&](QDialog& dialog) {
      // The cast to a reference throws if some other dialog appears, so the test cannot go on with
      // the wrong form.
      auto& form = dynamic_cast<TOrbIn2Form&>(dialog);
      form.Edit1->setText(c.dialog.server);
      form.Edit2->setText(c.dialog.letter);
      (c.dialog.ok ? form.OKBtn : form.CancelBtn)->click();
    };
  }
  std::vector<Attempt> attempts;
  // Takes the same arguments as a real opening but only notes the connection string and
  // credentials, then answers from the case's set of strings that succeed.
  const auto record = [&](TIBDatabase&, const QString& path, const QString& server,
                          const QString& letter, const QString& userName, const QString& password) {
    attempts.push_back({connectionString(path, server, letter), userName, password});
    return c.opens.count(attempts.back().connection) > 0;
  };

  TIBDatabase database;
  EXPECT_EQ(ConnettiArchivio(database, c.folder, c.fileName, "utente", "segreto", nullptr, record),
            c.result);
  // User and password are the same in every attempt, including those made with a server from
  // dati.ini or the dialog.
  std::vector<Attempt> expected;
  for (const QString& connection : c.attempts)
    expected.push_back({connection, "utente", "segreto"});
  EXPECT_EQ(attempts, expected);
  EXPECT_EQ(user->texts(Kind::Message), c.messages);
  EXPECT_TRUE(user->texts(Kind::ErrorMessage).empty());
}

const QString kLocal = QStringLiteral("C:\\Dati\\");
const QString kLocalFile = QStringLiteral("C:\\Dati\\archivio.fdb");

// An alias comes before the folder. PercorsoDatabase is the only attempt, with its final separator
// added if missing. Otherwise the folder is tried first, then the same path through the server
// from dati.ini: "C:\Dati\" with SRV and E gives "SRV:E:\Dati\archivio.fdb", without a letter
// "SRV:C:\Dati\archivio.fdb". The user is asked only when the local attempt fails without
// dati.ini. Cases that prepare the answers X and Y expect no attempt with them, which shows that
// the dialog stays closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnettiArchivioCases,
    testing::Values(LocationCase{"empty file name, no dati.ini: the folder's archivio.fdb",
                                 kLocal,
                                 "",
                                 {},
                                 {kLocalFile},
                                 {},
                                 {kLocalFile},
                                 true,
                                 {}},
                    LocationCase{"file name given",
                                 kLocal,
                                 "ditta.fdb",
                                 {},
                                 {"C:\\Dati\\ditta.fdb"},
                                 {},
                                 {"C:\\Dati\\ditta.fdb"},
                                 true,
                                 {}},
                    LocationCase{"no dati.ini, nothing opens, nobody to ask",
                                 kLocal,
                                 "",
                                 {},
                                 {},
                                 {},
                                 {kLocalFile},
                                 false,
                                 {kNotFound, kFailed}},
                    LocationCase{"no dati.ini, nothing opens, dialog cancelled",
                                 kLocal,
                                 "",
                                 {},
                                 {},
                                 {true, false, "SRV", "E"},
                                 {kLocalFile},
                                 false,
                                 {kNotFound, kFailed}},
                    LocationCase{"no dati.ini, dialog answers server and letter",
                                 kLocal,
                                 "",
                                 {},
                                 {},
                                 {true, true, "SRV", "E"},
                                 {kLocalFile, "SRV:E:\\Dati\\archivio.fdb"},
                                 false,
                                 {kNotFound}},
                    LocationCase{"Nome Server and Alias: the alias first",
                                 kLocal,
                                 "ditta.fdb",
                                 {"[CONFIG]", "Nome Server=SRV", "Alias=ARCH"},
                                 {"SRV:ARCH"},
                                 {},
                                 {"SRV:ARCH"},
                                 true,
                                 {}},
                    LocationCase{"alias fails: the folder next",
                                 kLocal,
                                 "",
                                 {"[CONFIG]", "Nome Server=SRV", "Alias=ARCH"},
                                 {kLocalFile},
                                 {},
                                 {"SRV:ARCH", kLocalFile},
                                 true,
                                 {}},
                    LocationCase{"PercorsoDatabase without final separator, failing: no dialog",
                                 kLocal,
                                 "",
                                 {"[CONFIG]", "Nome Server=SRV", "PercorsoDatabase=D:\\Dati"},
                                 {},
                                 {},
                                 {"\\\\SRV\\D:\\Dati\\archivio.fdb"},
                                 false,
                                 {}},
                    LocationCase{"PercorsoDatabase with final separator",
                                 kLocal,
                                 "",
                                 {"[CONFIG]", "Nome Server=SRV", "PercorsoDatabase=D:\\Dati\\"},
                                 {"\\\\SRV\\D:\\Dati\\archivio.fdb"},
                                 {},
                                 {"\\\\SRV\\D:\\Dati\\archivio.fdb"},
                                 true,
                                 {}},
                    LocationCase{"disk shared under its letter",
                                 "\\\\SRV\\C\\Dati\\",
                                 "",
                                 {},
                                 {"SRV:C:\\Dati\\archivio.fdb"},
                                 {},
                                 {"SRV:C:\\Dati\\archivio.fdb"},
                                 true,
                                 {}},
                    LocationCase{"named share with Percorso Nel Server",
                                 "\\\\SRV\\Archivi\\Dati\\",
                                 "",
                                 {"[CONFIG]", "Percorso Nel Server=E:\\Archivi\\Dati\\"},
                                 {"SRV:E:\\Archivi\\Dati\\archivio.fdb"},
                                 {},
                                 {"SRV:E:\\Archivi\\Dati\\archivio.fdb"},
                                 true,
                                 {}},
                    LocationCase{"named share with Percorso Nel Server, failing",
                                 "\\\\SRV\\Archivi\\Dati\\",
                                 "",
                                 {"[CONFIG]", "Percorso Nel Server=E:\\Archivi\\Dati\\"},
                                 {},
                                 {true, true, "X", "Y"},
                                 {"SRV:E:\\Archivi\\Dati\\archivio.fdb"},
                                 false,
                                 {kNamedShareError}},
                    LocationCase{"named share without Percorso Nel Server: nothing tried",
                                 "\\\\SRV\\Archivi\\Dati\\",
                                 "",
                                 {},
                                 {},
                                 {true, true, "X", "Y"},
                                 {},
                                 false,
                                 {kNamedShareWarning}},
                    LocationCase{
                        "Nome Server and Lettera Disco Server after a failed local attempt",
                        kLocal,
                        "",
                        {"[CONFIG]", "Nome Server=SRV", "Lettera Disco Server=E"},
                        {"SRV:E:\\Dati\\archivio.fdb"},
                        {true, true, "X", "Y"},
                        {kLocalFile, "SRV:E:\\Dati\\archivio.fdb"},
                        true,
                        {}},
                    LocationCase{"Nome Server without letter after a failed local attempt",
                                 kLocal,
                                 "",
                                 {"[CONFIG]", "Nome Server=SRV"},
                                 {},
                                 {},
                                 {kLocalFile, "SRV:C:\\Dati\\archivio.fdb"},
                                 false,
                                 {}}));

// Uses the fixture for its temporary current folder only. As a TEST_F it has no parameter, so
// GetParam must not be called here.
TEST_F(ConnettiArchivioCases, TheDialogsAnswerIsKeptInDatiIni) {
  InteractionScope user;
  user->answerDialog = [](QDialog& dialog) {
    auto& form = dynamic_cast<TOrbIn2Form&>(dialog);
    form.Edit1->setText("SRV");
    form.Edit2->setText("E");
    form.OKBtn->click();
  };
  std::vector<QString> attempts;
  const auto record = [&](TIBDatabase&, const QString& path, const QString& server,
                          const QString& letter, const QString&, const QString&) {
    attempts.push_back(connectionString(path, server, letter));
    // Every attempt fails, so the search goes on to the dialog in the first run and to the stored
    // server in the second.
    return false;
  };
  TIBDatabase database;
  EXPECT_FALSE(ConnettiArchivio(database, kLocal, "", {}, {}, nullptr, record));
  // Read from the file itself, which the first call wrote although the attempt with those answers
  // also failed.
  const TIniFile datiIni(kLocal + "dati.ini");
  EXPECT_EQ(datiIni.ReadString("CONFIG", "Nome Server", ""), "SRV");
  EXPECT_EQ(datiIni.ReadString("CONFIG", "Lettera Disco Server", ""), "E");

  // The next run finds the server in dati.ini and asks no more.
  attempts.clear();
  // Clears the recorded events but not dialogsShown, which counts over both runs: the 1 expected
  // below is the first run's dialog.
  user->events.clear();
  EXPECT_FALSE(ConnettiArchivio(database, kLocal, "", {}, {}, nullptr, record));
  // The folder still comes first; the stored server and letter are used only after it fails.
  EXPECT_EQ(attempts, (std::vector<QString>{kLocalFile, "SRV:E:\\Dati\\archivio.fdb"}));
  EXPECT_EQ(user->dialogsShown, 1);
  EXPECT_TRUE(user->events.empty());
}

// The folder does not exist, so the failed opening leads to the dialog and the confirmed answer
// cannot be stored. The exception must leave ConnettiArchivio rather than turn into a false
// result.
TEST_F(ConnettiArchivioCases, AnErrorWritingDatiIniReachesTheCaller) {
  InteractionScope user;
  user->answerDialog = [](QDialog& dialog) {
    auto& form = dynamic_cast<TOrbIn2Form&>(dialog);
    form.Edit1->setText("SRV");
    form.OKBtn->click();
  };
  TIBDatabase database;
  const auto fail = [](TIBDatabase&, const QString&, const QString&, const QString&, const QString&,
                       const QString&) { return false; };
  try {
    ConnettiArchivio(database, "missing/", "", {}, {}, nullptr, fail);
    // Reached only if the call returns normally, which would mean the write error was swallowed.
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.message(), "Unable to write to missing/dati.ini");
  }
}

// ---- real embedded databases ----

class RealDatabase : public testing::Test {
 protected:
  // A database declared inside a test is destroyed before these members, so it is gone before the
  // folder that holds its file.
  TempDir dir;
  InteractionScope user;
};

// The two columns arrive as one text joined by a bar, for example "4096|3" for page size and SQL
// dialect. Dialect 3 is checked on every call. If no row comes back, value() gives empty texts:
// the dialect check fails and the size is 0.
int pageSize(TIBDatabase& database) {
  const QStringList sizeAndDialect =
      queryRows(database, "SELECT MON$PAGE_SIZE, MON$SQL_DIALECT FROM MON$DATABASE")
          .value(0)
          .split('|');
  EXPECT_EQ(sizeAndDialect.value(1), "3");
  return sizeAndDialect.value(0).toInt();
}

TEST_F(RealDatabase, OpensAnExistingDatabaseWithTheDefaultCredentials) {
  // Disconnected at once, so that the call under test is the one that opens the file.
  createDatabase(dir.file("ditta.fdb"))->SetConnected(false);
  TIBDatabase database;
  ASSERT_TRUE(AttivaDatabase(database, dir.file("ditta.fdb"), "", "", "", ""));
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.DatabaseName(), dir.file("ditta.fdb"));
  // Empty credentials are replaced by the defaults. The "user_name=" form marks an opening; a
  // creation leaves its clauses in Params instead.
  EXPECT_EQ(database.Params(), (QStringList{"user_name=" + defaultDatabaseUser(),
                                            "password=" + defaultDatabasePassword()}));
  EXPECT_TRUE(user->events.empty());
}

// The opening fails because the file is missing, and the creation follows within the same call.
// True therefore covers both outcomes, and only the message and Params tell them apart.
TEST_F(RealDatabase, CreatesAMissingDatabaseAndSaysSo) {
  TIBDatabase database;
  ASSERT_TRUE(AttivaDatabase(database, dir.file("nuovo.fdb"), "", "", "SYSDBA", "masterkey"));
  EXPECT_TRUE(database.Connected());
  EXPECT_TRUE(QFile::exists(dir.file("nuovo.fdb")));
  // The clauses for creating the database stay in Params afterwards, with user and password in
  // double quotes.
  EXPECT_EQ(database.Params(),
            (QStringList{"USER \"SYSDBA\"", "PASSWORD \"masterkey\"", "PAGE_SIZE 4096"}));
  EXPECT_EQ(pageSize(database), 4096);
  EXPECT_EQ(user->texts(Kind::Message), std::vector<QString>{kCreated});
}

// The folder is missing, so neither step can work. AttivaDatabase reports this by its result
// alone; the messages about a failed search come from ConnettiArchivio.
TEST_F(RealDatabase, NeitherOpenedNorCreatedGivesFalseSilently) {
  TIBDatabase database;
  EXPECT_FALSE(AttivaDatabase(database, dir.file("missing/x.fdb"), "", "", "", ""));
  EXPECT_FALSE(database.Connected());
  EXPECT_TRUE(user->events.empty());
}

// The same object is used twice without disconnecting it in between. Both files are new, so the
// creation message appears twice.
TEST_F(RealDatabase, AnOpenDatabaseIsDisconnectedBeforeTheNewAttempt) {
  TIBDatabase database;
  ASSERT_TRUE(AttivaDatabase(database, dir.file("a.fdb"), "", "", "", ""));
  ASSERT_TRUE(AttivaDatabase(database, dir.file("b.fdb"), "", "", "", ""));
  EXPECT_EQ(database.DatabaseName(), dir.file("b.fdb"));
  EXPECT_EQ(user->texts(Kind::Message), (std::vector<QString>{kCreated, kCreated}));
}

TEST_F(RealDatabase, ConnettiArchivioCreatesThenOpensTheFoldersArchive) {
  // The final slash is needed because the file name is appended directly to the folder.
  const QString folder = dir.path() + "/";
  {
    // The inner block ends this database's life before the second one opens the same file.
    TIBDatabase database;
    ASSERT_TRUE(ConnettiArchivio(database, folder, "", "", "", nullptr));
    EXPECT_EQ(database.DatabaseName(), folder + "archivio.fdb");
    EXPECT_TRUE(database.Connected());
  }
  EXPECT_EQ(user->texts(Kind::Message), std::vector<QString>{kCreated});
  // Without this the message from the creation would still be there, and the second run could not
  // be shown to be silent.
  user->events.clear();
  TIBDatabase database;
  ASSERT_TRUE(ConnettiArchivio(database, folder, "", "", "", nullptr));
  EXPECT_TRUE(database.Connected());
  EXPECT_TRUE(user->events.empty());
}

// No dialog answer is set, so the question cannot be put to anyone. Both messages are expected in
// this order, as in the recorded case with nobody to ask.
TEST_F(RealDatabase, ConnettiArchivioInAFolderThatCannotHoldADatabaseAsksAndGivesUp) {
  TIBDatabase database;
  EXPECT_FALSE(ConnettiArchivio(database, dir.file("missing") + "/", "", "", "", nullptr));
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(user->texts(Kind::Message), (std::vector<QString>{kNotFound, kFailed}));
}

// Default credentials (ISC_USER, ISC_PASSWORD) holding "=", edge blanks or a double quote:
// the database is created with them, then opened with them.
struct Credentials {
  const char* name;
  // Bytes rather than QString, because environment variables take bytes; the expected parameters
  // decode them as UTF-8.
  QByteArray user;
  QByteArray password;
};
void PrintTo(const Credentials& c, std::ostream* out) {
  *out << c.name;
}

// RealDatabase is a plain fixture, so the parameter interface is added beside it rather than
// inherited from TestWithParam.
class DefaultCredentials : public RealDatabase, public testing::WithParamInterface<Credentials> {
 protected:
  // Set before the test body runs, because AttivaDatabase falls back on these variables when it is
  // given empty credentials.
  void SetUp() override {
    environment.set("ISC_USER", GetParam().user);
    environment.set("ISC_PASSWORD", GetParam().password);
  }
  EnvironmentScope environment;
};

// Creation and opening write the credentials in different forms, quoted clauses and name=value
// pairs, so a value must survive both. The second call must find the file made by the first and
// open it with the same credentials.
TEST_P(DefaultCredentials, CreateTheDatabaseAndOpenIt) {
  const QString path = dir.file("nuovo.fdb");
  {
    TIBDatabase database;
    ASSERT_TRUE(AttivaDatabase(database, path, "", "", "", ""));
    EXPECT_TRUE(database.Connected());
    EXPECT_EQ(pageSize(database), 4096);
  }
  EXPECT_EQ(user->texts(Kind::Message), std::vector<QString>{kCreated});
  user->events.clear();
  TIBDatabase database;
  ASSERT_TRUE(AttivaDatabase(database, path, "", "", "", ""));
  // The value follows the first equals sign unchanged: the password "=" gives "password==". Edge
  // blanks and the double quote are expected as they stand, without trimming or escaping.
  EXPECT_EQ(database.Params(), (QStringList{"user_name=" + QString::fromUtf8(GetParam().user),
                                            "password=" + QString::fromUtf8(GetParam().password)}));
  EXPECT_TRUE(user->events.empty());  // opened, not created again
}

// The names contain letters only because the generator below makes them part of the test names,
// where GoogleTest allows no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Values, DefaultCredentials,
    testing::Values(Credentials{"PasswordWithEquals", "SYSDBA", "master=key"},
                    Credentials{"PasswordOfEquals", "SYSDBA", "="},
                    Credentials{"PasswordWithEdgeBlanks", "SYSDBA", " masterkey "},
                    Credentials{"PasswordWithQuote", "SYSDBA", "master\"key"},
                    Credentials{"UserWithEqualsAndBlank", "AMMIN=1 ", "masterkey"}),
    [](const auto& info) { return std::string(info.param.name); });

// Through a Firebird server on loopback (a private one of the test's own), where the password
// counts: the connection string is server ":" path, and a missing database is created by the
// server.
TEST_F(RealDatabase, ThroughAServerTheStringIsServerColonPath) {
  if (const QString missing = FirebirdServer::unavailable(); !missing.isEmpty()) {
    // Where the variable holds a nonzero number, a server that is not available fails the test
    // instead of skipping it, so a setup that relies on the server cannot pass unnoticed without
    // it.
    if (qEnvironmentVariableIntValue("VELARIN_FB_SERVER")) FAIL() << missing.toStdString();
    GTEST_SKIP() << missing.toStdString();
  }
  // Declared before both databases, so it is destroyed after them and keeps running as long as
  // they exist.
  const FirebirdServer server;
  const QString serverName = server.serverName();  // "localhost/<port>"
  {
    TIBDatabase database;
    ASSERT_TRUE(AttivaDatabase(database, dir.file("server.fdb"), serverName, "", server.user(),
                               server.password()));
    // The port is part of the server's name, so the string has the form localhost/port:path. The
    // colon after the port separates the server from the file.
    EXPECT_EQ(database.DatabaseName(), serverName + ":" + dir.file("server.fdb"));
    EXPECT_EQ(pageSize(database), 4096);
  }
  EXPECT_EQ(user->texts(Kind::Message), std::vector<QString>{kCreated});
  user->events.clear();
  TIBDatabase database;
  // The same arguments now find the file, and the empty event list shows that it was opened
  // without being created again.
  ASSERT_TRUE(AttivaDatabase(database, dir.file("server.fdb"), serverName, "", server.user(),
                             server.password()));
  EXPECT_TRUE(user->events.empty());
}

}  // namespace
