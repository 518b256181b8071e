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

QString leggiTestoImpostazioni(TIBDatabase& database, TIBTransaction& transaction,
                               const QString& utente) {
  auto select = creaStatement(database, transaction,
                              QStringLiteral("SELECT TILBORA FROM UTENTI WHERE CODICE = :CODICE"));
  select->ParamByName(QStringLiteral("CODICE")).SetAsString(utente);
  select->ExecQuery();
  const QString text =
      select->Eof() ? QString() : select->FieldByName(QStringLiteral("TILBORA")).AsString();
  select->Close();
  return text;
}
