/*
 * Turns archive values into statement parameters and guards the results of loads, so that the
 * access components share one NULL convention and one way of closing. Statements are built here
 * but executed by the callers.
 */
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

QStringList conChiaveNuova(QStringList lines, const QString& contatore) {
  const qsizetype chiave = lines.indexOf(QStringLiteral("  :ID,"));
  // The match is on the whole line, two leading spaces and comma included: an insert that spells
  // its key line differently ends here, before anything reaches the server.
  if (chiave < 0) throw EIBError(QStringLiteral("The insert names no key parameter :ID"));
  lines[chiave] = QStringLiteral("  GEN_ID(") + contatore + QStringLiteral(", 1),");
  lines << QStringLiteral("RETURNING ID");
  return lines;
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
  // Set before the close, so that when Close throws, the destructor that runs next does not close
  // a second time.
  chiuso_ = true;
  statement_.Close();
}

}  // namespace archivio
