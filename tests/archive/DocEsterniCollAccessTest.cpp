// Inserting and reading document links, and the highest line of a document.
#include <gtest/gtest.h>

#include "archive/DocEsterniCollAccess.h"
#include "tests/archive/ArchiveDatabase.h"

namespace {

// Checks how links between a document and a record of some situation are stored, loaded and
// numbered. Each test inserts through the component and reads back through it, or through query()
// where the raw column matters, all in one uncommitted transaction. A load is given a record
// number and a situation, appends what it finds to the caller's list and returns whether it found
// anything.
const QString kCounter = QStringLiteral("IDDOCESTERNICOLLCOUNTER");

class DocEsterniCollAccessTest : public ArchiveDatabase {
 protected:
  // Leaves the key at zero, so Insert draws one, and the customer code, supplier code and
  // description empty.
  static TDocEsterniCollData link(int idDocEsterno, int nRiga, TSituazione tipo, int rif) {
    TDocEsterniCollData record;
    record.SetIdDocEsterno(idDocEsterno);
    record.SetNRiga(nRiga);
    record.SetTipoCollegamento(tipo);
    record.SetRifCollegamento(rif);
    return record;
  }

  // Keeps the list's order, so one comparison checks both which links were loaded and how they
  // were sorted.
  static std::vector<int> lines(const TDocEsterniCollList& list) {
    std::vector<int> result;
    for (const auto& record : list) result.push_back(record->NRiga());
    return result;
  }
};

TEST_F(DocEsterniCollAccessTest, ContactLinkIsStoredAsContattiAndFoundByItsRecord) {
  auto* access = this->access<TDocEsterniCollAccess>();
  const int before = counter(kCounter);
  TDocEsterniCollData record = link(42, 1, sContatti, 1234);
  record.SetCodiceCliente(QStringLiteral("C001"));
  record.SetCodiceFornitore(QStringLiteral("F002"));
  record.SetDescrizione(QStringLiteral("Posta in arrivo"));
  access->Insert(record);
  EXPECT_EQ(record.Id(), before + 1);
  EXPECT_EQ(counter(kCounter), before + 1);

  // Read directly from the column, because Load turns the text back into the situation and would
  // not show how it is spelled.
  auto row = query(
      QStringLiteral("SELECT TIPOCOLLEGAMENTO FROM DOCESTERNICOLL WHERE ID = %1").arg(record.Id()));
  EXPECT_EQ(row->Fields(0).AsString(), QStringLiteral("CONTATTI"));
  row->Close();

  TDocEsterniCollList list;
  ASSERT_TRUE(access->Load(1234, sContatti, list));
  ASSERT_EQ(list.size(), 1u);
  const TDocEsterniCollData& loaded = *list.front();
  EXPECT_EQ(loaded.Id(), record.Id());
  EXPECT_EQ(loaded.IdDocEsterno(), 42);
  EXPECT_EQ(loaded.NRiga(), 1);
  EXPECT_EQ(loaded.GetTipoCollegamento(), sContatti);
  EXPECT_EQ(loaded.CodiceCliente(), QStringLiteral("C001"));
  EXPECT_EQ(loaded.CodiceFornitore(), QStringLiteral("F002"));
  EXPECT_EQ(loaded.RifCollegamento(), 1234);
  EXPECT_EQ(loaded.Descrizione(), QStringLiteral("Posta in arrivo"));
}

TEST_F(DocEsterniCollAccessTest, LoadOfLinksAppendsInLineOrderOnlyForThatRecordAndSituation) {
  auto* access = this->access<TDocEsterniCollAccess>();
  for (TDocEsterniCollData record :
       {link(1, 3, sContatti, 7), link(2, 1, sContatti, 7), link(3, 2, sContatti, 7),
        link(4, 1, sContatti, 8), link(5, 9, sFatture, 7)}) {
    access->Insert(record);
  }
  TDocEsterniCollList list;
  // An entry already in the list, with a line above all the loaded ones: it stays first, so the
  // load appends and sorts only its own rows.
  list.push_back(std::make_unique<TDocEsterniCollData>());
  list.front()->SetNRiga(100);
  ASSERT_TRUE(access->Load(7, sContatti, list));
  EXPECT_EQ(lines(list), (std::vector<int>{100, 1, 2, 3}));
  EXPECT_EQ(list[1]->IdDocEsterno(), 2);

  EXPECT_FALSE(access->Load(7, sFileCli, list));
  EXPECT_FALSE(access->Load(9, sContatti, list));
  // Still the earlier entry and the three links: a load that finds nothing neither clears nor
  // extends the list.
  EXPECT_EQ(list.size(), 4u);
}

TEST_F(DocEsterniCollAccessTest, ZerosAndEmptyTextsAreStoredAsNull) {
  auto* access = this->access<TDocEsterniCollAccess>();
  TDocEsterniCollData record;
  // A fixed key, so the query below can name the row. The other fields keep their defaults, and
  // the default situation also ends up as NULL.
  record.SetId(77);
  access->Insert(record);
  auto row = query("SELECT * FROM DOCESTERNICOLL WHERE ID = 77");
  ASSERT_FALSE(row->Eof());
  for (const char* column : {"IDDOCESTERNO", "NRIGA", "TIPOCOLLEGAMENTO", "CODICECLIENTE",
                             "CODICEFORNITORE", "RIFCOLLEGAMENTO", "DESCRIZIONE"}) {
    EXPECT_TRUE(row->FieldByName(column).IsNull()) << column;
  }
}

TEST_F(DocEsterniCollAccessTest, InsertWithKeyDrawsNoCounterValue) {
  auto* access = this->access<TDocEsterniCollAccess>();
  const int before = counter(kCounter);
  TDocEsterniCollData record = link(1, 1, sContatti, 5);
  record.SetId(300);
  access->Insert(record);
  EXPECT_EQ(record.Id(), 300);
  EXPECT_EQ(counter(kCounter), before);
}

TEST_F(DocEsterniCollAccessTest, MaxNRigaIsTheHighestLineOfTheDocumentOrZero) {
  auto* access = this->access<TDocEsterniCollAccess>();
  EXPECT_EQ(access->MaxNRiga(10), 0);
  for (TDocEsterniCollData record : {link(10, 1, sContatti, 1), link(10, 2, sContatti, 1),
                                     link(10, 5, sFatture, 2), link(11, 8, sContatti, 1)}) {
    access->Insert(record);
  }
  EXPECT_EQ(access->MaxNRiga(10), 5);
  EXPECT_EQ(access->MaxNRiga(11), 8);
  // A document without links gives 0 even when the table holds others.
  EXPECT_EQ(access->MaxNRiga(12), 0);
  // Each query is one statement, created once: the highest line, and the insert that draws its
  // own key.
  EXPECT_EQ(access->findChildren<TIBSQL*>().size(), 2);
}

}  // namespace
