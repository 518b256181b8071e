// The user registry: its creation, settings texts written back, log-in, companies, INFO2.
#include <QFileInfo>
#include <QPointer>

#include "db/IBError.h"
#include "db/IBSQL.h"
#include "db/Transactions.h"
#include "platform/Errors.h"
#include "tests/params/ParamsFixture.h"
#include "tests/support/RecordingInteraction.h"

namespace {

const QString kArchivio = QStringLiteral("C:\\Dati\\archivio.fdb");

// Lists the columns in table order, so a comparison also fixes their sequence. The system table
// pads its names with blanks, hence the TRIM; the table name must be given in capitals, as
// Firebird stores unquoted names.
QStringList columnsOf(TIBDatabase& database, const QString& table) {
  auto transaction = CreaTransazioneReadCommitted(database);
  TIBSQL select;
  select.SetDatabase(&database);
  select.SetTransaction(transaction.get());
  select.SQL() << "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS "
                  "WHERE RDB$RELATION_NAME = :T ORDER BY RDB$FIELD_POSITION";
  select.ParamByName("T").SetAsString(table);
  QStringList names;
  for (select.ExecQuery(); !select.Eof(); select.Next()) names << select.Fields(0).AsString();
  return names;
}

TEST_F(ParamsFixture, TheRegistryIsCreatedOnceAndItsSettingsTextRewritten) {
  InteractionScope interaction;
  // No registry exists in the folder yet: PercorsoDatabase says where it is to be created, and
  // Utente becomes the CODICE of its first row.
  writeParams({{"Utente", "7"}, {"PercorsoDatabase", registryPath()}});
  auto orb = store();
  orb->InizializzaQuery(kArchivio);
  EXPECT_EQ(interaction->texts(RecordingInteraction::Kind::Message),
            std::vector<QString>{"Effettuata creazione data base"});
  auto registry = openDatabase(registryPath());
  EXPECT_EQ(columnsOf(*registry, "UTENTI"),
            QStringList({"CODICE", "NOMEUTENTE", "PWDUTENTE", "PROFILOSICUREZZA", "PROGETTO",
                         "DESCRIZIONE", "EMAIL", "NOTE", "INFO1", "INFO2", "TILBORA", "DITTA",
                         "MANTIENISTDMIN", "ABILITASCELTADISCO", "ULTIMODISCOSCELTO",
                         "ACCESSOTILBORA", "UTENTEINATTIVO"}));
  EXPECT_EQ(scalar(*registry, "SELECT NOMEUTENTE || '/' || DITTA FROM UTENTI WHERE CODICE = 7"),
            "query_esterno/query_esterno");
  // The text written at creation parts section and key with LF CR and has no final line end.
  // Reading copes with it: Archivio is found below.
  EXPECT_EQ(scalar(*registry, "SELECT TILBORA FROM UTENTI WHERE CODICE = 7"),
            "[query_esterno]\n\rArchivio=" + kArchivio);
  EXPECT_TRUE(scalar(*registry, "SELECT PWDUTENTE FROM UTENTI").isNull());
  EXPECT_EQ(orb->ValoreKestaUser("Archivio"), kArchivio);

  // Neither the row nor its Archivio is replaced by the other path, and the message count stays at
  // one.
  orb->InizializzaQuery("D:\\Altro\\archivio.fdb");  // finds everything in place
  EXPECT_EQ(scalar(*registry, "SELECT COUNT(*) FROM UTENTI"), "1");
  EXPECT_EQ(orb->ValoreKestaUser("Archivio"), kArchivio);
  EXPECT_EQ(interaction->events.size(), 1u);

  // Adding a key rewrites the whole text: the LF CR from the creation becomes CR LF, Email follows
  // the last key, and a blank line closes the section.
  orb->SettaValoreKestaUser("Email", "x");
  EXPECT_EQ(scalar(*registry, "SELECT TILBORA FROM UTENTI WHERE CODICE = 7"),
            "[query_esterno]\r\nArchivio=" + kArchivio + "\r\nEmail=x\r\n\r\n");
}

TEST_F(ParamsFixture, InizializzaQueryAddsTheConfiguredUserToAnExistingRegistry) {
  // The connection returned here is dropped at once and the next one ends with its block, so no
  // connection of the test is open when the store starts.
  createRegistry();
  {
    auto registry = openDatabase(registryPath());
    insertUser(*registry, {1, "Mario", "pw", "Alfa", "[Alfa]", QString()});
  }
  writeParams({{"Utente", "2"}, {"PercorsoDatabase", registryPath()}});
  store()->InizializzaQuery(kArchivio);
  auto registry = openDatabase(registryPath());
  // LIST folds the rows into one value, as scalar reads a single field; "1,2" shows user 1 kept
  // and user 2 added.
  EXPECT_EQ(scalar(*registry, "SELECT LIST(CODICE) FROM (SELECT CODICE FROM UTENTI ORDER BY 1)"),
            "1,2");
}

TEST_F(ParamsFixture, InizializzaQueryWithoutAParameterFileFails) {
  // Here a missing parameter file is an error, while the other registry calls return empty or
  // default results without one.
  EXPECT_THROW(store()->InizializzaQuery(kArchivio), EIBError);
}

class RegistryTest : public ParamsFixture {
 protected:
  void SetUp() override {
    auto registry = createRegistry();
    // The text holds what a rewrite does not keep: a comment line, blanks around '=', and a second
    // section whose name differs from the first only in capitals.
    insertUser(*registry,
               {1, "Mario", "Segreto", "Alfa",
                "; note\r\n[Alfa]\r\nA = 1\r\n\r\n[Beta]\r\nB=2\r\n[alfa]\r\nC=3", "i1"});
    // User 3 goes in before user 2, so insertion order and CODICE order differ for the two rows
    // named Anna in different capitals.
    insertUser(*registry, {3, "Anna", "pw", "Beta", QString(), QString()});
    insertUser(*registry, {2, "anna", "pw", "Alfa", QString(), QString()});
    insertUser(*registry, {4, "D'Amico", "l'altra", "Gamma", QString(), QString()});
    insertUser(*registry, {5, "Pia", "p ", "Alfa", QString(), QString()});
    insertUser(*registry, {6, "Ugo", "Perché", "Alfa", QString(), QString()});
    // A name and a password that fill their columns.
    insertUser(*registry,
               {7, "Amministratore Unico", QString(80, u'k'), "Alfa", QString(), QString()});
    insertUser(*registry, {8, "Lukasz", "pw", "Alfa", QString(), QString()});
    insertUser(*registry, {9, "Ines", "x", "Alfa",
                           "[Alfa]\r\n[Beta <INATTIVA>]\r\n[Gamma]\r\n[<INATTIVA>Delta]\r\n"
                           "[Epsilon<inattiva>]\r\n[alfa]",
                           QString()});
    // Ditta is Beta here while the row of user 1 says Alfa, which shows that values are set in the
    // section the parameter file names.
    writeParams({{"Utente", "1"}, {"Ditta", "Beta"}, {"PercorsoDatabase", registryPath()}});
  }

