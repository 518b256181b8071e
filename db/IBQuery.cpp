#include "db/IBQuery.h"

void TIBQuery::SetActive(bool active) {
  if (active)
    Open();
  else
    Close();
}

void TIBQuery::Open() {
  Close();
  statement_.ExecQuery();
  for (; !statement_.Eof(); statement_.Next()) rows_.push_back(statement_.currentRow());
  statement_.Close();
  active_ = true;
  First();
}

// The current row stays as it was until the query is opened again.
void TIBQuery::Close() {
  statement_.Close();
  rows_.clear();
  position_ = 0;
  active_ = false;
}

void TIBQuery::ExecSQL() {
  Close();
  statement_.ExecQuery();
  statement_.Close();
  // What the statement gave back (EXECUTE PROCEDURE, RETURNING) is the current row.
  current_ = statement_.currentRow();
}

void TIBQuery::First() {
  position_ = 0;
  showRow();
}

void TIBQuery::Next() {
  if (position_ < rows_.size()) ++position_;
  showRow();
}

void TIBQuery::showRow() {
  if (position_ < rows_.size()) {
    current_ = rows_[position_];
    return;
  }
  current_ = statement_.currentRow();
  for (TIBXSQLField& field : current_) field.setNull();
}
