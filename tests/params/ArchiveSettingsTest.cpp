// Counters and named settings (TABX) of the company database, reached through the parameter
// file, the user registry and the user's "Archivio".
#include <QDir>
#include <QFileInfo>

#include "db/IBError.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "params/ContatoreArchivio.h"
#include "platform/Errors.h"
#include "tests/params/ParamsFixture.h"
#include "tests/support/RecordingInteraction.h"

namespace {

class ArchiveSettingsTest : public ParamsFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(dir.path()).mkpath("ditta"));
    applyCompanySchema(*createDatabase(companyPath()));
    setArchivio(companyPath());
    writeParams({{"Utente", "3"}, {"Ditta", "Alfa"}, {"PercorsoDatabase", registryPath()}});
  }

  QString companyPath() const { return dir.file("ditta/archivio.fdb"); }

  // The user's settings text: company Alfa with that "Archivio" (none when null).
  void setArchivio(const QString& archivio) {
    auto registry =
        QFileInfo::exists(registryPath()) ? openDatabase(registryPath()) : createRegistry();
    execSql(*registry, "DELETE FROM UTENTI");
    insertUser(
        *registry,
        {3, "Mario", "pw", "Alfa",
         archivio.isNull() ? "[Alfa]\r\nAltro=1" : "[Alfa]\r\nArchivio=" + archivio, QString()});
  }

  QVariant company(const QString& sql) { return scalar(*openDatabase(companyPath()), sql); }

  // TABX rows as "NOME|TESTO|UTENTE" in key order, NULL shown as "-".
  QStringList tabx() {
    auto database = openDatabase(companyPath());
    auto transaction = CreaTransazioneReadCommitted(*database);
    TIBSQL select;
    select.SetDatabase(database.get());
    select.SetTransaction(transaction.get());
    select.SQL() << "SELECT NOME, TESTO, UTENTE FROM TABX ORDER BY CODICE";
    QStringList rows;
    for (select.ExecQuery(); !select.Eof(); select.Next()) {
      QStringList row;
      for (int i = 0; i < 3; ++i)
        row << (select.Fields(i).IsNull() ? QStringLiteral("-") : select.Fields(i).AsString());
      rows << row.join('|');
    }
    return rows;
  }

  void insertTabx(int codice, const QString& nome, const QString& testo, int utente) {
    execSql(*openDatabase(companyPath()),
            QString("INSERT INTO TABX (CODICE, NOME, TESTO, UTENTE) VALUES (%1, '%2', '%3', %4)")
                .arg(codice)
                .arg(QString(nome).replace("'", "''"), testo)
                .arg(utente > 0 ? QString::number(utente) : QStringLiteral("NULL")));
  }
};

TEST_F(ArchiveSettingsTest, ACounterAdvancesByOneAndStaysAdvanced) {
  execSql(*openDatabase(companyPath()), "ALTER SEQUENCE CODICECONTATTCOUNTER RESTART WITH 41");
  auto orb = store();
  EXPECT_EQ(orb->ValoreGeneratore("CODICECONTATTCOUNTER"), "42");
  EXPECT_EQ(orb->ValoreGeneratore("CODICECONTATTCOUNTER"), "43");
  EXPECT_EQ(company("SELECT GEN_ID(CODICECONTATTCOUNTER, 0) FROM RDB$DATABASE"), "43");
  EXPECT_EQ(orb->ValoreGeneratore("\"CODICETABXCOUNTER\""), "1");  // a quoted identifier
}