  // Opens a new connection for each call, so it sees only what the store has committed. The
  // temporary connection lives until the end of the full expression, after scalar has returned.
  QVariant tilbora(int user) {
    return scalar(*openDatabase(registryPath()),
                  QString("SELECT TILBORA FROM UTENTI WHERE CODICE = %1").arg(user));
  }
};

TEST_F(RegistryTest, SettingAValueKeepsPlacesAndAddsWhatIsMissing) {
  auto orb = store();
  // "b" finds B and keeps the stored spelling. The rewrite drops the note, turns "A = 1" into
  // "A=1" and loses the second [alfa] with its C=3.
  orb->SettaValoreKestaUser("b", "nuovo");  // existing key, other capitals
  EXPECT_EQ(tilbora(1), "[Alfa]\r\nA=1\r\n\r\n[Beta]\r\nB=nuovo\r\n\r\n");
  orb->SettaValoreKestaUser("Chiave", "l'uno");
  EXPECT_EQ(orb->ValoreKestaUser("Chiave"), "l'uno");  // the registry keeps apostrophes
  // The store made before this rewrite must pick up Zeta at its next call, so the company may not
  // be cached from an earlier one.
  writeParams({{"Utente", "1"}, {"Ditta", "Zeta"}, {"PercorsoDatabase", registryPath()}});
  orb->SettaValoreKestaUser("Z", "");
  EXPECT_EQ(tilbora(1),
            "[Alfa]\r\nA=1\r\n\r\n[Beta]\r\nB=nuovo\r\nChiave=l'uno\r\n\r\n"
            "[Zeta]\r\nZ=\r\n\r\n");
  // The key exists with an empty value, so the empty text wins over the default "d".
  EXPECT_EQ(orb->ValoreKestaUser("Z", "d"), "");
}

TEST_F(RegistryTest, SettingAValueStoresNothingForAUserWithoutRowOrALineBreak) {
  auto orb = store();
  // A line break would add lines of its own to the text: refused before anything is written.
  EXPECT_THROW(orb->SettaValoreKestaUser("B", "x\r\n[Alfa]"), Exception);
  // Unchanged to the character, including the note and the second [alfa] that any rewrite would
  // have dropped.
  EXPECT_EQ(tilbora(1), "; note\r\n[Alfa]\r\nA = 1\r\n\r\n[Beta]\r\nB=2\r\n[alfa]\r\nC=3");
  writeParams({{"Utente", "42"}, {"Ditta", "Beta"}, {"PercorsoDatabase", registryPath()}});
  // An unknown user raises no error and gets no row: the call updates, it does not insert.
  orb->SettaValoreKestaUser("B", "x");
  EXPECT_EQ(scalar(*openDatabase(registryPath()), "SELECT COUNT(*) FROM UTENTI WHERE CODICE = 42"),
            "0");
}

TEST_F(RegistryTest, LoginMatchesTheNameInAnyCapitalsAndThePasswordExactly) {
  struct Case {
    QString nome, password;
    bool valido;
    int id;
    QString nomeStored, ditta;
  };
  // Where several rows match, the smallest value is taken field by field, not from one row. ANNA
  // with "pw" matches 2 (anna, Alfa) and 3 (Anna, Beta): the result is Id 2 and Alfa from the
  // first, but Nome "Anna" from the second, as 'A' sorts before 'a'. Where no row matches, Id is 0
  // and the texts are empty.
  const Case cases[] = {
      {"MARIO", "Segreto", true, 1, "Mario", "Alfa"},
      {"mario", "Segreto", true, 1, "Mario", "Alfa"},
      {"Mario", "SEGRETO", false, 0, "", ""},
      {"Mario", "Segreto ", false, 0, "", ""},  // no trailing blank forgiven
      {"Mario", "", false, 0, "", ""},
      {"ANNA", "pw", false, 2, "Anna", "Alfa"},  // two users: not valid, the smallest values
      {"d'amico", "l'altra", true, 4, "D'Amico", "Gamma"},
      {"Pia", "p ", true, 5, "Pia", "Alfa"},  // a stored value is taken as it is
      {"Pia", "p", false, 0, "", ""},
      {"Ugo", "Perché", true, 6, "Ugo", "Alfa"},
      {"Ugo", "PERCHÉ", false, 0, "", ""},
      {"Ugo", "Perch\u010D", false, 0, "", ""},  // not in the code page: matches nothing
      {"Nessuno", "x", false, 0, "", ""},
      // The name exactly too: no trailing blank forgiven, whatever SQL does when it compares.
      {"Mario ", "Segreto", false, 0, "", ""},
      {"Mario" + QString(20, u' '), "Segreto", false, 0, "", ""},
      {" Mario", "Segreto", false, 0, "", ""},
      // Longer than its column: nothing stored can match (no truncation error).
      {"Mario", "Segreto" + QString(80, u'x'), false, 0, "", ""},
      {"Amministratore Unico", QString(80, u'k'), true, 7, "Amministratore Unico", "Alfa"},
      {"AMMINISTRATORE UNICO", QString(80, u'k'), true, 7, "Amministratore Unico", "Alfa"},
      {"Amministratore Unico", QString(81, u'k'), false, 0, "", ""},
      {"Amministratore Unico1", QString(80, u'k'), false, 0, "", ""},
      // A name that the code page cannot carry is not its best fit.
      {"lukasz", "pw", true, 8, "Lukasz", "Alfa"},
      {"\u0141ukasz", "pw", false, 0, "", ""},
  };
  // One store serves all the cases, so a refused log-in must leave nothing behind that alters the
  // next.
  auto orb = store();
  for (const Case& c : cases) {
    const auto login = orb->LoginKestaUser(c.nome, c.password);
    // A refusal is still an object with Valido false, never a null pointer; the lines below
    // dereference it.
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->Valido, c.valido) << c.nome.toStdString();
    EXPECT_EQ(login->Id, c.id) << c.nome.toStdString();
    EXPECT_EQ(login->Nome, c.nomeStored) << c.nome.toStdString();
    EXPECT_EQ(login->Ditta, c.ditta) << c.nome.toStdString();
  }
}

