/*
 * Cuts an SQL script into statements by pattern and runs them in order, each committed before the
 * next begins. Statements that ran before a failure therefore stay in the database.
 */
#include "db/SqlScript.h"

#include <QRegularExpression>

#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"

QStringList sqlScriptStatements(const QString& script) {
  static const QRegularExpression comment(QStringLiteral("--[^\\n]*"));
  static const QRegularExpression end(QStringLiteral(";[ \\t\\r]*(\\n|$)"));
  QString text = script;
  // Comments go first, so that a ";" followed by a comment still counts as the end of its line.
  text.remove(comment);
  QStringList statements;
  for (const QString& statement : text.split(end))
    if (!statement.trimmed().isEmpty()) statements << statement.trimmed();
  return statements;
}

void runSqlScript(TIBDatabase& database, const QString& script) {
  for (const QString& text : sqlScriptStatements(script)) {
    // Declared before the statement, so that the statement is destroyed first, also when an
    // exception leaves the loop.
    auto transaction = CreaTransazione(database, 0);
    TIBSQL statement;
    statement.SetDatabase(&database);
    statement.SetTransaction(transaction.get());
    statement.SetParamCheck(false);  // DDL: nothing is a parameter
    statement.SQL() << text;
    try {
      statement.ExecQuery();
      statement.Close();
      transaction->Commit();
    } catch (Exception& failure) {
      failure.setDetail(QStringLiteral("In the statement: ") + text.section(u'\n', 0, 0));
      throw;
    }
  }
}
