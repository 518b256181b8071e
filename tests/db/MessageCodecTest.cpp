// The bytes between statement and server: every column type the program can read, and
// parameter values that reach a column of another type, against a real embedded database.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "tests/support/TestDatabase.h"

namespace {

// One database for every column case: they only read constants.
class ColumnCodec : public ::testing::Test {
 protected:
  // googletest runs this once for each suite, so ColumnText and ColumnNumber, which inherit it,
  // get a database of their own in the same two static members. That works because suites run one
  // after another and TearDownTestSuite empties both.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    db_ = createDatabase(dir_->file("columns.fdb"));
  }
  static void TearDownTestSuite() {
    // The database goes before the folder that holds its file; the other order would remove the
    // folder under an open database.
    db_.reset();
    dir_.reset();
  }

  // The first column of "SELECT <expression> FROM RDB$DATABASE".
  TIBXSQLField column(const QString& expression) {
    // Assigning destroys the transaction of an earlier call in the same test, so select_ must be
    // given the new one before it runs again.
    transaction_ = CreaTransazione(*db_, 0);
    select_.SetDatabase(db_.get());
    select_.SetTransaction(transaction_.get());
    // The statement object is reused: without clear() the new line would be appended to the text
    // of the previous call.
    select_.SQL().clear();
    select_.SQL() << "SELECT " + expression + " AS C FROM RDB$DATABASE";
    select_.ExecQuery();
    // RDB$DATABASE has exactly one row, so the expression comes back once. EXPECT rather than
    // ASSERT, because ASSERT returns without a value and does not compile in a function that
    // returns one.
    EXPECT_FALSE(select_.Eof());
    return select_.FieldByName("C");
  }

  inline static std::unique_ptr<TempDir> dir_;
  inline static std::unique_ptr<TIBDatabase> db_;
  // Declared before select_, so it is destroyed after it: the statement never outlives its
  // transaction.
  std::unique_ptr<TIBTransaction> transaction_;
  TIBSQL select_;
};

// The name becomes the end of the test's name, so it must be unique and hold only letters, digits
// or underscores. The text is UTF-8. A NULL is expected as "", so these cases cannot tell it from
// an empty value.
struct TextCase {
  const char* name;
  const char* expression;
  const char* text;
};

// WithParamInterface and not TestWithParam: ColumnCodec already derives from Test, and a second
// Test base would be ambiguous.
class ColumnText : public ColumnCodec, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ColumnText, ReadsAsTheTextOfItsValue) {
  EXPECT_EQ(column(GetParam().expression).AsString(), QString::fromUtf8(GetParam().text));
}