TEST_F(RegistryTest, CompaniesAreListedInOrderWithoutTheInactiveOnes) {
  auto orb = store();
  // The marker hides a section before or after the name, but only in capitals: Beta and Delta go,
  // Epsilon<inattiva> stays with its marker as part of the name. The closing [alfa] repeats Alfa
  // and is not listed again.
  EXPECT_EQ(orb->ElencoDitteUtente(9), QStringList({"Alfa", "Gamma", "Epsilon<inattiva>"}));
  EXPECT_EQ(orb->ElencoDitteUtente(1), QStringList({"Alfa", "Beta"}));
  // User 3 has a NULL text and user 42 no row; both give an empty list.
  EXPECT_EQ(orb->ElencoDitteUtente(3), QStringList());
  EXPECT_EQ(orb->ElencoDitteUtente(42), QStringList());
}

TEST_F(RegistryTest, SettingTheCompanyChangesOneRow) {
  auto orb = store();
  EXPECT_EQ(orb->SettaDittaUtente(3, "Nuova d'Italia"), 1);
  // The result is not a count of changed rows: user 42 has no row, yet 1 comes back. Without a
  // parameter file it is -1.
  EXPECT_EQ(orb->SettaDittaUtente(42, "Nessuna"), 1);
  auto registry = openDatabase(registryPath());
  EXPECT_EQ(scalar(*registry, "SELECT DITTA FROM UTENTI WHERE CODICE = 3"), "Nuova d'Italia");
  EXPECT_EQ(scalar(*registry, "SELECT COUNT(*) FROM UTENTI WHERE DITTA = 'Nessuna' OR CODICE = 42"),
            "0");
  EXPECT_EQ(scalar(*registry, "SELECT DITTA FROM UTENTI WHERE CODICE = 2"), "Alfa");
}

