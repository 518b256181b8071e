// Inserting and reading external documents.
#include <gtest/gtest.h>

#include "archive/DocEsterniAccess.h"
#include "db/IBError.h"
#include "tests/archive/ArchiveDatabase.h"

namespace {

// Checks the insert and the two loads of one access component against a throw-away database built
// anew for each test. A test seeds committed rows first, if it needs them, then takes its
// component from access(), whose first call starts the snapshot transaction. query() reads in that
// same transaction and so sees rows not yet committed, while counter() opens a transaction of its
// own, which works because Firebird sequences stand outside transaction control.
const QString kCounter = QStringLiteral("IDDOCESTERNICOUNTER");

class DocEsterniAccessTest : public ArchiveDatabase {
 protected:
  // The key is left unset, so Insert draws one unless the test sets it. The other fields are
  // neither zero nor empty, because those values would be stored as NULL. The time of day is there
  // to show that it gets lost.
  static TDocEsterniData message(const QString& nomeFile) {
    TDocEsterniData document;
    document.SetPercorsoBase(3);
    document.SetPercorsoParziale(QStringLiteral("Mail\\2024"));
    document.SetNomeFile(nomeFile);
    document.SetDataOraInserimento(toDayCount(QDate(2024, 3, 15), QTime(14, 30, 5)));
    document.SetOperatoreInserimento(-2);
    document.SetTipo(1);
    return document;
  }
};

TEST_F(DocEsterniAccessTest, InsertWithoutKeyDrawsOneCounterValueAndStoresEveryColumn) {
  // Must run before access(). The restart leaves 41 as the current value, so the next draw gives
  // 42.
  seed("ALTER SEQUENCE IDDOCESTERNICOUNTER RESTART WITH 41");
  auto* access = this->access<TDocEsterniAccess>();
  // The accented letter makes the comparison after the load cover the conversion of the text to
  // the database and back.
  TDocEsterniData document = message(QString::fromUtf8("Offerta più recente.eml"));
  access->Insert(document);
  // Insert writes the key it drew back into the caller's record.
  EXPECT_EQ(document.Id(), 42);
  EXPECT_EQ(counter(kCounter), 42);

  TDocEsterniData loaded;
  ASSERT_TRUE(access->Load(42, loaded));
  EXPECT_EQ(loaded.Id(), 42);
  EXPECT_EQ(loaded.PercorsoBase(), 3);
  EXPECT_EQ(loaded.PercorsoParziale(), QStringLiteral("Mail\\2024"));
  EXPECT_EQ(loaded.NomeFile(), QString::fromUtf8("Offerta più recente.eml"));
  EXPECT_EQ(loaded.OperatoreInserimento(), -2);
  EXPECT_EQ(loaded.Tipo(), 1);
  // The date setter sends the date alone: the time of day never reaches the column.
  EXPECT_EQ(loaded.DataOraInserimento(), toDayCount(QDate(2024, 3, 15)));
  // Minutes since midnight as the column holds them: 0 here, where a stored 14:30 would give 14 *
  // 60 + 30 = 870.
  auto row = query(
      "SELECT EXTRACT(HOUR FROM DATAORAINSERIMENTO) * 60 + "
      "EXTRACT(MINUTE FROM DATAORAINSERIMENTO) FROM DOCESTERNI WHERE ID = 42");
  EXPECT_EQ(row->Fields(0).AsInteger(), 0);
}

TEST_F(DocEsterniAccessTest, InsertWithKeyDrawsNoCounterValue) {
  auto* access = this->access<TDocEsterniAccess>();
  // Taken as a baseline, so the test does not depend on where the schema starts the counter.
  const int before = counter(kCounter);
  TDocEsterniData document = message(QStringLiteral("1.eml"));
  // A key other than zero is used as it stands, and the counter is left alone.
  document.SetId(500);
  access->Insert(document);
  EXPECT_EQ(document.Id(), 500);
  EXPECT_EQ(counter(kCounter), before);
  TDocEsterniData loaded;
  EXPECT_TRUE(access->Load(500, loaded));
}

TEST_F(DocEsterniAccessTest, InsertingTheSameRecordTwiceSendsTheSameKeyAndFails) {
  auto* access = this->access<TDocEsterniAccess>();
  const int before = counter(kCounter);
  TDocEsterniData document = message(QStringLiteral("1.eml"));
  access->Insert(document);
  const int id = document.Id();
  // The first insert left its key in the document, so this one counts as an insert with a key and
  // collides with the stored row. The counter moves by one in all, not two.
  EXPECT_THROW(access->Insert(document), EIBError);
  EXPECT_EQ(document.Id(), id);
  EXPECT_EQ(counter(kCounter), before + 1);
}

TEST_F(DocEsterniAccessTest, ZerosAndEmptyTextsAreStoredAsNullAndReadBackAsZeroAndEmpty) {
  auto* access = this->access<TDocEsterniAccess>();
  TDocEsterniData document;  // every value 0 or empty
  access->Insert(document);
  // The statements below look the row up by this key, so the test stops here if none was drawn.
  ASSERT_NE(document.Id(), 0);

  auto row = query(QStringLiteral("SELECT * FROM DOCESTERNI WHERE ID = %1").arg(document.Id()));
  ASSERT_FALSE(row->Eof());
  EXPECT_FALSE(row->FieldByName("ID").IsNull());
  for (const char* column : {"PERCORSOBASE", "PERCORSOPARZIALE", "NOMEFILE", "DATAORAINSERIMENTO",
                             "OPERATOREINSERIMENTO", "TIPO"}) {
    EXPECT_TRUE(row->FieldByName(column).IsNull()) << column;
  }
  row->Close();

  // Filled with other values beforehand: the zeros and empty texts found after the load prove that
  // a NULL column overwrites the field instead of leaving it.
  TDocEsterniData loaded = message(QStringLiteral("da sovrascrivere"));
  ASSERT_TRUE(access->Load(document.Id(), loaded));
  EXPECT_EQ(loaded.Id(), document.Id());
  EXPECT_EQ(loaded.PercorsoBase(), 0);
  EXPECT_TRUE(loaded.PercorsoParziale().isEmpty());
  EXPECT_TRUE(loaded.NomeFile().isEmpty());
  EXPECT_EQ(loaded.DataOraInserimento(), 0.0);
  EXPECT_EQ(loaded.OperatoreInserimento(), 0);
  EXPECT_EQ(loaded.Tipo(), 0);
}

TEST_F(DocEsterniAccessTest, LoadByPathFindsTheExactDocument) {
  auto* access = this->access<TDocEsterniAccess>();
  // The two documents differ only in the file name, so a load that ignored the name could not
  // return the right one both times.
  TDocEsterniData first = message(QStringLiteral("1.eml"));
  TDocEsterniData second = message(QStringLiteral("2.eml"));
  access->Insert(first);
  access->Insert(second);

  TDocEsterniData loaded;
  ASSERT_TRUE(access->Load(3, QStringLiteral("Mail\\2024"), QStringLiteral("2.eml"), loaded));
  EXPECT_EQ(loaded.Id(), second.Id());
  ASSERT_TRUE(access->Load(3, QStringLiteral("Mail\\2024"), QStringLiteral("1.eml"), loaded));
  EXPECT_EQ(loaded.Id(), first.Id());

  // Compared as passed: another case, another base folder or a trailing separator find nothing.
  EXPECT_FALSE(access->Load(3, QStringLiteral("mail\\2024"), QStringLiteral("1.eml"), loaded));
  EXPECT_FALSE(access->Load(4, QStringLiteral("Mail\\2024"), QStringLiteral("1.eml"), loaded));
  EXPECT_FALSE(access->Load(3, QStringLiteral("Mail\\2024\\"), QStringLiteral("1.eml"), loaded));
  // The three failed loads left the record as the last successful one filled it.
  EXPECT_EQ(loaded.Id(), first.Id());
}

TEST_F(DocEsterniAccessTest, FileInTheBaseFolderItselfIsStoredWithNullPartialPath) {
  auto* access = this->access<TDocEsterniAccess>();
  TDocEsterniData document = message(QStringLiteral("radice.eml"));
  document.SetPercorsoParziale(QString());
  access->Insert(document);
  // The load by path binds the empty text, which NULL does not equal.
  TDocEsterniData loaded;
  EXPECT_FALSE(access->Load(3, QString(), QStringLiteral("radice.eml"), loaded));
  EXPECT_EQ(loaded.Id(), 0);
  // The key still finds the document that the path could not.
  ASSERT_TRUE(access->Load(document.Id(), loaded));
  EXPECT_TRUE(loaded.PercorsoParziale().isEmpty());
}

TEST_F(DocEsterniAccessTest, NothingIsCommitted) {
  {
    auto* access = this->access<TDocEsterniAccess>();
    TDocEsterniData document = message(QStringLiteral("1.eml"));
    document.SetId(9);
    access->Insert(document);
    // Frees the component's statements before their transaction is rolled back. Deleting a QObject
    // also detaches it from its parent, so the owner does not free it a second time.
    delete access;
  }
  // The pointer stays set, so query() goes on with this same transaction object.
  transaction->Rollback();
  auto row = query("SELECT COUNT(*) FROM DOCESTERNI");
  EXPECT_EQ(row->Fields(0).AsInteger(), 0);
}

TEST_F(DocEsterniAccessTest, InsertStatementIsPreparedOnceForManyDocuments) {
  auto* access = this->access<TDocEsterniAccess>();
  for (int n = 1; n <= 5; ++n) {
    // A new record each time: a reused one would carry the key of the previous insert and collide.
    TDocEsterniData document = message(QStringLiteral("%1.eml").arg(n));
    access->Insert(document);
  }
  // The insert that draws its own key, created once.
  EXPECT_EQ(access->findChildren<TIBSQL*>().size(), 1);
  auto row = query("SELECT COUNT(*) FROM DOCESTERNI");
  EXPECT_EQ(row->Fields(0).AsInteger(), 5);
}

// The key is drawn in the component's transaction: like a transaction of its own, a rollback
// does not give the value back, and the next key is the following one.
TEST_F(DocEsterniAccessTest, AKeyDrawnStaysUsedWhenTheWorkIsRolledBack) {
  seed("ALTER SEQUENCE IDDOCESTERNICOUNTER RESTART WITH 41");
  {
    auto* access = this->access<TDocEsterniAccess>();
    TDocEsterniData document = message(QStringLiteral("1.eml"));
    access->Insert(document);
    EXPECT_EQ(document.Id(), 42);
    delete access;
  }
  transaction->Rollback();
  EXPECT_EQ(counter(kCounter), 42);
  // Makes work() create a new transaction for the next component. The first component, which held
  // the old pointer, is already deleted.
  transaction.reset();
  auto* access = this->access<TDocEsterniAccess>();
  TDocEsterniData document = message(QStringLiteral("2.eml"));
  access->Insert(document);
  EXPECT_EQ(document.Id(), 43);
}

}  // namespace
