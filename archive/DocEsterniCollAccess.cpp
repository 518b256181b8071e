/*
 * Moves links between DOCESTERNICOLL rows and TDocEsterniCollData records. A public method takes
 * its statement from a getter, sets the parameters, executes it and, when reading, copies the
 * columns by name. The connection and transaction must be set before a statement is first asked
 * for, because its getter passes them on only at creation. The two inserts share one text and one
 * parameter routine and differ in where the key comes from.
 */
#include "archive/DocEsterniCollAccess.h"

#include "archive/AccessoArchivio.h"
#include "db/IBSQL.h"

using archivio::ChiusuraRisultato;
using archivio::creaStatement;

TDocEsterniCollAccess::TDocEsterniCollAccess(QObject* owner) : QObject(owner) {}

// Finds links from the business record's side. Type and reference are both needed: the same number
// can occur under two situations, so RIFCOLLEGAMENTO alone could mix unrelated records.
TIBSQL* TDocEsterniCollAccess::GetSQLSelect2() {
  if (FSQLSelect2 == nullptr) {
    FSQLSelect2 = creaStatement(this, FDatabase, FTransaction,
                                {
                                    QStringLiteral("SELECT"),
                                    QStringLiteral("  *"),
                                    QStringLiteral("FROM"),
                                    QStringLiteral("  DOCESTERNICOLL"),
                                    QStringLiteral("WHERE"),
                                    QStringLiteral("  TIPOCOLLEGAMENTO=:TIPOCOLLEGAMENTO"),
                                    QStringLiteral("  AND"),
                                    QStringLiteral("  RIFCOLLEGAMENTO=:RIFCOLLEGAMENTO"),
                                    QStringLiteral("ORDER BY"),
                                    QStringLiteral("  NRIGA"),
                                });
  }
  return FSQLSelect2;
}

TIBSQL* TDocEsterniCollAccess::GetSQLSelect3() {
  if (FSQLSelect3 == nullptr) {
    FSQLSelect3 = creaStatement(
        this, FDatabase, FTransaction,
        {QStringLiteral("SELECT MAX(NRIGA) FROM DOCESTERNICOLL WHERE IDDOCESTERNO=:IDDOCESTERNO")});
  }
  return FSQLSelect3;
}

// Common text of both inserts. A column added here needs its line in the column list and in VALUES
// at the same position, and a parameter set in AssignFieldsToParams under the same name.
// conChiaveNuova works on these lines, so their layout matters to it too.
QStringList TDocEsterniCollAccess::insertLines() {
  return {QStringLiteral("INSERT INTO DOCESTERNICOLL("),
          QStringLiteral("  ID,"),
          QStringLiteral("  IDDOCESTERNO,"),
          QStringLiteral("  NRIGA,"),
          QStringLiteral("  TIPOCOLLEGAMENTO,"),
          QStringLiteral("  CODICECLIENTE,"),
          QStringLiteral("  CODICEFORNITORE,"),
          QStringLiteral("  RIFCOLLEGAMENTO,"),
          QStringLiteral("  DESCRIZIONE"),
          QStringLiteral(")"),
          QStringLiteral("VALUES("),
          QStringLiteral("  :ID,"),
          QStringLiteral("  :IDDOCESTERNO,"),
          QStringLiteral("  :NRIGA,"),
          QStringLiteral("  :TIPOCOLLEGAMENTO,"),
          QStringLiteral("  :CODICECLIENTE,"),
          QStringLiteral("  :CODICEFORNITORE,"),
          QStringLiteral("  :RIFCOLLEGAMENTO,"),
          QStringLiteral("  :DESCRIZIONE"),
          QStringLiteral(")")};
}

TIBSQL* TDocEsterniCollAccess::GetSQLInsert() {
  if (FSQLInsert == nullptr)
    FSQLInsert = creaStatement(this, FDatabase, FTransaction, insertLines());
  return FSQLInsert;
}

TIBSQL* TDocEsterniCollAccess::GetSQLInsertNuovo() {
  if (FSQLInsertNuovo == nullptr)
    FSQLInsertNuovo = creaStatement(
        this, FDatabase, FTransaction,
        archivio::conChiaveNuova(insertLines(), QStringLiteral("IDDOCESTERNICOLLCOUNTER")));
  return FSQLInsertNuovo;
}

