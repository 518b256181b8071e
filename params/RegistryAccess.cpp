/*
 * Builds and runs the parameterised queries on table UTENTI. creaStatement only ties a text to a
 * connection and transaction; its caller binds the parameters, executes, then reads. The readers
 * close their statement but leave the transaction as it is, so ending it stays with the caller.
 */
#include "params/RegistryAccess.h"

#include "db/IBSQL.h"

std::unique_ptr<TIBSQL> creaStatement(TIBDatabase& database, TIBTransaction& transaction,
                                      const QString& text) {
  auto statement = std::make_unique<TIBSQL>();
  statement->SetDatabase(&database);
  statement->SetTransaction(&transaction);
  statement->SQL() << text;
  return statement;
}

QString leggiColonnaUtente(TIBDatabase& database, TIBTransaction& transaction,
                           const QString& colonna, const QString& utente) {
  // A column name cannot be a statement parameter, so it is joined into the text.
  auto select = creaStatement(database, transaction,
                              "SELECT " + colonna + " FROM UTENTI WHERE CODICE = :CODICE");
  select->ParamByName(QStringLiteral("CODICE")).SetAsString(utente);
  select->ExecQuery();
  const QString value = select->Eof() ? QString() : select->Fields(0).AsString();
  select->Close();
  return value;
}

QString leggiTestoImpostazioni(TIBDatabase& database, TIBTransaction& transaction,
                               const QString& utente) {
  return leggiColonnaUtente(database, transaction, QStringLiteral("TILBORA"), utente);
}

bool esisteUtente(TIBDatabase& database, TIBTransaction& transaction, const QString& utente) {
  auto count = creaStatement(database, transaction,
                             QStringLiteral("SELECT COUNT(*) FROM UTENTI WHERE CODICE = :CODICE"));
  count->ParamByName(QStringLiteral("CODICE")).SetAsString(utente);
  count->ExecQuery();
  // COUNT(*) yields one row even when no user matches, so no Eof test is needed.
  const bool esiste = count->Fields(0).AsInteger() > 0;
  count->Close();
  return esiste;
}
