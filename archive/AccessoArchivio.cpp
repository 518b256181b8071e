#include "archive/AccessoArchivio.h"

#include "db/IBError.h"
#include "db/IBSQL.h"

namespace archivio {

TIBSQL* creaStatement(QObject* owner, TIBDatabase* database, TIBTransaction* transaction,
                      const QStringList& lines, bool paramCheck) {
  auto* statement = new TIBSQL(owner);
  statement->SetDatabase(database);
  statement->SetTransaction(transaction);
  statement->SetParamCheck(paramCheck);
  statement->SQL() << lines;
  return statement;
}

void impostaIntero(TIBXSQLParam& param, qint64 value) {
  if (value == 0) {
    param.Clear();
  } else {
    param.SetAsInteger(value);
  }
}

void impostaTesto(TIBXSQLParam& param, const QString& value) {
  if (value.isEmpty()) {
    param.Clear();
  } else {
    param.SetAsString(value);
  }
}

void impostaData(TIBXSQLParam& param, TDateTime value) {
  if (value == 0) {
    param.Clear();
  } else {
    param.SetAsDate(value);
  }
}

int nuovoValoreContatore(TIBSQL*& slot, QObject* owner, TIBDatabase* database,
                         TIBTransaction* transaction, const QString& contatore) {
  if (slot == nullptr) {
    databaseAssegnato(database);
    // Only the component's own counter names reach the text.
    slot = creaStatement(owner, database, transaction,
                         {QStringLiteral("SELECT GEN_ID(") + contatore +
                          QStringLiteral(",1) AS VALORE FROM RDB$DATABASE")},
                         false);
  }
  // One row of one column: drawn in one exchange with the server, no result set to close.
  slot->ExecSingleton();
  return slot->Fields(0).AsInteger();
}

TIBDatabase& databaseAssegnato(TIBDatabase* database) {
  if (database == nullptr) throw EIBError(QStringLiteral("Database not assigned"));
  return *database;
}

ChiusuraRisultato::~ChiusuraRisultato() {
  if (chiuso_) return;
  try {
    statement_.Close();
  } catch (...) {
    // The failure that interrupted the load is the one the caller needs to see.
  }
}

void ChiusuraRisultato::chiudi() {
  chiuso_ = true;
  statement_.Close();
}

}  // namespace archivio
