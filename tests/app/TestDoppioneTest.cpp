// The duplicate test of the import against a real embedded contact log, with and without the
// recommended index: the same answers as the single statement that compares everything at once.
#include <gtest/gtest.h>

#include <QDate>

#include "app/TestDoppione.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "platform/DayCount.h"
#include "tests/support/TestDatabase.h"

namespace {

struct Voce {
  int linea;
  QDate giorno;
  QString ora;
  QString titolo;
  QString corpo;
};

struct Caso {
  const char* name;
  Voce messaggio;
  bool doppione;
};

const QDate kGiorno(2024, 1, 15);
const QString kCorpoLungo = QString(40000, u'x') + QStringLiteral(" fine");

// What the log holds: two entries of the same line, day, time and title with other bodies,
// one with an empty body, and a long one.
const Voce kRegistro[] = {
    {1, kGiorno, "10:15", "Ordine n° 7 — città", "corpo uno\r\nseconda riga"},
    {1, kGiorno, "10:15", "Ordine n° 7 — città", "corpo due"},
    {2, kGiorno, "09:00", "Vuoto", ""},
    {1, kGiorno.addDays(1), "23:59", "Allegato", kCorpoLungo},
};

// The entry's columns as parameters of a statement that names them.
void bind(TIBSQL& statement, const Voce& voce) {
  statement.ParamByName("LINEA").SetAsInteger(voce.linea);
  statement.ParamByName("DATACONTATTO").SetAsDate(toDayCount(voce.giorno));
  statement.ParamByName("ORACONTATTO").SetAsString(voce.ora);
  statement.ParamByName("TITOLO").SetAsString(voce.titolo);
  statement.ParamByName("NOTE").SetAsString(voce.corpo);
}

class DuplicateTest : public ::testing::TestWithParam<std::tuple<Caso, bool>> {
 protected:
  void SetUp() override {
    db = createDatabase(dir.file("ditta.fdb"));
    applyCompanySchema(*db);
    if (std::get<1>(GetParam()))
      execSql(*db,
              "CREATE INDEX CONTATT_DOPPIONI ON CONTATT (LINEA, DATACONTATTO, ORACONTATTO, "
              "TITOLO)");
    transaction = CreaTransazione(*db, 0);
    TIBSQL insert;
    insert.SetDatabase(db.get());
    insert.SetTransaction(transaction.get());
    insert.SQL() << "INSERT INTO CONTATT (CODICE, LINEA, DATACONTATTO, ORACONTATTO, TITOLO, NOTE) "
                    "VALUES (:CODICE, :LINEA, :DATACONTATTO, :ORACONTATTO, :TITOLO, :NOTE)";
    int codice = 0;
    for (const Voce& voce : kRegistro) {
      insert.ParamByName("CODICE").SetAsInteger(++codice);
      bind(insert, voce);
      insert.ExecQuery();
    }
    transaction->Commit();
  }

  // The answer of the single statement the import used before.
  bool singleStatement(const Voce& voce) {
    TIBSQL select;
    select.SetDatabase(db.get());
    select.SetTransaction(transaction.get());
    select.SQL() << "SELECT COUNT(*) TOT FROM CONTATT WHERE LINEA = :LINEA AND DATACONTATTO = "
                    ":DATACONTATTO AND ORACONTATTO = :ORACONTATTO AND TITOLO = :TITOLO AND "
                    "NOTE = :NOTE";
    bind(select, voce);
    select.ExecQuery();
    const bool found = select.FieldByName("TOT").AsInteger() > 0;
    select.Close();
    return found;
  }

  TempDir dir;
  std::unique_ptr<TIBDatabase> db;
  std::unique_ptr<TIBTransaction> transaction;
};

TEST_P(DuplicateTest, AnswersAsTheSingleStatement) {
  const auto& [caso, index] = GetParam();
  const Voce& m = caso.messaggio;
  TTestDoppione test(db.get(), transaction.get());
  // Asked twice: the statements are kept and executed again.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(test.esiste(m.linea, toDayCount(m.giorno), m.ora, m.titolo, m.corpo), caso.doppione);
  }
  EXPECT_EQ(test.primaSenzaCorpo(), index);
  EXPECT_EQ(singleStatement(m), caso.doppione);
}

const Caso kCasi[] = {
    {"SameEntryAndBody", kRegistro[0], true},
    {"SecondEntryOfTheSameTitle", kRegistro[1], true},
    {"EmptyBody", kRegistro[2], true},
    {"LongBody", kRegistro[3], true},
    {"OtherBody", {1, kGiorno, "10:15", "Ordine n° 7 — città", "corpo tre"}, false},
    {"BodyWithALineMore", {1, kGiorno, "10:15", "Ordine n° 7 — città", "corpo due\r\n"}, false},
    {"SameTitleOtherDay",
     {1, kGiorno.addDays(-1), "10:15", "Ordine n° 7 — città", "corpo due"},
     false},
    {"OtherTime", {1, kGiorno, "10:16", "Ordine n° 7 — città", "corpo due"}, false},
    {"OtherLine", {3, kGiorno, "10:15", "Ordine n° 7 — città", "corpo due"}, false},
    {"OtherTitle", {1, kGiorno, "10:15", "Ordine n° 8 — città", "corpo due"}, false},
    {"LongBodyCutShort",
     {1, kGiorno.addDays(1), "23:59", "Allegato", kCorpoLungo.left(39999)},
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, DuplicateTest,
                         ::testing::Combine(::testing::ValuesIn(kCasi), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_WithIndex" : "_WithoutIndex");
                         });

}  // namespace
