/*
 * Reads and writes rows of DOCESTERNI, converting between the table's columns and TDocEsterniData.
 * Each operation takes a statement that is created on first use and then reused, sets its
 * parameters and executes it. Both loads end in loadFirst, which closes the result so that the
 * statement can run again; both inserts share one column list and differ in where the key comes
 * from. Nothing here commits: the rows belong to the transaction the component was given.
 */
#include "archive/DocEsterniAccess.h"

#include "archive/AccessoArchivio.h"
#include "db/IBSQL.h"

using archivio::ChiusuraRisultato;
using archivio::creaStatement;

TDocEsterniAccess::TDocEsterniAccess(QObject* owner) : QObject(owner) {}

TIBSQL* TDocEsterniAccess::GetSQLSelect1() {
  if (FSQLSelect1 == nullptr) {
    // Built with the database and transaction held at this first call, so both have to be set
    // before the first operation; the component owns the statement and later calls get the same
    // one.
    FSQLSelect1 = creaStatement(this, FDatabase, FTransaction,
                                {QStringLiteral("SELECT * FROM DOCESTERNI WHERE ID=:ID")});
  }
  return FSQLSelect1;
}

TIBSQL* TDocEsterniAccess::GetSQLSelect2() {
  if (FSQLSelect2 == nullptr) {
    // Finds a document by its location instead of its key: base folder, partial path and file name
    // must all match.
    FSQLSelect2 = creaStatement(this, FDatabase, FTransaction,
                                {
                                    QStringLiteral("SELECT"),
                                    QStringLiteral("  *"),
                                    QStringLiteral("FROM"),
                                    QStringLiteral("  DOCESTERNI"),
                                    QStringLiteral("WHERE"),
                                    QStringLiteral("  PERCORSOBASE=:PERCORSOBASE"),
                                    QStringLiteral("  AND"),
                                    QStringLiteral("  PERCORSOPARZIALE=:PERCORSOPARZIALE"),
                                    QStringLiteral("  AND"),
                                    QStringLiteral("  NOMEFILE=:NOMEFILE"),
                                });
  }
  return FSQLSelect2;
}

// One string for each line, because conChiaveNuova looks for the line "  :ID," in this list and
// replaces it; joining or reindenting the lines would make it throw.
QStringList TDocEsterniAccess::insertLines() {
  return {QStringLiteral("INSERT INTO DOCESTERNI("),
          QStringLiteral("  ID,"),
          QStringLiteral("  PERCORSOBASE,"),
          QStringLiteral("  PERCORSOPARZIALE,"),
          QStringLiteral("  NOMEFILE,"),
          QStringLiteral("  DATAORAINSERIMENTO,"),
          QStringLiteral("  OPERATOREINSERIMENTO,"),
          QStringLiteral("  TIPO"),
          QStringLiteral(")"),
          QStringLiteral("VALUES("),
          QStringLiteral("  :ID,"),
          QStringLiteral("  :PERCORSOBASE,"),
          QStringLiteral("  :PERCORSOPARZIALE,"),
          QStringLiteral("  :NOMEFILE,"),
          QStringLiteral("  :DATAORAINSERIMENTO,"),
          QStringLiteral("  :OPERATOREINSERIMENTO,"),
          QStringLiteral("  :TIPO"),
          QStringLiteral(")")};
}

TIBSQL* TDocEsterniAccess::GetSQLInsert() {
  if (FSQLInsert == nullptr)
    FSQLInsert = creaStatement(this, FDatabase, FTransaction, insertLines());
  return FSQLInsert;
}

TIBSQL* TDocEsterniAccess::GetSQLInsertNuovo() {
  // Here the key line becomes "  GEN_ID(IDDOCESTERNICOUNTER, 1)," and RETURNING ID is added at the
  // end, so this statement has no ID parameter to set.
  if (FSQLInsertNuovo == nullptr)
    FSQLInsertNuovo = creaStatement(
        this, FDatabase, FTransaction,
        archivio::conChiaveNuova(insertLines(), QStringLiteral("IDDOCESTERNICOUNTER")));
  return FSQLInsertNuovo;
}

