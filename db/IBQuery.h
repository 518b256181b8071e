#pragma once
// A buffered query: Open runs its statement and fetches the whole result, which is then walked
// with Next. It runs a statement rather than being one: its row count, end and current row are
// those of the buffer, not of the statement's open result.
#include <QObject>
#include <vector>

#include "db/IBSQL.h"

class TIBQuery : public QObject {
  Q_OBJECT
 public:
  explicit TIBQuery(QObject* owner = nullptr) : QObject(owner) {}

  TIBDatabase* Database() const { return statement_.Database(); }
  void SetDatabase(TIBDatabase* database) { statement_.SetDatabase(database); }
  TIBTransaction* Transaction() const { return statement_.Transaction(); }
  void SetTransaction(TIBTransaction* transaction) { statement_.SetTransaction(transaction); }
  bool ParamCheck() const { return statement_.ParamCheck(); }
  void SetParamCheck(bool on) { statement_.SetParamCheck(on); }
  QStringList& SQL() { return statement_.SQL(); }
  TIBXSQLParam& ParamByName(const QString& name) { return statement_.ParamByName(name); }

  bool Active() const { return active_; }
  void SetActive(bool active);
  void Open();
  void Close();
  // Runs a statement that returns no rows.
  void ExecSQL();

  // Rows in the buffer.
  int RecordCount() const { return static_cast<int>(rows_.size()); }
  bool Eof() const { return position_ >= rows_.size(); }
  void First();
  void Next();

  // The columns of the row under the cursor; past the end each of them is NULL.
  TIBXSQLField& FieldByName(const QString& name) { return fieldByName(current_, name); }
  TIBXSQLField& Fields(int index) { return fieldAt(current_, index); }
  int FieldCount() const { return static_cast<int>(current_.size()); }

 private:
  void showRow();

  TIBSQL statement_;
  bool active_ = false;
  std::vector<std::vector<TIBXSQLField>> rows_;
  size_t position_ = 0;
  std::vector<TIBXSQLField> current_;
};
