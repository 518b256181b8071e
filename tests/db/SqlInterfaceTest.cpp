// The SQL interface against real embedded Firebird databases.
#include <gtest/gtest.h>

#include <QFile>
#include <cstdio>
#include <utility>

#include "db/AttachmentPool.h"
#include "db/IBDatabase.h"
#include "db/IBQuery.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "tests/support/TestDatabase.h"

namespace {

// Runs statements, queries, transactions and pooled attachments on databases created in a
// temporary folder, then checks what comes back. Each fixture test starts with an empty table T
// and one open transaction, and statement() ties new statements to both. Tests that must see only
// committed data open a second attachment to the same file or start a new transaction. The pool
// tests build their own databases instead, because they switch on the one pool the process shares
// and must switch it off again however they end.
class SqlInterfaceTest : public ::testing::Test {
 protected:
  // The transaction starts last, so its snapshot already contains T. Rows that a test adds later
  // through execSql lie outside that snapshot, and the test must start a new transaction to see
  // them.
  void SetUp() override {
    db = createDatabase(dir.file("test.fdb"));
    execSql(*db,
            "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), N INTEGER, "
            "TESTO VARCHAR(8000), NOTE BLOB SUB_TYPE 1, GIORNO DATE, MOMENTO TIMESTAMP)");
    transaction = CreaTransazione(*db, 0);
  }

  // The statement is handed plain pointers to the fixture's database and transaction and owns
  // neither. A test that replaces the transaction has to ask for a new statement afterwards.
  std::unique_ptr<TIBSQL> statement(const QString& text) {
    auto sql = std::make_unique<TIBSQL>();
    sql->SetDatabase(db.get());
    sql->SetTransaction(transaction.get());
    sql->SQL() << text;
    return sql;
  }