// -9007199254740993 is -(2^53 + 1), which a double cannot hold: a reading that passed through one
// would end in 2. Numerics show all the decimals of their scale, so -1.5 with four decimals is
// "-1.5000", while floating types show no padding. CHAR(5) returns 'ab' with three blanks.
INSTANTIATE_TEST_SUITE_P(
    EveryType, ColumnText,
    ::testing::Values(TextCase{"SmallInt", "CAST(7 AS SMALLINT)", "7"},
                      TextCase{"Integer", "CAST(-2147483648 AS INTEGER)", "-2147483648"},
                      TextCase{"BigInt", "CAST(-9007199254740993 AS BIGINT)", "-9007199254740993"},
                      TextCase{"NumericInAnInteger", "CAST(12.34 AS NUMERIC(9,2))", "12.34"},
                      TextCase{"NumericInABigInt", "CAST(-1.5 AS NUMERIC(18,4))", "-1.5000"},
                      TextCase{"Float", "CAST(2.5 AS FLOAT)", "2.5"},
                      TextCase{"Double", "CAST(0.1 AS DOUBLE PRECISION)", "0.1"},
                      TextCase{"True", "TRUE", "True"}, TextCase{"False", "FALSE", "False"},
                      TextCase{"CharKeepsItsBlanks", "CAST('ab' AS CHAR(5))", "ab   "},
                      TextCase{"VarcharInTheAnsiCodePage", "CAST('perch\xc3\xa9' AS VARCHAR(10))",
                               "perché"},
                      TextCase{"EmptyVarchar", "CAST('' AS VARCHAR(10))", ""},
                      TextCase{"TextBlob", "CAST('nota lunga' AS BLOB SUB_TYPE 1)", "nota lunga"},
                      TextCase{"NullInteger", "CAST(NULL AS INTEGER)", ""},
                      TextCase{"NullBlob", "CAST(NULL AS BLOB)", ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct NumberCase {
  const char* name;
  const char* expression;
  qint64 integer;
  double number;
};

class ColumnNumber : public ColumnCodec, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(ColumnNumber, ReadsAsIntegerRoundedAndAsDouble) {
  const TIBXSQLField field = column(GetParam().expression);
  EXPECT_EQ(field.AsInt64(), GetParam().integer);
  // The cast keeps the low 32 bits: for 9007199254740993 (2^53 + 1) AsInteger must give 1, not an
  // error or a clamped maximum.
  EXPECT_EQ(field.AsInteger(), static_cast<int>(GetParam().integer));
  // The comparison allows a few units in the last place. The literal 9007199254740993.0 itself
  // becomes 9007199254740992, the nearest double.
  EXPECT_DOUBLE_EQ(field.AsDouble(), GetParam().number);
}

// Two cases pin the rounding of halves: 2.5 to 3 rules out rounding to even, which gives 2, and
// -1.5 to -2 rules out truncation and rounding upwards, which give -1. NULL reads as 0 in every
// numeric form.
INSTANTIATE_TEST_SUITE_P(
    EveryType, ColumnNumber,
    ::testing::Values(NumberCase{"SmallInt", "CAST(-7 AS SMALLINT)", -7, -7},
                      NumberCase{"BigInt", "CAST(9007199254740993 AS BIGINT)", 9007199254740993LL,
                                 9007199254740993.0},
                      NumberCase{"NumericInAnInteger", "CAST(12.34 AS NUMERIC(9,2))", 12, 12.34},
                      NumberCase{"NumericHalfAwayFromZero", "CAST(-1.5 AS NUMERIC(18,4))", -2,
                                 -1.5},
                      NumberCase{"FloatHalfAwayFromZero", "CAST(2.5 AS FLOAT)", 3, 2.5},
                      NumberCase{"Double", "CAST(0.1 AS DOUBLE PRECISION)", 0, 0.1},
                      NumberCase{"TextWithBlanksAround", "CAST('  42 ' AS CHAR(6))", 42, 42},
                      NumberCase{"Null", "CAST(NULL AS INTEGER)", 0, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

TEST_F(ColumnCodec, TextThatIsNotANumberRaisesAConversionError) {
  const TIBXSQLField field = column("'dodici'");
  EXPECT_THROW(field.AsInteger(), EConvertError);
  EXPECT_THROW(field.AsDouble(), EConvertError);
  EXPECT_THROW(field.AsDateTime(), EConvertError);
}

TEST_F(ColumnCodec, ABinaryBlobKeepsEveryByte) {
  // The length 5 is needed because the first byte is zero: without it QByteArray would stop there
  // and be empty. The last two bytes show that a CR LF pair is not translated.
  EXPECT_EQ(column("CAST(x'00FF410D0A' AS BLOB SUB_TYPE 0)").AsBytes(),
            QByteArray("\x00\xff\x41\r\n", 5));
}

TEST_F(ColumnCodec, TimesAndTimestampsReadAsADayCount) {
  // A time alone is a fraction of a day: 52512.5 seconds / 86400, about 0.6078. The DATE case
  // below fixes the origin: 1900-01-01 is day 2, so day 0 is 1899-12-30.
  EXPECT_DOUBLE_EQ(column("CAST('14:35:12.5000' AS TIME)").AsDateTime(),
                   (14 * 3600 + 35 * 60 + 12.5) / 86400.0);
  EXPECT_EQ(dateTimeOf(column("CAST('1899-12-29 18:00' AS TIMESTAMP)").AsDateTime()),
            QDateTime(QDate(1899, 12, 29), QTime(18, 0)));  // before day 0 the time still counts
  EXPECT_DOUBLE_EQ(column("CAST('1900-01-01' AS DATE)").AsDate(), 2);
}

// A value set on a parameter of another type than its column's travels as its own type and the
// server converts it.
struct ParameterCase {
  const char* name;
  const char* column;  // the declaration of column V
  std::function<void(TIBXSQLParam&)> set;
  // nullptr and "" are different expectations here, unlike in TextCase: a cleared parameter must
  // store NULL, an empty text an empty blob.
  const char* stored;  // as the column reads back; nullptr: NULL
};

// Each case creates its own database, since it writes a row and needs its own declaration of V.
class ParameterCodec : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ParameterCodec, ReachesItsColumnConverted) {
  TempDir dir;
  auto db = createDatabase(dir.file("params.fdb"));
  execSql(*db, QStringLiteral("CREATE TABLE T (V %1)").arg(GetParam().column));
  auto transaction = CreaTransazione(*db, 0);
  TIBSQL insert;
  insert.SetDatabase(db.get());
  insert.SetTransaction(transaction.get());
  insert.SQL() << "INSERT INTO T (V) VALUES (:V)";
  // The parameter is found by name in the statement's text, so the SQL has to be set first.
  GetParam().set(insert.ParamByName("V"));
  insert.ExecQuery();
  // queryRows gets the database but not this transaction, so the row must be committed before it
  // can be read.
  transaction->Commit();
  const QString expected =
      GetParam().stored ? QString::fromUtf8(GetParam().stored) : QStringLiteral("<null>");
  // Comparing the whole list also checks that exactly one row was stored.
  EXPECT_EQ(queryRows(*db, "SELECT V FROM T"), QStringList{expected});
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParameterCodec,
    ::testing::Values(ParameterCase{"IntegerIntoTextBlob", "BLOB SUB_TYPE 1",
                                    [](TIBXSQLParam& p) { p.SetAsInteger(-42); }, "-42"},
                      ParameterCase{"NullIntoTextBlob", "BLOB SUB_TYPE 1",
                                    [](TIBXSQLParam& p) { p.Clear(); }, nullptr},
                      ParameterCase{"EmptyTextIntoTextBlob", "BLOB SUB_TYPE 1",
                                    [](TIBXSQLParam& p) { p.SetAsString(""); }, ""},
                      ParameterCase{"TextIntoInteger", "INTEGER",
                                    [](TIBXSQLParam& p) { p.SetAsString("42"); }, "42"},
                      ParameterCase{"IntegerIntoText", "VARCHAR(20)",
                                    [](TIBXSQLParam& p) { p.SetAsInteger(9007199254740993LL); },
                                    "9007199254740993"},
                      ParameterCase{"IntegerIntoScaledNumber", "NUMERIC(9,2)",
                                    [](TIBXSQLParam& p) { p.SetAsInteger(12); }, "12.00"}),
    [](const ::testing::TestParamInfo<ParameterCase>& info) {
      return std::string(info.param.name);
    });

TEST(ParameterCodecLimits, TextLongerThanAVaryingParameterCanCarryRaisesTruncation) {
  TempDir dir;
  auto db = createDatabase(dir.file("long.fdb"));
  execSql(*db, "CREATE TABLE T (V VARCHAR(100))");
  auto transaction = CreaTransazione(*db, 0);
  TIBSQL insert;
  insert.SetDatabase(db.get());
  insert.SetTransaction(transaction.get());
  insert.SQL() << "INSERT INTO T (V) VALUES (:V)";
  // One more than the 32765 bytes a Firebird VARCHAR can hold, and far beyond the 100 of the
  // column.
  insert.ParamByName("V").SetAsString(QString(32766, 'x'));
  try {
    insert.ExecQuery();
    FAIL() << "no error";
  } catch (const EIBError& error) {
    EXPECT_TRUE(error.message().contains("string right truncation")) << error.what();
  }
  // The statement stays usable.
  insert.ParamByName("V").SetAsString("corto");
  // Same statement and same transaction, with only the value replaced: the failed execution must
  // have ended neither. The single row read at the end also shows that the failed insert left
  // nothing behind.
  insert.ExecQuery();
  transaction->Commit();
  EXPECT_EQ(queryRows(*db, "SELECT V FROM T"), QStringList{"corto"});
}

// On a dialect-1 database a DATE column holds a time too, and the date setter sends it.
TEST(ParameterCodecLimits, OnADialectOneDatabaseTheDateSetterKeepsTheTime) {
  TempDir dir;
  // The second argument is the dialect. In dialect 3 a DATE is only a day, and the time would have
  // nowhere to go.
  const auto database = createDatabase(dir.file("dialetto1.fdb"), 1);
  TIBDatabase& db = *database;
  EXPECT_EQ(db.SQLDialect(), 1);
  execSql(db, "CREATE TABLE T (GIORNO DATE)");
  const TDateTime moment = toDayCount(QDate(2024, 3, 15), QTime(14, 35, 12));
  auto transaction = CreaTransazione(db, 0);
  TIBSQL insert;
  insert.SetDatabase(&db);
  insert.SetTransaction(transaction.get());
  insert.SQL() << "INSERT INTO T (GIORNO) VALUES (:GIORNO)";
  insert.ParamByName("GIORNO").SetAsDate(moment);
  insert.ExecQuery();
  TIBSQL select;
  select.SetDatabase(&db);
  // The insert is not committed: the row is visible because this statement shares its transaction.
  select.SetTransaction(transaction.get());
  select.SQL() << "SELECT GIORNO FROM T";
  select.ExecQuery();
  // Compared as a QDateTime, so a dropped time would show as midnight of the same day.
  EXPECT_EQ(dateTimeOf(select.Fields(0).AsDateTime()),
            QDateTime(QDate(2024, 3, 15), QTime(14, 35, 12)));
}

}  // namespace
