/*
 * Turns PERCORSIBASE rows into base folder records, either one by key or a list by situation or
 * scanner mark. The two list queries differ only in their statement and parameters and share
 * appendRows, which executes, reads to the end and closes the result. Parameters therefore have to
 * be set before appendRows is called. As the getters pass on the connection and transaction only
 * at creation, both must be set before the first load.
 */
#include "archive/PercorsiBaseAccess.h"

#include "archive/AccessoArchivio.h"
#include "db/IBSQL.h"

using archivio::ChiusuraRisultato;
using archivio::creaStatement;

TPercorsiBaseAccess::TPercorsiBaseAccess(QObject* owner) : QObject(owner) {}

TIBSQL* TPercorsiBaseAccess::GetSQLSelect1() {
  if (FSQLSelect1 == nullptr) {
    FSQLSelect1 = creaStatement(this, FDatabase, FTransaction,
                                {QStringLiteral("SELECT * FROM PERCORSIBASE WHERE ID=:ID")});
  }
  return FSQLSelect1;
}

// The inner join leaves out an assignment whose folder does not exist, and a folder with no
// assignment is not found here. Selecting B.* keeps the assignment's own columns out of the row,
// so ID can only be the folder's key.
TIBSQL* TPercorsiBaseAccess::GetSQLSelect2() {
  if (FSQLSelect2 == nullptr) {
    FSQLSelect2 = creaStatement(this, FDatabase, FTransaction,
                                {
                                    QStringLiteral("SELECT"),
                                    QStringLiteral("  B.*"),
                                    QStringLiteral("FROM"),
                                    QStringLiteral("  PERCORSIBASESITUAZIONI A"),
                                    QStringLiteral("  INNER JOIN PERCORSIBASE B ON"),
                                    QStringLiteral("  B.ID=A.IDPERCORSO"),
                                    QStringLiteral("WHERE"),
                                    QStringLiteral("  A.NOMESITUAZIONE=:NOMESITUAZIONE"),
                                    QStringLiteral("ORDER BY"),
                                    QStringLiteral("  B.ID"),
                                });
  }
  return FSQLSelect2;
}

// The filter is fixed in the text and there are no parameters to look for, hence paramCheck is
// off.
TIBSQL* TPercorsiBaseAccess::GetSQLSelect3() {
  if (FSQLSelect3 == nullptr) {
    FSQLSelect3 = creaStatement(this, FDatabase, FTransaction,
                                {
                                    QStringLiteral("SELECT"),
                                    QStringLiteral("  *"),
                                    QStringLiteral("FROM"),
                                    QStringLiteral("  PERCORSIBASE"),
                                    QStringLiteral("WHERE"),
                                    QStringLiteral("  SCANNER=1"),
                                    QStringLiteral("ORDER BY"),
                                    QStringLiteral("  ID"),
                                },
                                /*paramCheck=*/false);
  }
  return FSQLSelect3;
}

// Serves all three queries, so each must deliver these columns under these names. SCANNER only
// filters rows and is not kept in the record.
void TPercorsiBaseAccess::AssignFromFields(TIBSQL& statement, TPercorsiBaseData& ATo) {
  ATo.SetId(statement.FieldByName(QStringLiteral("ID")).AsInteger());
  ATo.SetDescrizione(statement.FieldByName(QStringLiteral("DESCRIZIONE")).AsString());
  ATo.SetPercorso(statement.FieldByName(QStringLiteral("PERCORSO")).AsString());
}

bool TPercorsiBaseAccess::appendRows(TIBSQL& statement, TPercorsiBaseList& ATo) {
  ChiusuraRisultato chiusura(statement);
  statement.ExecQuery();
  const bool trovato = !statement.Eof();
  while (!statement.Eof()) {
    // Each row gets its own record, which joins the list only once it is filled. If reading fails
    // midway, the unfinished record is freed, while the rows appended before it stay in ATo.
    auto record = std::make_unique<TPercorsiBaseData>();
    AssignFromFields(statement, *record);
    ATo.push_back(std::move(record));
    statement.Next();
  }
  chiusura.chiudi();
  return trovato;
}

bool TPercorsiBaseAccess::Load(int AId, TPercorsiBaseData& ATo) {
  TIBSQL& statement = *GetSQLSelect1();
  statement.ParamByName(QStringLiteral("ID")).SetAsInteger(AId);
  ChiusuraRisultato chiusura(statement);
  statement.ExecQuery();
  const bool trovato = !statement.Eof();
  // The fields are copied while the result is still open, before chiudi. Without a row ATo is not
  // touched, so a caller's earlier values survive and only the return value tells the difference.
  if (trovato) AssignFromFields(statement, ATo);
  chiusura.chiudi();
  return trovato;
}

bool TPercorsiBaseAccess::Load(TSituazione ASituazione, TPercorsiBaseList& ATo) {
  TIBSQL& statement = *GetSQLSelect2();
  // sNonAssegnata looks for the empty text, not for NULL.
  statement.ParamByName(QStringLiteral("NOMESITUAZIONE"))
      .SetAsString(TPercorsiBaseData::CastSituazione(ASituazione));
  return appendRows(statement, ATo);
}

// Needs no parameter step, so the statement goes straight to appendRows; false means that no
// folder is marked and ATo is as it was.
bool TPercorsiBaseAccess::LoadScanner(TPercorsiBaseList& ATo) {
  return appendRows(*GetSQLSelect3(), ATo);
}