// A run keeps one counter object: every value is committed at once (another connection sees
// it), the settings text is not read again, and a connection lost meanwhile is opened again.
TEST_F(ArchiveSettingsTest, ACounterKeptForARunCommitsEachValueAndOutlivesALostConnection) {
  execSql(*openDatabase(companyPath()), "ALTER SEQUENCE CODICECONTATTCOUNTER RESTART WITH 41");
  auto orb = store();
  TContatoreArchivio contatore(*orb, "CODICECONTATTCOUNTER");
  EXPECT_EQ(contatore.Valore(), "42");
  EXPECT_EQ(company("SELECT GEN_ID(CODICECONTATTCOUNTER, 0) FROM RDB$DATABASE"), "42");
  // The location was read with the first value: a settings text without it changes nothing.
  setArchivio(QString());
  EXPECT_EQ(contatore.Valore(), "43");
  setArchivio(companyPath());

  // The engine ends the counter's connection, as a server restarted or an administrator would.
  execSql(*openDatabase(companyPath()),
          "DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  EXPECT_EQ(contatore.Valore(), "44");
  EXPECT_EQ(contatore.Valore(), "45");
  EXPECT_EQ(company("SELECT GEN_ID(CODICECONTATTCOUNTER, 0) FROM RDB$DATABASE"), "45");
}

// An error of the statement itself is not a lost connection: it reaches the caller, once.
TEST_F(ArchiveSettingsTest, ACounterKeptForARunReportsAnUnknownCounter) {
  auto orb = store();
  TContatoreArchivio contatore(*orb, "NESSUNCONTATORE");
  EXPECT_THROW(contatore.Valore(), EIBError);
  TContatoreArchivio senzaArchivio(*orb, "CODICECONTATTCOUNTER");
  setArchivio(QString());
  EXPECT_EQ(senzaArchivio.Valore(), "");
}

TEST_F(ArchiveSettingsTest, OnlyAnSqlIdentifierReachesTheCounterStatement) {
  auto orb = store();
  const QString refused[] = {"",
                             "1CONTATORE",
                             "_CONTATORE",
                             "CODICETABXCOUNTER,1) FROM RDB$DATABASE; --",
                             "A B",
                             "A-B",
                             QString(32, 'C'),
                             "\"\"",
                             "\"A\"\"B\"",
                             "\"A\" || \"B\"",
                             "\"A\nB\"",
                             "CONTATÒRE"};
  for (const QString& name : refused) {
    try {
      orb->ValoreGeneratore(name);
      ADD_FAILURE() << "accepted: " << name.toStdString();
    } catch (const EIBError&) {
      ADD_FAILURE() << "reached the server: " << name.toStdString();
    } catch (const Exception& error) {
      EXPECT_TRUE(error.message().contains("non valido")) << error.what();
    }
  }
  // Valid names the database does not know reach the server and fail there.
  for (const QString& name : {QString(31, 'C'), QString("Nuovo$1"), QString("\"con spazio\"")})
    EXPECT_THROW(orb->ValoreGeneratore(name), EIBError) << name.toStdString();
  EXPECT_EQ(company("SELECT GEN_ID(CODICETABXCOUNTER, 0) FROM RDB$DATABASE"), "0");
}

TEST_F(ArchiveSettingsTest, WithoutArchivioNothingIsReadOrWritten) {
  insertTabx(1, "Nome", "valore", 0);
  execSql(*openDatabase(companyPath()), "ALTER SEQUENCE CODICECONTATTCOUNTER RESTART WITH 41");
  auto orb = store();
  EXPECT_EQ(orb->ValoreGeneratore("CODICECONTATTCOUNTER"), "42");
  setArchivio(QString());
  EXPECT_EQ(orb->ValoreGeneratore("CODICECONTATTCOUNTER"), "");  // not the earlier value
  EXPECT_EQ(orb->ValoreTabX("Nome", 0), "");
  EXPECT_TRUE(orb->SettaValoreTabX("Nome", "altro", 0));
  EXPECT_TRUE(orb->SettaValoreTabX("Nuovo", "altro", 0));
  EXPECT_EQ(tabx(), QStringList({"Nome|valore|-"}));
  EXPECT_EQ(company("SELECT GEN_ID(CODICECONTATTCOUNTER, 0) FROM RDB$DATABASE"), "42");
}

TEST_F(ArchiveSettingsTest, ACompanyDatabaseThatCannotBeOpenedGivesNothing) {
  InteractionScope interaction;
  setArchivio(dir.file("manca/archivio.fdb"));  // a folder that does not exist
  auto orb = store();
  EXPECT_EQ(orb->ValoreGeneratore("CODICECONTATTCOUNTER"), "");
  EXPECT_EQ(orb->ValoreTabX("Nome", 0), "");
  EXPECT_TRUE(orb->SettaValoreTabX("Nome", "x", 0));
  const auto messages = interaction->texts(RecordingInteraction::Kind::Message);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "Apertura / creazione del database non riuscita!");
}

TEST_F(ArchiveSettingsTest, ErrorsOfTheArchivioLookupReachTheCaller) {
  writeParams({{"Utente", "tre"}, {"Ditta", "Alfa"}, {"PercorsoDatabase", registryPath()}});
  auto orb = store();
  EXPECT_THROW(orb->ValoreGeneratore("CODICECONTATTCOUNTER"), EIBError);
  EXPECT_THROW(orb->ValoreTabX("Nome", 0), EIBError);
  EXPECT_THROW(orb->SettaValoreTabX("Nome", "x", 0), EIBError);
}