  // Members are destroyed in reverse order: the transaction ends first, then the database closes,
  // and only then does the folder holding its file go.
  TempDir dir;
  std::unique_ptr<TIBDatabase> db;
  std::unique_ptr<TIBTransaction> transaction;
};

TEST_F(SqlInterfaceTest, NamedParametersAreExecutedAgainWithNewValuesAndNullsRoundTrip) {
  auto insert = statement("INSERT INTO T (ID, NOME, N) VALUES (:ID, :NOME, :N)");
  struct Row {
    int id;
    const char* nome;  // nullptr: NULL
    int n;             // -1: NULL
  };
  // The rows pair values that are easily confused: the empty string in row 4 against NULL in row
  // 2, and 0 in row 4 against NULL in row 3.
  const Row rows[] = {{1, "uno", 10}, {2, nullptr, 20}, {3, "tre", -1}, {4, "", 0}};
  for (const Row& row : rows) {
    insert->ParamByName("ID").SetAsInteger(row.id);
    // Every parameter is set or cleared on each pass, so no row depends on what the pass before
    // left. The two spellings, nome and NOME, must reach the same parameter.
    if (row.nome)
      insert->ParamByName("nome").SetAsString(row.nome);
    else
      insert->ParamByName("NOME").Clear();
    if (row.n >= 0)
      insert->ParamByName("N").SetAsInteger(row.n);
    else
      insert->ParamByName("N").Clear();
    insert->ExecQuery();
  }
  auto select = statement("SELECT * FROM T WHERE ID = :ID");
  for (const Row& row : rows) {
    select->ParamByName("ID").SetAsInteger(row.id);
    select->ExecQuery();
    ASSERT_FALSE(select->Eof());
    EXPECT_EQ(select->RecordCount(), 1);
    EXPECT_EQ(select->FieldByName("NOME").IsNull(), row.nome == nullptr) << row.id;
    EXPECT_EQ(select->FieldByName("NOME").AsString(), QString(row.nome ? row.nome : "")) << row.id;
    EXPECT_EQ(select->FieldByName("n").IsNull(), row.n < 0) << row.id;
    // Index 2 is N because SELECT * follows the order of CREATE TABLE: ID, NOME, N. A NULL number
    // reads as 0, so row 3 expects 0 here and only IsNull above tells it from a stored zero.
    EXPECT_EQ(select->Fields(2).AsInteger(), row.n < 0 ? 0 : row.n) << row.id;
    select->Next();
    EXPECT_TRUE(select->Eof());
    // The result is closed before the next pass gives the same statement a new ID and runs it
    // again.
    select->Close();
  }
}

// A statement known to give at most one row runs in one exchange, and tells a row from none.
TEST_F(SqlInterfaceTest, ASingletonSelectGivesItsRowOrNoneAndRefusesASecond) {
  statement("INSERT INTO T (ID, NOME) VALUES (1, 'uno')")->ExecQuery();
  statement("INSERT INTO T (ID, NOME) VALUES (2, NULL)")->ExecQuery();
  auto select = statement("SELECT NOME, ID FROM T WHERE ID = :ID");
  struct Case {
    int id;
    bool row;
    const char* nome;  // nullptr: NULL
  };
  // Cases 2 and 3 both carry a null nome, but ID 2 exists with a NULL and ID 3 does not exist.
  // Only Eof and RecordCount tell them apart.
  for (const Case& c : {Case{1, true, "uno"}, Case{2, true, nullptr}, Case{3, false, nullptr}}) {
    select->ParamByName("ID").SetAsInteger(c.id);
    select->ExecSingleton();
    EXPECT_EQ(select->Eof(), !c.row) << c.id;
    EXPECT_EQ(select->RecordCount(), c.row ? 1 : 0) << c.id;
    if (!c.row) continue;
    EXPECT_EQ(select->FieldByName("NOME").IsNull(), c.nome == nullptr) << c.id;
    EXPECT_EQ(select->FieldByName("NOME").AsString(), QString(c.nome ? c.nome : "")) << c.id;
    EXPECT_EQ(select->FieldByName("ID").AsInteger(), c.id);
  }
  // T holds two rows by now, so a select without a condition breaks the limit of one row and must
  // throw rather than return the first.
  auto both = statement("SELECT ID FROM T");
  EXPECT_THROW(both->ExecSingleton(), EIBError);
}

// A text blob's content travels inside the message up to what a VARCHAR carries, as a blob of
// its own beyond; either way the column and a comparison with it read the same bytes.
TEST_F(SqlInterfaceTest, BlobParametersShortAndLongStoreAndCompareTheSameBytes) {
  auto insert = statement("INSERT INTO T (ID, NOTE) VALUES (:ID, :NOTE)");
  auto same = statement("SELECT COUNT(*) FROM T WHERE ID = :ID AND NOTE = :NOTE");
  const QString accenti = QString::fromUtf8("perché già €\r\n");
  // The list starts with a null QString and ends with 100000 characters, more than the 32765 bytes
  // a VARCHAR can hold, so the last value cannot travel as one.
  const QString texts[] = {QString(), accenti, accenti.repeated(32765 / 17),
                           accenti.repeated(32765 / 17 + 1), QString(100000, u'x')};
  int id = 0;
  for (const QString& text : texts) {
    ++id;
    insert->ParamByName("ID").SetAsInteger(id);
    insert->ParamByName("NOTE").SetAsString(text);
    insert->ExecQuery();
    same->ParamByName("ID").SetAsInteger(id);
    same->ParamByName("NOTE").SetAsString(text);
    same->ExecSingleton();
    // A count of 1 needs NOTE = :NOTE to be true. In SQL a comparison with NULL is never true, so
    // this also proves that the null QString was stored as empty text and not as NULL.
    EXPECT_EQ(same->Fields(0).AsInteger(), 1) << text.size();
    auto read = statement(QStringLiteral("SELECT NOTE FROM T WHERE ID = %1").arg(id));
    read->ExecQuery();
    EXPECT_EQ(read->Fields(0).AsString(), text) << text.size();
  }
}

TEST_F(SqlInterfaceTest, ARepeatedParameterNameTakesOneValueEverywhere) {
  // The doubled quote does not end the literal, so :NOTAPARAM is still inside it and must stay
  // text. The two uses of :ID count as one parameter, and setting it to 7 also gives N = 7 * 2 =
  // 14.
  auto insert = statement("INSERT INTO T (ID, N, NOME) VALUES (:ID, :ID * 2, 'it''s :NOTAPARAM')");
  insert->ParamByName("ID").SetAsInteger(7);
  EXPECT_EQ(insert->ParamCount(), 1);
  insert->ExecQuery();
  auto select = statement("SELECT N, NOME FROM T WHERE ID = 7");
  select->ExecQuery();
  EXPECT_EQ(select->FieldByName("N").AsInteger(), 14);
  EXPECT_EQ(select->FieldByName("NOME").AsString(), "it's :NOTAPARAM");
}

TEST_F(SqlInterfaceTest, LongAccentedTextIsStoredInTheAnsiCodePage) {
  // The loop stops at 204800 characters or just above, too long for a VARCHAR, while the 7000
  // characters taken from it below fit the 8000 of TESTO.
  QString accented;
  while (accented.size() < 200 * 1024) accented += QString::fromUtf8("perché € è più caro – ");
  const QString shorter = accented.left(7000);
  auto insert = statement("INSERT INTO T (ID, TESTO, NOTE) VALUES (1, :TESTO, :NOTE)");
  insert->ParamByName("TESTO").SetAsString(shorter);
  insert->ParamByName("NOTE").SetAsString(accented);
  insert->ExecQuery();
  transaction->Commit();

  // The insert is committed and the reading is done in a new transaction, so the values come from
  // what was stored.
  transaction = CreaTransazione(*db, 0);
  // In "perché € è più caro – " the euro sign is character 8 and è is character 10. In the
  // Windows-1252 code page they are the bytes 0x80 and 0xE8, which ASCII_VAL must return.
  auto select = statement(
      "SELECT TESTO, NOTE, OCTET_LENGTH(NOTE) AS BYTES, "
      "ASCII_VAL(SUBSTRING(TESTO FROM 10 FOR 1)) AS E_GRAVE, "
      "ASCII_VAL(SUBSTRING(TESTO FROM 8 FOR 1)) AS EURO FROM T");
  select->ExecQuery();
  EXPECT_EQ(select->FieldByName("NOTE").AsString(), accented);
  EXPECT_EQ(select->FieldByName("TESTO").AsString(), shorter);
  EXPECT_EQ(select->FieldByName("BYTES").AsInteger(), accented.size());  // one byte a character
  EXPECT_EQ(select->FieldByName("E_GRAVE").AsInteger(), 0xE8);
  EXPECT_EQ(select->FieldByName("EURO").AsInteger(), 0x80);
}

TEST_F(SqlInterfaceTest, TextTooLongForAColumnRaisesTheServersMessage) {
  auto insert = statement("INSERT INTO T (ID, NOME) VALUES (1, :NOME)");
  // One character more than the VARCHAR(40) of NOME. The value has to be refused, not cut to fit.
  insert->ParamByName("NOME").SetAsString(QString(41, 'x'));
  try {
    insert->ExecQuery();
    // FAIL returns from the test without throwing, so the handler below sees only errors raised by
    // the statement.
    FAIL() << "no error";
  } catch (const EIBError& error) {
    EXPECT_TRUE(error.message().contains("string right truncation")) << error.what();
  }
}

TEST_F(SqlInterfaceTest, TheDateSetterStoresTheDateAloneAndTimestampsKeepTheTime) {
  // The half second is there to show that a timestamp keeps fractions of a second on the way in
  // and out.
  const TDateTime moment = toDayCount(QDate(2024, 3, 15), QTime(14, 35, 12, 500));
  auto insert = statement("INSERT INTO T (ID, GIORNO, MOMENTO) VALUES (:ID, :GIORNO, :MOMENTO)");
  insert->ParamByName("ID").SetAsInteger(1);
  insert->ParamByName("GIORNO").SetAsDate(moment);
  insert->ParamByName("MOMENTO").SetAsDateTime(moment);
  insert->ExecQuery();
  insert->ParamByName("ID").SetAsInteger(2);
  insert->ParamByName("GIORNO").SetAsDate(moment);
  insert->ParamByName("MOMENTO").SetAsDate(moment);  // into a timestamp: midnight
  insert->ExecQuery();

  auto select = statement("SELECT GIORNO, MOMENTO FROM T ORDER BY ID");
  select->ExecQuery();
  EXPECT_DOUBLE_EQ(select->FieldByName("GIORNO").AsDate(), dayOf(moment));
  EXPECT_EQ(dateTimeOf(select->FieldByName("MOMENTO").AsDateTime()),
            QDateTime(QDate(2024, 3, 15), QTime(14, 35, 12, 500)));
  // ORDER BY ID makes the next row ID 2, whose timestamp was set through SetAsDate. It must equal
  // the bare day, with no time of day left.
  select->Next();
  EXPECT_DOUBLE_EQ(select->FieldByName("MOMENTO").AsDateTime(), dayOf(moment));
}

TEST_F(SqlInterfaceTest, CommitRetainingKeepsTheTransactionAndItsStatementsUsable) {
  auto insert = statement("INSERT INTO T (ID) VALUES (:ID)");
  insert->ParamByName("ID").SetAsInteger(1);
  insert->ExecQuery();
  transaction->CommitRetaining();
  EXPECT_TRUE(transaction->Active());
  // The same statement runs again with no new StartTransaction, which works only if the retaining
  // commit left both transaction and statement in use.
  insert->ParamByName("ID").SetAsInteger(2);
  insert->ExecQuery();
  transaction->CommitRetaining();

  // A second attachment sees both rows: they are committed.
  auto other = openDatabase(dir.file("test.fdb"));
  auto otherTransaction = CreaTransazioneReadCommitted(*other);
  TIBSQL count;
  count.SetDatabase(other.get());
  count.SetTransaction(otherTransaction.get());
  count.SQL() << "SELECT COUNT(*) FROM T";
  count.ExecQuery();
  EXPECT_EQ(count.Fields(0).AsInteger(), 2);
}

TEST_F(SqlInterfaceTest, AnInsertThatIsNotCommittedIsRolledBackWhenTheTransactionIsFreed) {
  auto insert = statement("INSERT INTO T (ID) VALUES (1)");
  insert->ExecQuery();
  // Destroying the object without Commit is the step under test. The count of 0 in the next
  // transaction shows that the insert was undone.
  transaction.reset();
  transaction = CreaTransazione(*db, 0);
  auto select = statement("SELECT COUNT(*) AS N FROM T");
  select->ExecQuery();
  EXPECT_EQ(select->FieldByName("N").AsInteger(), 0);
}

TEST_F(SqlInterfaceTest, ServerErrorsCarryTheServersMessage) {
  auto bad = statement("SELECT NOSUCHCOLUMN FROM T");
  try {
    bad->ExecQuery();
    FAIL() << "no error";
  } catch (const EIBError& error) {
    EXPECT_TRUE(error.message().contains("NOSUCHCOLUMN")) << error.what();
    // -206 is Firebird's SQL code for an unknown column, so callers can tell the cause without
    // reading the text.
    EXPECT_EQ(error.sqlCode(), -206);
  }
  // ID is a real column of T, but this statement was never run, so it has no field to give. The
  // next line asks for a parameter that its text does not contain.
  EXPECT_THROW(statement("SELECT * FROM T")->FieldByName("ID"), EIBError);
  EXPECT_THROW(statement("SELECT * FROM T")->ParamByName("X"), EIBError);
}

TEST_F(SqlInterfaceTest, StatementsSurviveADisconnectAndAReconnect) {
  auto select = statement("SELECT COUNT(*) FROM T");
  select->ExecQuery();  // a result left open
  db->SetConnected(false);
  EXPECT_FALSE(transaction->Active());
  db->Params() = QStringList{"user_name=SYSDBA", "password=masterkey"};
  db->SetConnected(true);
  // Disconnecting ended the transaction and reconnecting does not revive it, so it is started by
  // hand. The statement object then runs again without its text being set anew.
  transaction->StartTransaction();
  select->ExecQuery();
  EXPECT_EQ(select->Fields(0).AsInteger(), 0);
}

TEST_F(SqlInterfaceTest, ABufferedQueryCountsAndWalksItsRows) {
  for (int id = 1; id <= 3; ++id)
    execSql(*db, QString("INSERT INTO T (ID, N) VALUES (%1, %2)").arg(id).arg(id * 10));
  transaction = CreaTransazione(*db, 0);  // a snapshot that sees the rows
  TIBQuery query;
  query.SetDatabase(db.get());
  query.SetTransaction(transaction.get());
  query.SQL() << "SELECT N FROM T WHERE ID >= :DA"
              << "ORDER BY ID";
  // With :DA = 2 the rows are IDs 2 and 3, so N reads 20 and then 30. The second Next passes the
  // last row and sets Eof.
  query.ParamByName("DA").SetAsInteger(2);
  query.SetActive(true);
  EXPECT_EQ(query.RecordCount(), 2);
  EXPECT_EQ(query.FieldByName("N").AsInteger(), 20);
  query.Next();
  EXPECT_EQ(query.FieldByName("N").AsInteger(), 30);
  query.Next();
  EXPECT_TRUE(query.Eof());
  query.SetActive(false);
  // Adding with << appends lines, so the old text must be cleared first or the new statement would
  // follow it.
  query.SQL().clear();
  query.SQL() << "DELETE FROM T";
  query.ExecSQL();
  query.SQL().clear();
  query.SQL() << "SELECT N FROM T";
  query.Open();
  EXPECT_EQ(query.RecordCount(), 0);
  // On an empty result the field can still be looked up by name, and reads as NULL instead of
  // throwing.
  EXPECT_TRUE(query.FieldByName("N").IsNull());
}

TEST(DatabaseCreation, AMissingDatabaseIsCreatedWithPageSize4096InDialect3) {
  TempDir dir;
  TIBDatabase db;
  db.SetDatabaseName(dir.file("nuovo.fdb"));
  // For creation the lines are written as clauses of CREATE DATABASE, not as the name=value pairs
  // used to open an existing file.
  db.Params() << "USER \"SYSDBA\""
              << "PASSWORD \"masterkey\""
              << "PAGE_SIZE 4096";
  db.SetSQLDialect(3);
  db.CreateDatabase();
  ASSERT_TRUE(db.Connected());
  auto transaction = CreaTransazione(db, 0);
  TIBSQL info;
  info.SetDatabase(&db);
  info.SetTransaction(transaction.get());
  info.SQL() << "SELECT MON$PAGE_SIZE, MON$SQL_DIALECT FROM MON$DATABASE";
  info.ExecQuery();
  EXPECT_EQ(info.Fields(0).AsInteger(), 4096);
  EXPECT_EQ(info.Fields(1).AsInteger(), 3);
  info.Close();
  transaction.reset();
  // Firebird lets rows into a new table only after its creation is committed, so the two
  // statements go in separate calls.
  execSql(db, "CREATE TABLE X (A INTEGER)");
  execSql(db, "INSERT INTO X VALUES (1)");
}

TEST(DatabaseCreation, OpeningAMissingDatabaseRaisesTheServersMessage) {
  TempDir dir;
  TIBDatabase db;
  db.SetDatabaseName(dir.file("manca.fdb"));
  db.Params() << "user_name=SYSDBA"
              << "password=masterkey";
  try {
    db.SetConnected(true);
    FAIL() << "no error";
  } catch (const EIBError& error) {
    EXPECT_TRUE(error.message().contains("manca.fdb")) << error.what();
    // The connection lines contain the password, and error text may be shown or logged, so it must
    // not appear there.
    EXPECT_FALSE(error.message().contains("masterkey"));
  }
  EXPECT_FALSE(db.Connected());
  db.SetConnected(false);  // harmless when not connected
}

}  // namespace

