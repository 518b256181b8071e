// Transaction kinds, counters and the catalogue helper.
#include <gtest/gtest.h>

#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "tests/support/TestDatabase.h"

namespace {

// Checks how an integer of option bits becomes transaction parameter lines, and how the resulting
// transactions, counters and table lookups behave on a real database. The option tests only
// compare lines on an unstarted transaction and need no database. The catalogue tests each get a
// new one with a table and a counter set to 41.
struct OptionCase {
  int options;
  QStringList lines;
};

class TransactionOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(TransactionOptions, GiveTheirParameterLinesInAscendingBitOrder) {
  TIBTransaction transaction;
  ImpostaTipoTransazione(transaction, GetParam().options);
  EXPECT_EQ(transaction.Params(), GetParam().lines);
}

// Each set bit adds its own line, the lowest bit first. 132 is 4 + 128, bits 2 and 7, giving
// concurrency and then nowait; 0x28000 is bits 15 and 17. Bit 0 and bits 21 to 31 add nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, TransactionOptions,
    ::testing::Values(OptionCase{0, {}}, OptionCase{1, {}},
                      OptionCase{static_cast<int>(0xFFE00000u), {}},  // bits 21..31
                      OptionCase{132, {"isc_tpb_concurrency", "isc_tpb_nowait"}},
                      OptionCase{0x28000, {"isc_tpb_read_committed", "isc_tpb_rec_version"}},
                      OptionCase{(1 << 20) | (1 << 1),
                                 {"isc_tpb_consistency", "isc_tpb_no_auto_undo"}}));

TEST(TransactionOptionsAccumulate, TwoCallsLeaveTheLinesOfBoth) {
  TIBTransaction transaction;
  ImpostaTipoTransazione(transaction, 132);
  // The second call appends its line after those already there, so a reused transaction object
  // keeps its earlier options.
  ImpostaTipoTransazione(transaction, 1 << 8);
  EXPECT_EQ(transaction.Params(),
            (QStringList{"isc_tpb_concurrency", "isc_tpb_nowait", "isc_tpb_read"}));
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = createDatabase(dir.file("cat.fdb"));
    execSql(*db, "CREATE TABLE UTENTI (CODICE SMALLINT)");
    execSql(*db, "CREATE SEQUENCE CONTATORE");
    execSql(*db, "ALTER SEQUENCE CONTATORE RESTART WITH 41");
  }
  TempDir dir;
  std::unique_ptr<TIBDatabase> db;
};

TEST_F(CatalogueTest, EveryKindStartsAsItsOptionsSay) {
  for (auto* make : {&CreaTransazioneSnapshot, &CreaTransazioneReadCommitted}) {
    auto transaction = make(*db);
    EXPECT_TRUE(transaction->Active());
  }
  auto transaction = CreaTransazione(*db, 0);
  EXPECT_TRUE(transaction->Params().isEmpty());
  EXPECT_TRUE(transaction->Active());
}

TEST_F(CatalogueTest, ASnapshotWithoutWaitFailsAtOnceOnALockedRow) {
  execSql(*db, "CREATE TABLE R (ID INTEGER, V INTEGER)");
  execSql(*db, "INSERT INTO R VALUES (1, 0)");
  auto first = CreaTransazioneSnapshot(*db);
  auto second = CreaTransazioneSnapshot(*db);
  TIBSQL a, b;
  for (auto [sql, tr] : {std::pair{&a, first.get()}, std::pair{&b, second.get()}}) {
    sql->SetDatabase(db.get());
    sql->SetTransaction(tr);
    sql->SQL() << "UPDATE R SET V = V + 1 WHERE ID = 1";
  }
  // The first update stays uncommitted and holds the row. The second transaction must then fail at
  // once, since waiting would hang this single thread.
  a.ExecQuery();
  try {
    b.ExecQuery();
    FAIL() << "no lock conflict";
  } catch (const EIBError& error) {
    EXPECT_TRUE(error.message().contains("update conflicts with concurrent update"))
        << error.what();
  }
}

TEST_F(CatalogueTest, IncrementaGeneratoreAdvancesTheCounterByItsStep) {
  // The counter starts at 41, so two steps of 1 return 42 and 43: the value after the advance. A
  // step of 0, used below, reads the counter without moving it.
  EXPECT_EQ(IncrementaGeneratore("CONTATORE", *db, 1), 42);
  EXPECT_EQ(IncrementaGeneratore("CONTATORE", *db, 1), 43);
  // The advance is permanent: another attachment sees it.
  auto other = openDatabase(dir.file("cat.fdb"));
  EXPECT_EQ(IncrementaGeneratore("CONTATORE", *other, 0), 43);
}

TEST_F(CatalogueTest, AMissingCounterRaisesTheServersMessage) {
  try {
    IncrementaGeneratore("NESSUNO", *db, 1);
    FAIL() << "no error";
  } catch (const EIBError& error) {
    EXPECT_TRUE(error.message().contains("NESSUNO")) << error.what();
  }
}

TEST_F(CatalogueTest, EsisteTabellaComparesTheStoredNameExactlyAndIsNotInjectable) {
  EXPECT_TRUE(EsisteTabella(*db, "UTENTI"));
  EXPECT_FALSE(EsisteTabella(*db, "utenti"));
  EXPECT_FALSE(EsisteTabella(*db, "NESSUNA"));
  // The quotes must be taken as part of the name. Were they read as SQL, the condition would be
  // true and the answer with it.
  EXPECT_FALSE(EsisteTabella(*db, "X' OR '1'='1"));
  EXPECT_TRUE(EsisteTabella(*db, "RDB$DATABASE"));
}

}  // namespace
