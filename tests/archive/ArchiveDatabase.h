#pragma once
// A throw-away company database with the archive tables, the run's kind of transaction and an
// owner for the access components, as the main form holds them.
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <memory>

#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "tests/support/TestDatabase.h"

class ArchiveDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    db = createDatabase(dir.file(QStringLiteral("azienda.fdb")));
    applyCompanySchema(*db);
  }

  // Rows written before the work starts, committed (the work transaction is a snapshot).
  void seed(const QString& sql) { execSql(*db, sql); }

  // The transaction the components work in; started on first call, after the seeding.
  TIBTransaction* work() {
    if (!transaction) transaction = CreaTransazione(*db, kOpzioniDefault);
    return transaction.get();
  }

  template <typename Access>
  Access* access() {
    auto* component = new Access(&owner);
    component->SetDatabase(db.get());
    component->SetTransaction(work());
    return component;
  }

  // A statement in the work transaction, to look at what the components wrote.
  std::unique_ptr<TIBSQL> query(const QString& sql) {
    auto statement = std::make_unique<TIBSQL>();
    statement->SetDatabase(db.get());
    statement->SetTransaction(work());
    statement->SQL() << sql;
    statement->ExecQuery();
    return statement;
  }

  // The current value of a counter, read without advancing it.
  int counter(const QString& name) {
    auto statement = std::make_unique<TIBSQL>();
    auto own = CreaTransazione(*db, kOpzioniDefault);
    statement->SetDatabase(db.get());
    statement->SetTransaction(own.get());
    statement->SetParamCheck(false);
    statement->SQL() << QStringLiteral("SELECT GEN_ID(%1, 0) FROM RDB$DATABASE").arg(name);
    statement->ExecQuery();
    const int value = statement->Fields(0).AsInteger();
    statement->Close();
    return value;
  }

  TempDir dir;
  std::unique_ptr<TIBDatabase> db;
  std::unique_ptr<TIBTransaction> transaction;
  // Declared last: frees the components (and their statements) before the transaction goes.
  QObject owner;
};
