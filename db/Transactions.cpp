/*
 * Hands out transactions that are already started, and runs two short queries in transactions of
 * their own. CreaTransazione sets the database and the option lines before starting; the snapshot
 * and read-committed variants differ only in the bits they pass. The caller owns what is returned.
 * Neither query calls Commit: its transaction ends when the object is destroyed.
 */
#include "db/Transactions.h"

#include <array>

#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"

void ImpostaTipoTransazione(TIBTransaction& transaction, int options) {
  transaction.Params() << lineeTransazione(options);
}

std::unique_ptr<TIBTransaction> CreaTransazione(TIBDatabase& database, int options) {
  auto transaction = std::make_unique<TIBTransaction>();
  transaction->SetDefaultDatabase(&database);
  ImpostaTipoTransazione(*transaction, options);
  transaction->StartTransaction();
  return transaction;
}

std::unique_ptr<TIBTransaction> CreaTransazioneSnapshot(TIBDatabase& database) {
  return CreaTransazione(database, kOpzioniSnapshot);
}

std::unique_ptr<TIBTransaction> CreaTransazioneReadCommitted(TIBDatabase& database) {
  return CreaTransazione(database, kOpzioniReadCommitted);
}

int IncrementaGeneratore(const QString& name, TIBDatabase& database, int step) {
  TIBSQL statement;
  statement.SetDatabase(&database);
  auto transaction = CreaTransazione(database, kOpzioniDefault);
  statement.SetTransaction(transaction.get());
  statement.SetParamCheck(false);
  // RDB$DATABASE has a single row, so GEN_ID runs once. Generators stand outside transaction
  // control, so the step stays without a commit.
  statement.SQL() << "SELECT"
                  << "  GEN_ID(" + name + "," + QString::number(step) + ") AS VALORE"
                  << "FROM"
                  << "  RDB$DATABASE";
  statement.ExecQuery();
  const int value = statement.FieldByName("VALORE").AsInteger();
  // The statement was declared first and outlives the transaction, so its result is closed before
  // the transaction goes.
  statement.Close();
  transaction.reset();
  return value;
}

// The name travels as a parameter, so no table name can change what the statement does.
bool EsisteTabella(TIBDatabase& database, const QString& tableName) {
  auto transaction = CreaTransazioneReadCommitted(database);
  TIBSQL statement;
  statement.SetDatabase(&database);
  statement.SetTransaction(transaction.get());
  statement.SQL() << "SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = :NOME";
  // The comparison is case-sensitive, and Firebird stores unquoted names in upper case: "clienti"
  // does not find CLIENTI.
  statement.ParamByName("NOME").SetAsString(tableName);
  statement.ExecQuery();
  const bool found = statement.RecordCount() > 0;
  statement.Close();
  return found;
}