TEST_F(ArchiveSettingsTest, UserRowsAndTheSharedRowAreKeptApart) {
  insertTabx(101, "Solo5", "cinque", 5);
  insertTabx(102, "Condiviso", "tutti", 0);
  insertTabx(103, "Tre", "comune", 0);
  insertTabx(104, "Tre", "del tre", 3);
  insertTabx(105, "Tre", "del cinque", 5);
  auto orb = store();
  struct Read {
    const char* nome;
    int utente;
    const char* expected;
  };
  const Read reads[] = {
      {"Condiviso", 0, "tutti"}, {"Condiviso", -1, "tutti"}, {"Condiviso", 5, ""},  // no fallback
      {"Solo5", 5, "cinque"},    {"Solo5", 0, ""},           {"Tre", 3, "del tre"},
      {"Tre", 0, "comune"},      {"Manca", 0, ""},
  };
  for (const Read& r : reads)
    EXPECT_EQ(orb->ValoreTabX(r.nome, r.utente), r.expected) << r.nome << r.utente;

  execSql(*openDatabase(companyPath()), "ALTER SEQUENCE CODICETABXCOUNTER RESTART WITH 200");
  // User 3 on a name that only has a shared row: a row of its own, the shared one untouched.
  EXPECT_TRUE(orb->SettaValoreTabX("Condiviso", "mio", 3));
  // User 0 on a name with a shared row and rows of users 3 and 5: all three updated.
  EXPECT_TRUE(orb->SettaValoreTabX("Tre", "tutti e tre", 0));
  // User 0 on a name that only has a row of user 5: that row updated, no shared row created.
  EXPECT_TRUE(orb->SettaValoreTabX("Solo5", "aggiornato", 0));
  // User 5 on their own row: only that row.
  EXPECT_TRUE(orb->SettaValoreTabX("Tre", "solo il cinque", 5));
  EXPECT_EQ(tabx(), QStringList({"Solo5|aggiornato|5", "Condiviso|tutti|-", "Tre|tutti e tre|-",
                                 "Tre|tutti e tre|3", "Tre|solo il cinque|5", "Condiviso|mio|3"}));
  EXPECT_EQ(company("SELECT CODICE FROM TABX WHERE UTENTE = 3 AND NOME = 'Condiviso'"), "201");
  EXPECT_EQ(orb->ValoreTabX("Solo5", 0), "");
  EXPECT_EQ(orb->ValoreTabX("Condiviso", 3), "mio");
}

TEST_F(ArchiveSettingsTest, EmptyValuesAndApostrophes) {
  auto orb = store();
  EXPECT_TRUE(orb->SettaValoreTabX("Vuoto", "", 0));  // inserts NULL, shared
  EXPECT_TRUE(orb->SettaValoreTabX("Pieno", "x", 4));
  EXPECT_TRUE(orb->SettaValoreTabX("Pieno", "", 4));  // updates to the empty text
  EXPECT_TRUE(orb->SettaValoreTabX("L'altro", "d'Italia 'x'", 0));
  EXPECT_EQ(tabx(),
            QStringList({"Vuoto|-|-", "Pieno||4", "L'altro|d\u00B4Italia \u00B4x\u00B4|-"}));
  EXPECT_EQ(orb->ValoreTabX("L'altro", 0), "d\u00B4Italia \u00B4x\u00B4");
  EXPECT_EQ(orb->ValoreTabX("Vuoto", 0), "");
}

TEST_F(ArchiveSettingsTest, AFailedWriteReturnsFalseAndWritesNothing) {
  insertTabx(1, "Bloccato", "prima", 0);
  auto orb = store();
  {
    // Another attachment holds an uncommitted update of the row: the store's transaction
    // does not wait, so its update fails at once.
    auto other = openDatabase(companyPath());
    auto holder = CreaTransazione(*other, 0);
    TIBSQL update;
    update.SetDatabase(other.get());
    update.SetTransaction(holder.get());
    update.SQL() << "UPDATE TABX SET TESTO = 'altro' WHERE CODICE = 1";
    update.ExecQuery();
    EXPECT_FALSE(orb->SettaValoreTabX("Bloccato", "dopo", 0));
    update.Close();
    holder->Rollback();
  }
  EXPECT_EQ(tabx(), QStringList({"Bloccato|prima|-"}));

  // A value longer than the column, and a missing counter for the insert.
  EXPECT_FALSE(orb->SettaValoreTabX("Bloccato", QString(1001, 'x'), 0));
  execSql(*openDatabase(companyPath()), "DROP SEQUENCE CODICETABXCOUNTER");
  EXPECT_FALSE(orb->SettaValoreTabX("Nuovo", "x", 0));
  EXPECT_EQ(tabx(), QStringList({"Bloccato|prima|-"}));
  EXPECT_TRUE(orb->SettaValoreTabX("Bloccato", "dopo", 0));
  EXPECT_EQ(tabx(), QStringList({"Bloccato|dopo|-"}));
}

}  // namespace