TEST_F(RegistryTest, Info2IsReadForTheUserGiven) {
  auto orb = store();
  // "Zeta" occurs nowhere in the row of user 1, yet i1 is found: the user alone selects the value.
  EXPECT_EQ(orb->ValoreKestaUserInfo2("1", "Zeta"), "i1");
  EXPECT_EQ(orb->ValoreKestaUserInfo2("3", "Alfa"), "");   // null
  EXPECT_EQ(orb->ValoreKestaUserInfo2("42", "Alfa"), "");  // no row
  // The longer form is given the registry path directly, with the user as its fifth argument.
  EXPECT_EQ(orb->ValoreKestaUserInfo2(registryPath(), "", "", "", "1", ""), "i1");
  // A user that is not a number raises an error, unlike an unknown number, which gives an empty
  // text.
  EXPECT_THROW(orb->ValoreKestaUserInfo2("uno", "Alfa"), EIBError);
}

TEST_F(RegistryTest, TheRegistryConnectionHandedOutBelongsToTheStore) {
  auto orb = store();
  // QPointer turns null when its object is deleted, which lets the end of the test see the
  // connection go.
  QPointer<TIBDatabase> registry = orb->DatabaseKestaUser();
  ASSERT_FALSE(registry.isNull());
  EXPECT_TRUE(registry->Connected());
  EXPECT_EQ(registry->parent(), orb.get());
  QPointer<TIBDatabase> released = orb->DatabaseKestaUser();
  // A deleted QObject leaves its parent's list of children, so the store does not delete it a
  // second time.
  delete released.data();  // a caller may release it earlier
  // Destroying the store deletes the connections still parented to it; a caller must not use one
  // beyond the store's life.
  orb.reset();
  EXPECT_TRUE(registry.isNull());
}

TEST_F(ParamsFixture, WithoutAParameterFileTheRegistryIsLeftAlone) {
  // User 0 and query_esterno would match a store that fell back on such defaults, so this row
  // would betray any access made without a parameter file.
  insertUser(*createRegistry(), {0, "query_esterno", "pw", "Alfa", "[query_esterno]", QString()});
  auto orb = store();
  EXPECT_EQ(orb->DatabaseKestaUser(), nullptr);
  EXPECT_FALSE(orb->LoginKestaUser("query_esterno", "pw")->Valido);
  EXPECT_EQ(orb->ElencoDitteUtente(0), QStringList());
  EXPECT_EQ(orb->SettaDittaUtente(0, "Beta"), -1);
  orb->SettaValoreKestaUser("Archivio", "x");
  // Joining both columns checks them at once: a change to either, or a NULL in one, breaks the
  // equality.
  EXPECT_EQ(scalar(*openDatabase(registryPath()), "SELECT DITTA || TILBORA FROM UTENTI"),
            "Alfa[query_esterno]");
}

}  // namespace