namespace {

// The attachment's number on the server, which tells two attachments apart.
qint64 connectionId(TIBDatabase& db) {
  // An empty answer would give 0, since value(0) then returns an empty string.
  return queryRows(db, "SELECT CURRENT_CONNECTION FROM RDB$DATABASE").value(0).toLongLong();
}

// The pool hands a closed connection's attachment to the next connection to the same file.
TEST(AttachmentPoolTest, ReusesAClosedAttachmentOnlyWhileTheFileIsThere) {
  TempDir dir;
  {
    // The creating connection closes inside this block, before the pool is switched on, so its
    // attachment does not add to the idle count.
    auto db = createDatabase(dir.file("pool.fdb"));
    execSql(*db, "CREATE TABLE T (A INTEGER)");
  }
  AttachmentPool& pool = AttachmentPool::instance();
  pool.setEnabled(true);
  // Switches the pool off even when an assertion ends the test early. Being declared before the
  // connections, it is destroyed after them.
  struct Off {
    ~Off() { AttachmentPool::instance().setEnabled(false); }
  } off;

  auto db = openDatabase(dir.file("pool.fdb"));
  const qint64 first = connectionId(*db);
  execSql(*db, "INSERT INTO T VALUES (1)");
  db->SetConnected(false);
  EXPECT_EQ(pool.idleCount(), 1u);

  db->SetConnected(true);
  EXPECT_EQ(connectionId(*db), first);
  EXPECT_EQ(pool.idleCount(), 0u);
  auto transaction = CreaTransazione(*db, 0);
  TIBSQL count;
  count.SetDatabase(db.get());
  count.SetTransaction(transaction.get());
  count.SQL() << "SELECT COUNT(*) FROM T";
  count.ExecQuery();
  EXPECT_EQ(count.Fields(0).AsInteger(), 1);
  db->SetConnected(false);  // the open result and the transaction end first
  EXPECT_FALSE(transaction->Active());

  // Other parameters are another key.
  TIBDatabase other;
  other.SetDatabaseName(dir.file("pool.fdb"));
  other.Params() << "user_name=OTHER"
                 << "password=masterkey";
  other.SetConnected(true);
  EXPECT_NE(connectionId(other), first);
  other.SetConnected(false);
  // One idle attachment for each of the two keys, although both lead to the same file.
  EXPECT_EQ(pool.idleCount(), 2u);

  // A removed file is never reached through the pool. (The engine still knows the file through
  // the other idle attachment, so the open itself may succeed, on a new attachment.)
  QFile::remove(dir.file("pool.fdb"));
  // Both outcomes are accepted: an error because the file is gone, or a connection with a
  // different number. Getting the first attachment back would be the failure.
  try {
    db->SetConnected(true);
    EXPECT_NE(connectionId(*db), first);
    db->SetConnected(false);
  } catch (const EIBError&) {
  }
  pool.clear();
  EXPECT_EQ(pool.idleCount(), 0u);
}

// With the pool on, a connection hands its idle statements and its ended read-only
// read-committed transactions to the next connection with the attachment: what they read is
// still what is committed when they run, and no transaction that may write is ever carried on.
TEST(AttachmentPoolTest, WhatTheNextConnectionCarriesOnWithReadsWhatIsCommittedNow) {
  TempDir dir;
  {
    auto db = createDatabase(dir.file("pool.fdb"));
    execSql(*db, "CREATE TABLE T (ID INTEGER, A VARCHAR(10))");
    execSql(*db, "INSERT INTO T VALUES (1, 'uno')");
  }
  AttachmentPool::instance().setEnabled(true);
  struct Off {
    ~Off() { AttachmentPool::instance().setEnabled(false); }
  } off;
  // Other connection lines are another key: this one never takes the pooled attachment (the
  // password does not matter to a file opened in-process).
  TIBDatabase writer;
  writer.SetDatabaseName(dir.file("pool.fdb"));
  writer.Params() << "user_name=SYSDBA"
                  << "password=altra";
  writer.SetConnected(true);

  auto db = openDatabase(dir.file("pool.fdb"));
  // One lookup as the parameter store makes it: a new transaction and a new statement.
  const auto lookup = [&](int id, int options) {
    auto transaction = CreaTransazione(*db, options);
    TIBSQL select;
    select.SetDatabase(db.get());
    select.SetTransaction(transaction.get());
    select.SQL() << "SELECT A, CURRENT_TRANSACTION FROM T WHERE ID = :ID";
    select.ParamByName("ID").SetAsInteger(id);
    select.ExecQuery();
    const auto row = std::pair{select.Eof() ? QString() : select.Fields(0).AsString(),
                               select.Fields(1).AsInteger()};
    select.Close();
    transaction->Commit();
    return row;
  };
  const int reading = kOpzioniReadCommitted | kOpzioneSoloLettura;
  const auto [first, readingTransaction] = lookup(1, reading);
  EXPECT_EQ(first, "uno");
  db->SetConnected(false);
  ASSERT_EQ(AttachmentPool::instance().idleCount(), 1u);

  const char* values[] = {"due", "tre"};
  // Each pass changes the data through the other attachment while db is disconnected. Two passes
  // show that the carried transaction can be handed on more than once and still reads the newest
  // commit, first "due", then "tre".
  for (const char* value : values) {
    execSql(writer, QStringLiteral("UPDATE T SET A = '%1' WHERE ID = 1").arg(value));
    execSql(writer, QStringLiteral("INSERT INTO T VALUES (2, '%1')").arg(value));
    db->SetConnected(true);
    const auto [seen, transaction] = lookup(1, reading);
    EXPECT_EQ(seen, value);
    EXPECT_EQ(transaction, readingTransaction);  // carried on, not started anew
    EXPECT_EQ(lookup(2, reading).first, value);  // another parameter, the same statement
    db->SetConnected(false);
    // Removes row 2 so that the next pass can insert it again. Otherwise lookup(2) would find two
    // rows and could read the older value.
    execSql(writer, "DELETE FROM T WHERE ID = 2");
  }

  // A transaction that may write ends for good, and the next one is another.
  db->SetConnected(true);
  const int writing = lookup(1, 0).second;
  EXPECT_NE(writing, readingTransaction);
  EXPECT_NE(lookup(1, 0).second, writing);
  EXPECT_NE(lookup(1, kOpzioniSnapshot).second, writing);
  db->SetConnected(false);
  AttachmentPool::instance().clear();
  EXPECT_EQ(AttachmentPool::instance().idleCount(), 0u);
}

// A database file replaced under the same path (a backup restored by moving it into place)
// is opened anew, never served by the attachment to the file that was there.
TEST(AttachmentPoolTest, AFileReplacedUnderTheSamePathIsOpenedAnew) {
  TempDir dir;
  const QString path = dir.file("ditta.fdb");
  const QString backup = dir.file("copia.fdb");
  // Two databases with the same table and different text, so the value read later tells which file
  // is open. Each connection closes at the end of its pass, before any file is moved.
  for (const auto& [file, text] : {std::pair{path, "prima"}, std::pair{backup, "copia"}}) {
    auto db = createDatabase(file);
    execSql(*db, "CREATE TABLE T (A VARCHAR(10))");
    execSql(*db, QStringLiteral("INSERT INTO T VALUES ('%1')").arg(text));
  }
  AttachmentPool& pool = AttachmentPool::instance();
  pool.setEnabled(true);
  struct Off {
    ~Off() { AttachmentPool::instance().setEnabled(false); }
  } off;

  auto db = openDatabase(path);
  EXPECT_EQ(queryRows(*db, "SELECT A FROM T"), QStringList{"prima"});
  db->SetConnected(false);
  ASSERT_EQ(pool.idleCount(), 1u);

  // std::rename replaces an existing target on POSIX systems, whereas QFile::rename refuses when
  // the name is taken.
  ASSERT_EQ(std::rename(QFile::encodeName(backup).constData(), QFile::encodeName(path).constData()),
            0);
  db->SetConnected(true);
  EXPECT_EQ(queryRows(*db, "SELECT A FROM T"), QStringList{"copia"});
  EXPECT_EQ(pool.idleCount(), 0u);  // the attachment to the replaced file is gone
  db->SetConnected(false);
  EXPECT_EQ(pool.idleCount(), 1u);
  db->SetConnected(true);  // the attachment to the file in place now is served
  EXPECT_EQ(pool.idleCount(), 0u);
  EXPECT_EQ(queryRows(*db, "SELECT A FROM T"), QStringList{"copia"});
}

}  // namespace

