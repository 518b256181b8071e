#include "db/IBQuery.h"

void TIBQuery::SetActive(bool active) {
  if (active)
    Open();
  else
    Close();
}

void TIBQuery::Open() {
  Close();
  ExecQuery();
  while (!TIBSQL::Eof()) {
    rows_.push_back(fields());
    TIBSQL::Next();
  }
  TIBSQL::Close();
  active_ = true;
  First();
}

void TIBQuery::Close() {
  TIBSQL::Close();
  rows_.clear();
  position_ = 0;
  active_ = false;
}

void TIBQuery::ExecSQL() {
  Close();
  ExecQuery();
  TIBSQL::Close();
}

void TIBQuery::First() {
  position_ = 0;
  showRow();
}

void TIBQuery::Next() {
  if (position_ < rows_.size()) ++position_;
  showRow();
}

// Shows the buffered row under the cursor in the fields; past the end every field is NULL.
void TIBQuery::showRow() {
  std::vector<TIBXSQLField>& current = fields();
  if (position_ < rows_.size()) {
    current = rows_[position_];
  } else {
    for (TIBXSQLField& field : current) field.setNull();
  }
}
