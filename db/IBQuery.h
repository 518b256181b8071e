#pragma once
// A buffered query: Open fetches the whole result, which is then walked with Next.
#include <vector>

#include "db/IBSQL.h"

class TIBQuery : public TIBSQL {
  Q_OBJECT
 public:
  explicit TIBQuery(QObject* owner = nullptr) : TIBSQL(owner) {}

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

 private:
  void showRow();

  bool active_ = false;
  std::vector<std::vector<TIBXSQLField>> rows_;
  size_t position_ = 0;
};