void TDocEsterniAccess::AssignFromFields(TIBSQL& statement, TDocEsterniData& ATo) {
  ATo.SetId(statement.FieldByName(QStringLiteral("ID")).AsInteger());
  ATo.SetPercorsoBase(statement.FieldByName(QStringLiteral("PERCORSOBASE")).AsInteger());
  ATo.SetPercorsoParziale(statement.FieldByName(QStringLiteral("PERCORSOPARZIALE")).AsString());
  ATo.SetNomeFile(statement.FieldByName(QStringLiteral("NOMEFILE")).AsString());
  const TIBXSQLField& dataOra = statement.FieldByName(QStringLiteral("DATAORAINSERIMENTO"));
  // A NULL date is read as 0, the value that impostaData writes back as NULL, so an absent date
  // survives a load followed by an insert.
  ATo.SetDataOraInserimento(dataOra.IsNull() ? 0 : dataOra.AsDateTime());
  // The record keeps 16 bits: the low 16 bits of the column, as a signed value.
  ATo.SetOperatoreInserimento(static_cast<qint16>(
      statement.FieldByName(QStringLiteral("OPERATOREINSERIMENTO")).AsInteger()));
  // Narrowed like the operator: 65537 in the column would be kept as 1, and 40000 as -25536.
  ATo.SetTipo(static_cast<qint16>(statement.FieldByName(QStringLiteral("TIPO")).AsInteger()));
}

void TDocEsterniAccess::AssignToParams(const TDocEsterniData& AFrom, TIBSQL& statement) {
  // The key is set directly, without the rule that turns zero into NULL; Insert comes here only
  // with a key other than 0.
  statement.ParamByName(QStringLiteral("ID")).SetAsInteger(AFrom.Id());
  AssignFieldsToParams(AFrom, statement);
}

// Kept apart from the key so that both inserts can use it: asking the key-drawing statement for ID
// would name a parameter it does not have. Zero and empty values are stored as NULL, so a TIPO of
// 0 leaves the column NULL.
void TDocEsterniAccess::AssignFieldsToParams(const TDocEsterniData& AFrom, TIBSQL& statement) {
  using namespace archivio;
  impostaIntero(statement.ParamByName(QStringLiteral("PERCORSOBASE")), AFrom.PercorsoBase());
  impostaTesto(statement.ParamByName(QStringLiteral("PERCORSOPARZIALE")), AFrom.PercorsoParziale());
  impostaTesto(statement.ParamByName(QStringLiteral("NOMEFILE")), AFrom.NomeFile());
  impostaData(statement.ParamByName(QStringLiteral("DATAORAINSERIMENTO")),
              AFrom.DataOraInserimento());
  impostaIntero(statement.ParamByName(QStringLiteral("OPERATOREINSERIMENTO")),
                AFrom.OperatoreInserimento());
  impostaIntero(statement.ParamByName(QStringLiteral("TIPO")), AFrom.Tipo());
}

bool TDocEsterniAccess::loadFirst(TIBSQL& statement, TDocEsterniData& ATo) {
  // Declared before the execution, so the result is closed even when the query or the reading of a
  // field throws.
  ChiusuraRisultato chiusura(statement);
  statement.ExecQuery();
  const bool trovato = !statement.Eof();
  // Without a row ATo keeps what it held before, so callers must look at the returned value. If
  // several rows match, the first one delivered is taken, and the queries set no order.
  if (trovato) AssignFromFields(statement, ATo);
  // Closed explicitly on the normal path, because the destructor would swallow a failure of the
  // close.
  chiusura.chiudi();
  return trovato;
}

bool TDocEsterniAccess::Load(int AId, TDocEsterniData& ATo) {
  TIBSQL& statement = *GetSQLSelect1();
  statement.ParamByName(QStringLiteral("ID")).SetAsInteger(AId);
  return loadFirst(statement, ATo);
}

bool TDocEsterniAccess::Load(int APercorsoBase, const QString& APercorsoParziale,
                             const QString& ANomeFile, TDocEsterniData& ATo) {
  TIBSQL& statement = *GetSQLSelect2();
  statement.ParamByName(QStringLiteral("PERCORSOBASE")).SetAsInteger(APercorsoBase);
  statement.ParamByName(QStringLiteral("PERCORSOPARZIALE")).SetAsString(APercorsoParziale);
  statement.ParamByName(QStringLiteral("NOMEFILE")).SetAsString(ANomeFile);
  return loadFirst(statement, ATo);
}

void TDocEsterniAccess::Insert(TDocEsterniData& AFrom) {
  // A record that already has a key keeps it, for example 12 is inserted as 12; a key of 0 means
  // none yet, and the counter supplies one.
  if (AFrom.Id() != 0) {
    TIBSQL& statement = *GetSQLInsert();
    AssignToParams(AFrom, statement);
    statement.ExecQuery();
    return;
  }
  TIBSQL& statement = *GetSQLInsertNuovo();
  AssignFieldsToParams(AFrom, statement);
  statement.ExecQuery();
  // RETURNING ID gives a single field, the new key. It is stored in the caller's record, so
  // inserting the same object again would take the branch above with this same key.
  AFrom.SetId(statement.Fields(0).AsInteger());
}
