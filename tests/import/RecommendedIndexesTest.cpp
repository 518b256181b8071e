// scripts/recommended-indexes.sql as the administrator applies it (isql-fb), on a company
// database: it can be applied more than once, and the import's duplicate test then reads the
// contact log through the index instead of reading all of it.
#include <gtest/gtest.h>

#include <QProcess>

#include "db/IBSQL.h"
#include "db/Transactions.h"
#include "tests/support/TestDatabase.h"

namespace {

const QString kTestDoppione =
    "SELECT COALESCE(COUNT(*),0) TOT FROM CONTATT WHERE LINEA = :LINEA AND DATACONTATTO = "
    ":DATACONTATTO AND ORACONTATTO = :ORACONTATTO AND TITOLO = :TITOLO AND NOTE = :NOTE";

// Runs isql-fb on the database with the script; its output when it fails.
QString applyScript(const QString& database, const QString& script) {
  QProcess isql;
  isql.setProcessChannelMode(QProcess::MergedChannels);
  isql.start("isql-fb", {"-q", "-bail", "-user", "SYSDBA", "-i", script, database});
  if (!isql.waitForFinished(60000) || isql.exitStatus() != QProcess::NormalExit ||
      isql.exitCode() != 0)
    return "isql-fb failed: " + QString::fromUtf8(isql.readAll()) + isql.errorString();
  return {};
}

class RecommendedIndexesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("ditta.fdb");
    auto company = createDatabase(path);
    applyCompanySchema(*company);
    execSql(*company,
            "INSERT INTO CONTATT (CODICE, LINEA, DATACONTATTO, ORACONTATTO, TITOLO, NOTE) "
            "VALUES (1, 3, DATE '2024-01-15', '09.10', 'Ordine 1', 'Testo' || ASCII_CHAR(13) || "
            "ASCII_CHAR(10))");
  }

  // The import's duplicate test with those values, and its plan.
  std::pair<int, QString> duplicates(int linea, const QString& ora, const QString& note) {
    auto company = openDatabase(path);
    auto transaction = CreaTransazione(*company, 0);
    TIBSQL test;
    test.SetDatabase(company.get());
    test.SetTransaction(transaction.get());
    test.SQL() << kTestDoppione;
    test.ParamByName("LINEA").SetAsInteger(linea);
    test.ParamByName("DATACONTATTO").SetAsDate(toDayCount(QDate(2024, 1, 15)));
    test.ParamByName("ORACONTATTO").SetAsString(ora);
    test.ParamByName("TITOLO").SetAsString("Ordine 1");
    test.ParamByName("NOTE").SetAsString(note);
    test.ExecQuery();
    const int tot = test.FieldByName("TOT").AsInteger();
    test.Close();
    return {tot, test.Plan()};
  }

  TempDir dir;
  QString path;
};

TEST_F(RecommendedIndexesTest, CanBeAppliedTwiceAndTheDuplicateTestThenUsesTheIndex) {
  const auto before = duplicates(3, "09.10", "Testo\r\n");
  EXPECT_EQ(before.first, 1);
  EXPECT_EQ(before.second, "PLAN (CONTATT NATURAL)");

  const QString script = sourcePath("scripts/recommended-indexes.sql");
  ASSERT_EQ(applyScript(path, script), "");
  ASSERT_EQ(applyScript(path, script), "");

  auto company = openDatabase(path);
  EXPECT_EQ(queryRows(*company,
                      "SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S "
                      "ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME WHERE I.RDB$RELATION_NAME = "
                      "'CONTATT' AND I.RDB$INDEX_NAME NOT STARTING WITH 'RDB$' "
                      "ORDER BY I.RDB$INDEX_NAME, S.RDB$FIELD_POSITION"),
            QStringList({"LINEA", "DATACONTATTO", "ORACONTATTO", "TITOLO"}));
  company.reset();

  const auto after = duplicates(3, "09.10", "Testo\r\n");
  EXPECT_EQ(after.first, 1);
  EXPECT_EQ(after.second, "PLAN (CONTATT INDEX (CONTATT_DOPPIONI))");
  // The body is still compared, on the entries the index finds.
  EXPECT_EQ(duplicates(3, "09.10", "Altro testo\r\n").first, 0);
  EXPECT_EQ(duplicates(3, "09.11", "Testo\r\n").first, 0);
  EXPECT_EQ(duplicates(4, "09.10", "Testo\r\n").first, 0);
}

}  // namespace