namespace {

// One letter before the first colon is a drive, while a longer name there is a server, even when a
// drive follows as in SRV:C:. A bare file name counts as local.
TEST(LocalPaths, ArePlainPathsAndDriveLettersNotServerNames) {
  EXPECT_TRUE(fb::isLocalPath("/dati/ditta.fdb"));
  EXPECT_TRUE(fb::isLocalPath("C:\\Dati\\ditta.fdb"));
  EXPECT_TRUE(fb::isLocalPath("ditta.fdb"));
  EXPECT_FALSE(fb::isLocalPath("localhost:/dati/ditta.fdb"));
  EXPECT_FALSE(fb::isLocalPath("SRV:C:\\Dati\\ditta.fdb"));
  EXPECT_FALSE(fb::isLocalPath("srv/3051:ditta"));
}

// A database opened in-process keeps a small page cache, so the program's memory stays low.
TEST(LocalPaths, AnEmbeddedDatabaseKeepsASmallPageCache) {
  TempDir dir;
  { createDatabase(dir.file("cache.fdb")); }
  auto db = openDatabase(dir.file("cache.fdb"));
  EXPECT_EQ(queryRows(*db, "SELECT MON$PAGE_BUFFERS FROM MON$DATABASE"), QStringList{"256"});
}

}  // namespace