// Overwrites all eight fields of ATo, so nothing of an earlier record remains. The link type goes
// through the text overload of its setter: a text that matches no situation is kept as read, where
// a conversion to TSituazione would turn it into sNonAssegnata.
void TDocEsterniCollAccess::AssignFromFields(TIBSQL& statement, TDocEsterniCollData& ATo) {
  ATo.SetId(statement.FieldByName(QStringLiteral("ID")).AsInteger());
  ATo.SetIdDocEsterno(statement.FieldByName(QStringLiteral("IDDOCESTERNO")).AsInteger());
  ATo.SetNRiga(statement.FieldByName(QStringLiteral("NRIGA")).AsInteger());
  ATo.SetTipoCollegamento(statement.FieldByName(QStringLiteral("TIPOCOLLEGAMENTO")).AsString());
  ATo.SetCodiceCliente(statement.FieldByName(QStringLiteral("CODICECLIENTE")).AsString());
  ATo.SetCodiceFornitore(statement.FieldByName(QStringLiteral("CODICEFORNITORE")).AsString());
  ATo.SetRifCollegamento(statement.FieldByName(QStringLiteral("RIFCOLLEGAMENTO")).AsInteger());
  ATo.SetDescrizione(statement.FieldByName(QStringLiteral("DESCRIZIONE")).AsString());
}

void TDocEsterniCollAccess::AssignToParams(const TDocEsterniCollData& AFrom, TIBSQL& statement) {
  statement.ParamByName(QStringLiteral("ID")).SetAsInteger(AFrom.Id());
  AssignFieldsToParams(AFrom, statement);
}

// Sets everything except ID, which lets Insert use it for the statement that draws its own key.
// Since statements are reused, each parameter is set on every call; one left out could carry the
// value of the previous link.
void TDocEsterniCollAccess::AssignFieldsToParams(const TDocEsterniCollData& AFrom,
                                                 TIBSQL& statement) {
  using namespace archivio;
  impostaIntero(statement.ParamByName(QStringLiteral("IDDOCESTERNO")), AFrom.IdDocEsterno());
  impostaIntero(statement.ParamByName(QStringLiteral("NRIGA")), AFrom.NRiga());
  impostaTesto(statement.ParamByName(QStringLiteral("TIPOCOLLEGAMENTO")), AFrom.TipoCollegamento());
  impostaTesto(statement.ParamByName(QStringLiteral("CODICECLIENTE")), AFrom.CodiceCliente());
  impostaTesto(statement.ParamByName(QStringLiteral("CODICEFORNITORE")), AFrom.CodiceFornitore());
  impostaIntero(statement.ParamByName(QStringLiteral("RIFCOLLEGAMENTO")), AFrom.RifCollegamento());
  impostaTesto(statement.ParamByName(QStringLiteral("DESCRIZIONE")), AFrom.Descrizione());
}

void TDocEsterniCollAccess::Insert(TDocEsterniCollData& AFrom) {
  // A non-zero Id is taken as the key to store under: with 7 the row is inserted as 7 and this
  // path draws nothing from the counter. It is an insert even then, not an update of an existing
  // row.
  if (AFrom.Id() != 0) {
    TIBSQL& statement = *GetSQLInsert();
    AssignToParams(AFrom, statement);
    statement.ExecQuery();
    return;
  }
  TIBSQL& statement = *GetSQLInsertNuovo();
  AssignFieldsToParams(AFrom, statement);
  statement.ExecQuery();
  // The drawn key comes back as the statement's first field. It is copied only after the
  // execution, so an exception there leaves the Id at 0 and the record still counts as not stored.
  AFrom.SetId(statement.Fields(0).AsInteger());
}

bool TDocEsterniCollAccess::Load(int ARifCollegamento, TSituazione ATipoCollegamento,
                                 TDocEsterniCollList& ATo) {
  TIBSQL& statement = *GetSQLSelect2();
  // The situation is compared as its stored text, so sContatti searches for CONTATTI. The equality
  // in the query never matches a NULL link type.
  statement.ParamByName(QStringLiteral("TIPOCOLLEGAMENTO"))
      .SetAsString(TDocEsterniCollData::CastTipoCollegamento(ATipoCollegamento));
  statement.ParamByName(QStringLiteral("RIFCOLLEGAMENTO")).SetAsInteger(ARifCollegamento);
  ChiusuraRisultato chiusura(statement);
  statement.ExecQuery();
  // Must be read before the loop, which ends only when Eof is true. ATo is not cleared, so its
  // size could not tell whether this call found something.
  const bool trovato = !statement.Eof();
  while (!statement.Eof()) {
    auto record = std::make_unique<TDocEsterniCollData>();
    AssignFromFields(statement, *record);
    ATo.push_back(std::move(record));
    statement.Next();
  }
  chiusura.chiudi();
  return trovato;
}

int TDocEsterniCollAccess::MaxNRiga(int AIdDocEsterno) {
  TIBSQL& statement = *GetSQLSelect3();
  statement.ParamByName(QStringLiteral("IDDOCESTERNO")).SetAsInteger(AIdDocEsterno);
  ChiusuraRisultato chiusura(statement);
  statement.ExecQuery();
  // MAX over no rows is NULL, which reads as 0.
  const int massimo = statement.Eof() ? 0 : statement.Fields(0).AsInteger();
  chiusura.chiudi();
  return massimo;
}
