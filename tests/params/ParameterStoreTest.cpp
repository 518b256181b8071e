// The parameter store: construction, the parameter file, and the lookups of a user's settings
// text in a real embedded user registry.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "db/AttachmentPool.h"
#include "db/IBError.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "tests/params/ParamsFixture.h"
#include "tests/support/RecordingInteraction.h"

namespace {

const QString kArchivio = QStringLiteral("C:\\Dati\\archivio.fdb");

TEST(ParameterStoreConstruction, FolderGetsOneSeparatorAndTheDefaultFileName) {
  const QString sep = pathSeparator();
  const QString folder = QDir::tempPath() + sep + "Dati";
  EXPECT_EQ(TOrbIni22(nullptr, folder, "a.ini").getFileParametriIni()->FileName(),
            folder + sep + "a.ini");
  EXPECT_EQ(TOrbIni22(nullptr, folder + sep, "a.ini").getFileParametriIni()->FileName(),
            folder + sep + "a.ini");
  EXPECT_EQ(TOrbIni22(nullptr, folder).getFileParametriIni()->FileName(),
            folder + sep + "parametriquery.ini");
  EXPECT_EQ(TOrbIni22().getFileParametriIni()->FileName(),
            executableFolder() + "parametriquery.ini");
  // An empty folder is the current one, never the root of the file system.
  EXPECT_EQ(TOrbIni22(nullptr, "", "a.ini").getFileParametriIni()->FileName(), "." + sep + "a.ini");
}

TEST(ParameterStoreConstruction, AnOwnerFreesTheStore) {
  auto owner = std::make_unique<QObject>();
  QPointer<TOrbIni22> store = new TOrbIni22(owner.get(), QDir::tempPath());
  owner.reset();
  EXPECT_TRUE(store.isNull());
}

// A registry whose user 7 has a settings text written with every quirk the reader must take.
class SettingsLookupTest : public ParamsFixture {
 protected:
  void SetUp() override {
    auto registry = createRegistry();
    insertUser(*registry, {7, "Mario", "pw", "query_esterno",
                           "[query_esterno]\n\rArchivio=" + kArchivio +
                               "\r\n; commento\r\n[Alfa]\r\n  Chiave  =  X  \r\nVuota=\r\n"
                               "Numero=12\r\nTesto=abc\r\n[alfa]\r\nChiave=Y\r\nAltra=Z\r\n",
                           "info"});
    insertUser(*registry, {8, "Anna", "pw", "Alfa", QString(), QString()});
    writeParams({{"Utente", "7"}, {"Ditta", "Alfa"}, {"PercorsoDatabase", registryPath()}});
  }
};

TEST_F(SettingsLookupTest, ReadsTheSettingsTextByItsRules) {
  struct Case {
    const char* ditta;
    const char* nome;
    QString expected;
  };
  const Case cases[] = {
      {"query_esterno", "Archivio", kArchivio},  // LF CR leaves an empty line behind
      {"QUERY_ESTERNO", "ARCHIVIO", kArchivio},  // names compare without regard to case
      {"Alfa", "Chiave", "X"},                   // blanks around "=" dropped
      {"Alfa", "Vuota", ""},                     // present and empty: not the default
      {"Alfa", "Manca", "default"},              // missing key
      {"Beta", "Chiave", "default"},             // missing section
      {"Alfa", "Altra", "default"},              // keys of a repeated section do not count
  };
  auto orb = store();
  for (const Case& c : cases)
    EXPECT_EQ(orb->ValoreKestaUser("7", c.ditta, c.nome, "default"), c.expected)
        << c.ditta << " " << c.nome;
}

TEST_F(SettingsLookupTest, EveryOverloadEndsInTheSameLookup) {
  auto orb = store();
  EXPECT_EQ(orb->ValoreKestaUser("Chiave"), "X");  // user and company of the parameter file
  EXPECT_EQ(orb->ValoreKestaUser("Manca"), "");
  EXPECT_EQ(orb->ValoreKestaUser("Manca", "d"), "d");
  EXPECT_EQ(orb->ValoreKestaUser(paramFile(), "Chiave", "d"), "X");
  EXPECT_EQ(orb->ValoreKestaUser(registryPath(), "", "", "", "7", "query_esterno", "Archivio", "d"),
            kArchivio);
  // No row, and a null settings text, give the default.
  EXPECT_EQ(orb->ValoreKestaUser("99", "Alfa", "Chiave", "d"), "d");
  EXPECT_EQ(orb->ValoreKestaUser("8", "Alfa", "Chiave", "d"), "d");
}

TEST_F(SettingsLookupTest, UserAndCompanyDefaultToZeroAndQueryEsterno) {
  auto registry = openDatabase(registryPath());
  insertUser(*registry, {0, "query_esterno", QString(), "query_esterno",
                         "[query_esterno]\r\nArchivio=zero", QString()});
  writeParams({{"PercorsoDatabase", registryPath()}});
  EXPECT_EQ(store()->ValoreKestaUser("Archivio"), "zero");
}

TEST_F(SettingsLookupTest, ValoreKestaUserIntConvertsOrFallsBack) {
  auto orb = store();
  EXPECT_EQ(orb->ValoreKestaUserInt("Numero", 5), 12);
  EXPECT_EQ(orb->ValoreKestaUserInt("Vuota", 5), 5);
  EXPECT_EQ(orb->ValoreKestaUserInt("Manca", 5), 5);
  EXPECT_THROW(orb->ValoreKestaUserInt("Testo", 5), EConvertError);
}

// The import looks a value up for every message, with the registry's attachment kept open
// between lookups: a lookup reads, and leaves the registry file as it was (a transaction that
// could write puts a page to disk every time).
TEST_F(SettingsLookupTest, ALookupLeavesTheRegistryFileUnchanged) {
  AttachmentPool::instance().setEnabled(true);
  auto orb = store();
  EXPECT_EQ(orb->ValoreKestaUser("Chiave"), "X");
  const auto content = [&] {
    QFile file(registryPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  };
  const QByteArray before = content();
  ASSERT_FALSE(before.isEmpty());
  for (int n = 0; n < 3; ++n) EXPECT_EQ(orb->ValoreKestaUser("Numero"), "12");
  EXPECT_TRUE(content() == before);
  AttachmentPool::instance().setEnabled(false);
}

// With the pool on, a lookup carries on with the statement and the read-only transaction of the
// one before it: it must still read the settings text as it is committed now.
TEST_F(SettingsLookupTest, EachLookupReadsTheTextAsCommittedNow) {
  AttachmentPool::instance().setEnabled(true);
  struct Off {
    ~Off() { AttachmentPool::instance().setEnabled(false); }
  } off;
  auto orb = store();
  for (const char* value : {"uno", "due", "tre"}) {
    {
      auto registry = openDatabase(registryPath());
      execSql(*registry, QStringLiteral("UPDATE UTENTI SET TILBORA = '[Alfa]' || ASCII_CHAR(13) || "
                                        "ASCII_CHAR(10) || 'Chiave=%1' WHERE CODICE = 7")
                             .arg(value));
    }
    EXPECT_EQ(orb->ValoreKestaUser("Chiave"), value);
  }
}

TEST_F(SettingsLookupTest, TheUserNumberReachesTheDatabaseAsWritten) {
  // NumeroUtente reads "abc" as 0, but the lookup hands the text to the server, which rejects
  // it rather than reading user 0's text.
  auto registry = openDatabase(registryPath());
  insertUser(*registry, {0, "zero", QString(), "Alfa", "[Alfa]\r\nChiave=zero", QString()});
  writeParams({{"Utente", "abc"}, {"Ditta", "Alfa"}, {"PercorsoDatabase", registryPath()}});
  auto orb = store();
  EXPECT_EQ(orb->NumeroUtente(), 0);
  EXPECT_THROW(orb->ValoreKestaUser("Chiave"), EIBError);
}

TEST_F(ParamsFixture, ARegistryWithoutUtentiMakesTheLookupFail) {
  createDatabase(registryPath());
  writeParams({{"Utente", "7"}, {"PercorsoDatabase", registryPath()}});
  EXPECT_THROW(store()->ValoreKestaUser("Archivio"), EIBError);
}

TEST_F(ParamsFixture, WithoutAParameterFileNothingIsLookedUp) {
  InteractionScope interaction;
  auto orb = store();
  EXPECT_EQ(orb->ValoreKestaUser("Archivio"), "");
  EXPECT_EQ(orb->ValoreKestaUser("Archivio", "d"), "");  // not the default
  EXPECT_EQ(orb->ValoreKestaUser("7", "Alfa", "Archivio", "d"), "");
  EXPECT_EQ(orb->ValoreKestaUserInfo2("7", "Alfa"), "");
  EXPECT_EQ(orb->ValoreConfigIni("Utente", "d"), "d");
  EXPECT_EQ(orb->NumeroUtente(), 0);
  // The form that goes on with the defaults does reach for a registry (at an empty path) and
  // fails there: the forms above never got that far.
  EXPECT_THROW(orb->ValoreKestaUser(paramFile(), "Archivio", "d"), EIBError);
  EXPECT_TRUE(interaction->events.empty());
}

TEST_F(ParamsFixture, ConfigValuesAndUserNumberComeFromTheParameterFile) {
  writeParams({{"Utente", "12"}, {"Posta", "mail.example"}, {"Vuota", ""}});
  auto orb = store();
  EXPECT_EQ(orb->ValoreConfigIni("posta", "d"), "mail.example");
  EXPECT_EQ(orb->ValoreConfigIni("Vuota", "d"), "");
  EXPECT_EQ(orb->ValoreConfigIni("Manca", "d"), "d");
  EXPECT_EQ(orb->NumeroUtente(), 12);

  const std::pair<QString, int> numbers[] = {{"abc", 0}, {"0x1A", 26}, {"0X1a", 26}, {"0x", 0},
                                             {"", 0},    {"-3", -3},   {"12x", 0},   {"0xZZ", 0}};
  for (const auto& [text, expected] : numbers) {
    writeParams({{"Utente", text}});
    EXPECT_EQ(orb->NumeroUtente(), expected) << text.toStdString();
  }
  writeParams({});
  EXPECT_EQ(orb->NumeroUtente(), 0);
}

// The connection string the registry is opened at, observed on the connection the store hands
// out. The server names end in ".invalid", which never resolves, so nothing is reached.
TEST_F(ParamsFixture, LocationKeysBuildTheConnectionString) {
  InteractionScope interaction;
  struct Case {
    QString server, alias, path, letter, expected;
  };
  const Case cases[] = {
      {"srv.invalid", "utenti", "C:\\Reg\\utenti.fdb", "E", "srv.invalid:utenti"},
      {"srv.invalid", "", "C:\\Reg\\utenti.fdb", "E", "srv.invalid:E:\\Reg\\utenti.fdb"},
      {"srv.invalid", "", "C:\\Reg\\utenti.fdb", "", "srv.invalid:C:\\Reg\\utenti.fdb"},
  };
  for (const Case& c : cases) {
    writeParams({{"Nome Server", c.server},
                 {"Alias", c.alias},
                 {"PercorsoDatabase", c.path},
                 {"Lettera Disco Server", c.letter}});
    auto orb = store();
    TIBDatabase* registry = orb->DatabaseKestaUser();
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(registry->DatabaseName(), c.expected);
    EXPECT_FALSE(registry->Connected());
    EXPECT_THROW(orb->ValoreKestaUser("Archivio"), EIBError);  // the registry could not be opened
  }
}

TEST_F(ParamsFixture, AnAliasWithoutServerLeavesThePathInUse) {
  createRegistry();
  writeParams({{"Alias", "utenti"}, {"PercorsoDatabase", registryPath()}});
  auto orb = store();
  TIBDatabase* registry = orb->DatabaseKestaUser();
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(registry->DatabaseName(), registryPath());
  EXPECT_TRUE(registry->Connected());
}

TEST_F(ParamsFixture, InizializzaCreatesTheRegistryItNames) {
  InteractionScope interaction;
  auto orb = store();
  orb->Inizializza(paramFile());
  EXPECT_EQ(interaction->texts(RecordingInteraction::Kind::Message),
            std::vector<QString>{"File mancante " + paramFile()});
  EXPECT_FALSE(QFileInfo::exists(registryPath()));

  interaction->events.clear();
  writeParams({{"PercorsoDatabase", registryPath()}});
  orb->Inizializza(paramFile());
  EXPECT_TRUE(QFileInfo::exists(registryPath()));
  EXPECT_EQ(interaction->texts(RecordingInteraction::Kind::Message),
            std::vector<QString>{"Effettuata creazione data base"});
  openDatabase(registryPath());  // a database, and released by the store
}

}  // namespace
