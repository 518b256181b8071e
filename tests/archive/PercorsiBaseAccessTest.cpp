// Reading base folders, by key, by situation and for scanning.
#include <gtest/gtest.h>

#include "archive/PercorsiBaseAccess.h"
#include "tests/archive/ArchiveDatabase.h"

namespace {

// Checks the loads of base folders by key, by situation and by scanning mark, against the few rows
// that SetUp commits before any component exists. The rows are chosen so that each load has
// something to leave out: another case, an empty name, a NULL, an unset mark. The list loads
// append to the caller's list and return whether they found anything, so several tests start from
// a list that already holds an entry or load into it twice.
class PercorsiBaseAccessTest : public ArchiveDatabase {
 protected:
  void SetUp() override {
    // Creates the database and its schema, which the seeds below need.
    ArchiveDatabase::SetUp();
    // Keys inserted out of order, so the order of the loads comes from the statements.
    seed("INSERT INTO PERCORSIBASE VALUES (30, 'Posta', 'D:\\Archivio\\Posta', 1)");
    // After the C++ escapes the path is \\SERVER\Doc\, whose trailing separator must come back
    // unchanged.
    seed("INSERT INTO PERCORSIBASE VALUES (10, 'Documenti', '\\\\SERVER\\Doc\\', 1)");
    // NULL texts for the load by key, and a mark of 0 that keeps the folder out of the scanning
    // load.
    seed("INSERT INTO PERCORSIBASE VALUES (20, NULL, NULL, 0)");
    // A NULL mark counts as not marked, just like 0.
    seed("INSERT INTO PERCORSIBASE VALUES (40, 'Scansioni', 'E:\\Scan', NULL)");
    seed("INSERT INTO PERCORSIBASESITUAZIONI VALUES (30, 'CONTATTI')");
    seed("INSERT INTO PERCORSIBASESITUAZIONI VALUES (10, 'CONTATTI')");
    // The same assignment a second time, so folder 30 is found twice for this situation.
    seed("INSERT INTO PERCORSIBASESITUAZIONI VALUES (30, 'CONTATTI')");
    // Differs from the stored name only in case, and so must not be found for sContatti.
    seed("INSERT INTO PERCORSIBASESITUAZIONI VALUES (20, 'Contatti')");
    // The empty name here and the NULL in the next row tell apart the two ways of having no
    // situation.
    seed("INSERT INTO PERCORSIBASESITUAZIONI VALUES (40, '')");
    seed("INSERT INTO PERCORSIBASESITUAZIONI VALUES (20, NULL)");
    seed("INSERT INTO PERCORSIBASESITUAZIONI VALUES (40, 'FileCli')");
  }

  static std::vector<int> ids(const TPercorsiBaseList& list) {
    std::vector<int> result;
    for (const auto& record : list) result.push_back(record->Id());
    return result;
  }
};

TEST_F(PercorsiBaseAccessTest, LoadByKeyFillsTheRecordAndReadsNullAsEmpty) {
  auto* access = this->access<TPercorsiBaseAccess>();
  TPercorsiBaseData folder;
  ASSERT_TRUE(access->Load(10, folder));
  EXPECT_EQ(folder.Id(), 10);
  EXPECT_EQ(folder.Descrizione(), QStringLiteral("Documenti"));
  EXPECT_EQ(folder.Percorso(), QStringLiteral("\\\\SERVER\\Doc\\"));

  // Reuses the record filled from folder 10, so the empty texts show that NULL columns overwrite
  // earlier values.
  ASSERT_TRUE(access->Load(20, folder));
  EXPECT_EQ(folder.Id(), 20);
  EXPECT_TRUE(folder.Descrizione().isEmpty());
  EXPECT_TRUE(folder.Percorso().isEmpty());

  // A value that is not in the database: if it survives the failed load, the record was not
  // touched.
  folder.SetDescrizione(QStringLiteral("invariata"));
  EXPECT_FALSE(access->Load(99, folder));
  EXPECT_EQ(folder.Id(), 20);
  EXPECT_EQ(folder.Descrizione(), QStringLiteral("invariata"));
}

TEST_F(PercorsiBaseAccessTest, LoadBySituationAppendsInKeyOrderWithRepeatedAssignments) {
  auto* access = this->access<TPercorsiBaseAccess>();
  TPercorsiBaseList list;
  list.push_back(std::make_unique<TPercorsiBaseData>());
  list.front()->SetId(777);

  ASSERT_TRUE(access->Load(sContatti, list));
  // 777 stays in front of the smaller keys, since only the rows of one load are sorted. Folder 30
  // comes twice, once for each assignment.
  EXPECT_EQ(ids(list), (std::vector<int>{777, 10, 30, 30}));
  EXPECT_EQ(list[1]->Percorso(), QStringLiteral("\\\\SERVER\\Doc\\"));
  EXPECT_EQ(list[2]->Descrizione(), QStringLiteral("Posta"));
  EXPECT_EQ(list[2]->Percorso(), QStringLiteral("D:\\Archivio\\Posta"));

  // The same statement, executed again, appends again.
  ASSERT_TRUE(access->Load(sFileCli, list));
  EXPECT_EQ(ids(list), (std::vector<int>{777, 10, 30, 30, 40}));
}

TEST_F(PercorsiBaseAccessTest, LoadThatFindsNothingLeavesTheListAlone) {
  auto* access = this->access<TPercorsiBaseAccess>();
  TPercorsiBaseList list;
  list.push_back(std::make_unique<TPercorsiBaseData>());
  // Compared by address below, to show that the entry is the same object and not an equal one put
  // in its place.
  TPercorsiBaseData* const first = list.front().get();
  EXPECT_FALSE(access->Load(sOrdC, list));
  EXPECT_FALSE(access->Load(sFatture, list));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().get(), first);
}

