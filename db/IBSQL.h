#pragma once
// An SQL statement with named parameters (":NAME", the same name may appear more than once),
// prepared once and executed again with new values. A SELECT opens its result and fetches the
// first row on ExecQuery; fields are read by name or position, NULL-aware.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "db/FbApi.h"
#include "db/IBDatabase.h"
#include "db/IBTransaction.h"
#include "db/SqlValues.h"

class StatementHandle;

class TIBSQL : public QObject {
  Q_OBJECT
 public:
  explicit TIBSQL(QObject* owner = nullptr);
  // A statement without owner on that connection and transaction, with its text.
  TIBSQL(TIBDatabase* database, TIBTransaction* transaction, const QStringList& sql);
  ~TIBSQL() override;

  TIBDatabase* Database() const { return database_; }
  void SetDatabase(TIBDatabase* database);
  TIBTransaction* Transaction() const { return transaction_; }
  void SetTransaction(TIBTransaction* transaction) { transaction_ = transaction; }

  // Off: the text goes to the server as it stands, without looking for parameters.
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool on) { paramCheck_ = on; }

  // The statement's lines; a changed text is prepared again at the next execution.
  QStringList& SQL() { return sql_; }

  // The parameter of that name (case-insensitive); raises EIBError when there is none.
  TIBXSQLParam& ParamByName(const QString& name);
  int ParamCount();

  // Executes the statement; a SELECT opens its result and fetches the first row.
  void ExecQuery();
  // Executes a SELECT that gives at most one row (FIRST 1, an aggregate, a value of
  // RDB$DATABASE) in one exchange with the server: no result is opened, the row comes back with
  // the execution (Eof when there is none). More than one row is the server's error.
  void ExecSingleton();
  // Closes an open result; the statement stays prepared.
  void Close();
  // The server's access plan of the statement (prepared first when it is not), such as
  // "PLAN (CONTATT INDEX (CONTATT_DOPPIONI))".
  QString Plan();
  bool Open() const;

  bool Eof() const { return eof_; }
  void Next();
  // Rows fetched so far.
  int RecordCount() const { return recordCount_; }

  TIBXSQLField& FieldByName(const QString& name);
  TIBXSQLField& Fields(int index);
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  // The fields of the current row, as a buffered query keeps them.
  const std::vector<TIBXSQLField>& currentRow() const { return fields_; }

 private:
  void parseParams();
  void release();
  void prepare(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction);
  // Prepares and executes without a result set; the row the server gives with the execution,
  // if any, is decoded into the fields. Returns whether a row came.
  bool executeWithoutResultSet();
  // Fetches the next row into the fields; false at the end of the result.
  bool fetchRow();
  void decodeFetchedRow();
  void setCursorState(bool eof, int recordCount) { eof_ = eof, recordCount_ = recordCount; }

  QPointer<TIBDatabase> database_;
  QPointer<TIBTransaction> transaction_;
  bool paramCheck_ = true;
  QStringList sql_;
  QString parsedText_;
  QString serverText_;
  std::vector<TIBXSQLParam> params_;
  std::vector<int> markers_;  // parameter index of each positional marker
  std::vector<TIBXSQLField> fields_;
  std::unique_ptr<StatementHandle> handle_;
  bool eof_ = true;
  int recordCount_ = 0;
};
