/*
 * Builds the disk state the parameter store tests start from and reads back what the store left
 * there. The parameter file is rewritten whole at each call; the registry gets its UTENTI table
 * first and its rows one by one after that. Each insert and each query runs in a transaction of
 * its own, so rows are committed before insertUser returns.
 */
#include "tests/params/ParamsFixture.h"

#include <QFile>

#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "platform/CodePage.h"

void ParamsFixture::writeParams(std::initializer_list<std::pair<QString, QString>> keys) {
  QString text = QStringLiteral("[CONFIG]\r\n");
  for (const auto& [key, value] : keys) text += key + u'=' + value + QStringLiteral("\r\n");
  QFile file(paramFile());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The file object flushes and closes as it leaves scope, so the text is complete on disk when
  // the call returns.
  file.write(toAnsi(text));
}

std::unique_ptr<TOrbIni22> ParamsFixture::store() const {
  return std::make_unique<TOrbIni22>(nullptr, dir.path(), kParamFileName);
}

std::unique_ptr<TIBDatabase> ParamsFixture::createRegistry() {
  auto database = createDatabase(registryPath());
  execSql(*database,
          "CREATE TABLE UTENTI (CODICE SMALLINT NOT NULL PRIMARY KEY, NOMEUTENTE VARCHAR(20), "
          "PWDUTENTE VARCHAR(80), INFO2 VARCHAR(10), TILBORA BLOB SUB_TYPE 1, DITTA VARCHAR(64))");
  return database;
}

void ParamsFixture::insertUser(TIBDatabase& database, const UserRow& row) {
  auto transaction = CreaTransazione(database, 0);
  TIBSQL insert;
  insert.SetDatabase(&database);
  insert.SetTransaction(transaction.get());
  insert.SQL() << "INSERT INTO UTENTI (CODICE, NOMEUTENTE, PWDUTENTE, DITTA, TILBORA, INFO2) "
                  "VALUES (:CODICE, :NOMEUTENTE, :PWDUTENTE, :DITTA, :TILBORA, :INFO2)";
  insert.ParamByName("CODICE").SetAsInteger(row.codice);
  const std::pair<const char*, const QString*> texts[] = {{"NOMEUTENTE", &row.nome},
                                                          {"PWDUTENTE", &row.password},
                                                          {"DITTA", &row.ditta},
                                                          {"TILBORA", &row.tilbora},
                                                          {"INFO2", &row.info2}};
  for (const auto& [name, value] : texts) {
    // Only a null QString gives NULL; an empty one that is not null goes through SetAsString.
    if (value->isNull())
      insert.ParamByName(name).Clear();
    else
      insert.ParamByName(name).SetAsString(*value);
  }
  insert.ExecQuery();
  transaction->Commit();
}

QVariant ParamsFixture::scalar(TIBDatabase& database, const QString& sql) {
  auto transaction = CreaTransazioneReadCommitted(database);
  TIBSQL select;
  select.SetDatabase(&database);
  select.SetTransaction(transaction.get());
  // With parameter checking off, a colon in the caller's SQL stays text instead of naming a
  // parameter.
  select.SetParamCheck(false);
  select.SQL() << sql;
  select.ExecQuery();
  QVariant value;
  // Numbers come back as text too, so a count is compared with "1", not 1.
  if (!select.Eof() && !select.Fields(0).IsNull()) value = select.Fields(0).AsString();
  select.Close();
  return value;
}
