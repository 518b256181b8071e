/*
 * Creates, opens and fills Firebird databases for tests, and reads them back as plain text. The
 * two factory functions return a connected database that the caller owns; the statement helpers
 * borrow it and run in a transaction of their own, so a test sees what execSql committed and
 * leaves none of its own open.
 */
#include "tests/support/TestDatabase.h"

#include <QFile>
#include <stdexcept>

#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/SqlScript.h"
#include "db/Transactions.h"

TempDir::TempDir() : path_(dir_.path()) {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

std::unique_ptr<TIBDatabase> createDatabase(const QString& path, int dialect) {
  auto database = std::make_unique<TIBDatabase>();
  database->SetDatabaseName(path);
  database->Params() = QStringList{"USER \"SYSDBA\"", "PASSWORD \"masterkey\"", "PAGE_SIZE 4096"};
  database->SetSQLDialect(dialect);
  database->CreateDatabase();
  return database;
}

std::unique_ptr<TIBDatabase> openDatabase(const QString& path) {
  auto database = std::make_unique<TIBDatabase>();
  database->SetDatabaseName(path);
  database->Params() = QStringList{"user_name=SYSDBA", "password=masterkey"};
  database->SetConnected(true);
  return database;
}

void execSql(TIBDatabase& database, const QString& sql) {
  auto transaction = CreaTransazione(database, 0);
  TIBSQL statement;
  statement.SetDatabase(&database);
  statement.SetTransaction(transaction.get());
  // With parameter checking off, a colon in the text, as in a trigger's body, is not taken for a
  // parameter.
  statement.SetParamCheck(false);
  statement.SQL() << sql;
  statement.ExecQuery();
  statement.Close();
  transaction->Commit();
}

// Nothing is committed, as the query is there to read. A row with the values 1 and NULL comes back
// as "1|<null>", which keeps NULL apart from an empty text.
QStringList queryRows(TIBDatabase& database, const QString& sql) {
  auto transaction = CreaTransazione(database, 0);
  TIBSQL select;
  select.SetDatabase(&database);
  select.SetTransaction(transaction.get());
  select.SQL() << sql;
  select.ExecQuery();
  QStringList rows;
  for (; !select.Eof(); select.Next()) {
    QStringList columns;
    for (int i = 0; i < select.FieldCount(); ++i)
      columns << (select.Fields(i).IsNull() ? QStringLiteral("<null>")
                                            : select.Fields(i).AsString());
    rows << columns.join('|');
  }
  select.Close();
  return rows;
}

void execScript(TIBDatabase& database, const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read " + fileName.toStdString());
  runSqlScript(database, QString::fromUtf8(file.readAll()));
}

QString sourcePath(const QString& relative) {
  // The macro must expand to a string literal, because QStringLiteral works at compile time.
  return QStringLiteral(VELARIN_SOURCE_DIR) + "/" + relative;
}

void applyCompanySchema(TIBDatabase& database) {
  execScript(database, sourcePath("scripts/company-schema.sql"));
}