TEST_F(PercorsiBaseAccessTest, NonAssegnataLooksForTheEmptyNameNotForNull) {
  auto* access = this->access<TPercorsiBaseAccess>();
  TPercorsiBaseList list;
  ASSERT_TRUE(access->Load(sNonAssegnata, list));
  // Folder 40 has the empty name. Folder 20 has NULL, which an SQL equality does not match.
  EXPECT_EQ(ids(list), (std::vector<int>{40}));
}

TEST_F(PercorsiBaseAccessTest, LoadScannerAppendsTheFoldersMarkedForScanningInKeyOrder) {
  auto* access = this->access<TPercorsiBaseAccess>();
  TPercorsiBaseList list;
  ASSERT_TRUE(access->LoadScanner(list));
  // Only the folders with mark 1, sorted by key although 30 was inserted before 10.
  EXPECT_EQ(ids(list), (std::vector<int>{10, 30}));
  ASSERT_TRUE(access->LoadScanner(list));
  EXPECT_EQ(ids(list), (std::vector<int>{10, 30, 10, 30}));
}

TEST_F(PercorsiBaseAccessTest, LoadScannerWithoutMarkedFoldersReturnsFalse) {
  // Must come before access(), whose transaction is a snapshot and would not see a later change.
  seed("UPDATE PERCORSIBASE SET SCANNER = 0");
  auto* access = this->access<TPercorsiBaseAccess>();
  TPercorsiBaseList list;
  EXPECT_FALSE(access->LoadScanner(list));
  EXPECT_TRUE(list.empty());
}

TEST_F(PercorsiBaseAccessTest, StatementsAreCreatedOnceAndKeepTheirTransaction) {
  auto* access = this->access<TPercorsiBaseAccess>();
  // Creating the component prepares nothing; a statement appears with the first load that needs
  // it.
  EXPECT_TRUE(access->findChildren<TIBSQL*>().isEmpty());
  TPercorsiBaseData folder;
  TPercorsiBaseList list;
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(access->Load(30, folder));
    ASSERT_TRUE(access->Load(sContatti, list));
    ASSERT_TRUE(access->LoadScanner(list));
  }
  const QList<TIBSQL*> statements = access->findChildren<TIBSQL*>();
  // One statement for each kind of load, however many rounds ran.
  ASSERT_EQ(statements.size(), 3);

  // A transaction set later serves only statements created later.
  auto other = CreaTransazione(*db, kOpzioniDefault);
  access->SetTransaction(other.get());
  // This load by key runs on the statement created in the first round, which still has the first
  // transaction.
  ASSERT_TRUE(access->Load(10, folder));
  for (TIBSQL* statement : statements) EXPECT_EQ(statement->Transaction(), work());
}

TEST_F(PercorsiBaseAccessTest, WithoutDatabaseALoadFailsWithTheSqlInterfaceError) {
  // Created directly, because access() would set the database and the transaction. The owner still
  // frees it.
  auto* access = new TPercorsiBaseAccess(&owner);
  TPercorsiBaseData folder;
  EXPECT_THROW(access->Load(10, folder), EIBError);
}

}  // namespace
