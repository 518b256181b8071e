#include "db/Transactions.h"

#include <array>

#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"

namespace {

// Option names by their code in the server's transaction-parameter interface (1..20).
constexpr std::array<const char*, 21> kOpzioni = {
    nullptr,          "consistency", "concurrency", "shared",         "protected",
    "exclusive",      "wait",        "nowait",      "read",           "write",
    "lock_read",      "lock_write",  "verb_time",   "commit_time",    "ignore_limbo",
    "read_committed", "autocommit",  "rec_version", "no_rec_version", "restart_requests",
    "no_auto_undo"};

}  // namespace

QString nomeOpzioneTransazione(int code) {
  return code >= 1 && code <= 20 ? QString::fromLatin1(kOpzioni[code]) : QString();
}

int codiceOpzioneTransazione(const QString& name) {
  for (int code = 1; code <= 20; ++code)
    if (name == QLatin1String(kOpzioni[code])) return code;
  return 0;
}

QStringList lineeTransazione(int options) {
  QStringList lines;
  for (int bit = 1; bit <= 20; ++bit)
    if (options & (1 << bit)) lines << "isc_tpb_" + nomeOpzioneTransazione(bit);
  return lines;
}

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
  statement.SQL() << "SELECT"
                  << "  GEN_ID(" + name + "," + QString::number(step) + ") AS VALORE"
                  << "FROM"
                  << "  RDB$DATABASE";
  statement.ExecQuery();
  const int value = statement.FieldByName("VALORE").AsInteger();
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
  statement.ParamByName("NOME").SetAsString(tableName);
  statement.ExecQuery();
  const bool found = statement.RecordCount() > 0;
  statement.Close();
  return found;
}
