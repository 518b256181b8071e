/*
 * Runs one SQL text with named parameters, keeping its prepared statement from one run to the
 * next. parseParams() derives the server's text and the parameter list, prepare() takes a handle
 * from the database's kept statements or prepares a new one, and the run then either opens a
 * cursor or receives a single row directly. Both ways decode into fields_, while eof_ and
 * recordCount_ track the reading. parseParams() must come before prepare(), which takes a handle
 * that is already prepared as matching the text.
 */
#include "db/IBSQL.h"

#include <ibase.h>

#include "db/Blobs.h"
#include "db/FbApi.h"
#include "db/IBDatabase.h"
#include "db/IBTransaction.h"
#include "db/MessageCodec.h"
#include "db/NamedParameters.h"
#include "db/StatementHandle.h"
#include "platform/CodePage.h"

namespace {

bool sameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

TIBSQL::TIBSQL(QObject* owner) : QObject(owner), handle_(std::make_unique<StatementHandle>()) {}

TIBSQL::TIBSQL(TIBDatabase* database, TIBTransaction* transaction, const QStringList& sql)
    : TIBSQL() {
  SetDatabase(database);
  SetTransaction(transaction);
  sql_ = sql;
}

TIBSQL::~TIBSQL() {
  release();
}

// A prepared statement is left to its database, which keeps it for the next owner of the same
// text while the attachment pool is on, or freed.
void TIBSQL::release() {
  // keepStatement moves the handle away when it answers true, so a fresh one takes its place: the
  // rest of the class dereferences handle_ without a null check.
  if (handle_->prepared() && database_ && database_->keepStatement(handle_))
    handle_ = std::make_unique<StatementHandle>();
  else
    handle_->free();
}

void TIBSQL::SetDatabase(TIBDatabase* database) {
  if (database_ == database) return;
  // Released while database_ still points to the old database, because the statement was prepared
  // on that one's attachment and is offered back to it.
  release();
  if (database_) disconnect(database_, nullptr, this, nullptr);
  database_ = database;
  // The attachment goes away with a disconnect: the prepared statement must go first.
  if (database_) connect(database_, &TIBDatabase::releasingStatements, this, [this] { release(); });
}

bool TIBSQL::Open() const {
  return static_cast<bool>(handle_->cursor);
}

// Translates ":NAME" markers into positional ones, once for each text.
void TIBSQL::parseParams() {
  const QString text = sql_.join('\n');
  if (text == parsedText_ && !serverText_.isNull()) return;
  // The handle still belongs to the old text; letting it go here is what makes prepare() start
  // again for the new one.
  release();
  // Values survive by name, ignoring case: going from :A and :B to :b and :C keeps the value of B,
  // drops A and leaves C as newly made.
  std::vector<TIBXSQLParam> previous = std::move(params_);
  params_.clear();
  markers_.clear();
  parsedText_ = text;
  if (!paramCheck_) {
    serverText_ = text;
    return;
  }
  NamedParameterText parsed = translateNamedParameters(text);
  serverText_ = std::move(parsed.text);
  markers_ = std::move(parsed.markers);
  for (const QString& name : parsed.names) params_.emplace_back(name);
  // A statement given the same parameter names again keeps the values already set.
  for (TIBXSQLParam& param : params_)
    for (const TIBXSQLParam& old : previous)
      if (sameName(old.Name(), param.Name())) param = old;
}

TIBXSQLParam& TIBSQL::ParamByName(const QString& name) {
  parseParams();
  for (TIBXSQLParam& param : params_)
    if (sameName(param.Name(), name)) return param;
  throw EIBError(QStringLiteral("Parameter %1 not found").arg(name));
}

int TIBSQL::ParamCount() {
  parseParams();
  return static_cast<int>(params_.size());
}

void TIBSQL::ExecQuery() {
  if (!database_) throw EIBError(QStringLiteral("Database not assigned"));
  if (!transaction_) throw EIBError(QStringLiteral("Transaction not assigned"));
  parseParams();
  // Ends the cursor of an earlier run, since the handle and its row buffer are used again below.
  Close();
  Firebird::IAttachment* attachment = database_->attachment("running a statement");
  Firebird::ITransaction* transaction = transaction_->handle();
  prepare(attachment, transaction);
  StatementHandle& h = *handle_;
  if (!h.returnsResult()) {
    // EXECUTE PROCEDURE and INSERT ... RETURNING give one row without a cursor.
    const bool row = executeWithoutResultSet();
    // With a row the state is not at the end and count 1; without one it is at the end and count
    // 0, as after an empty cursor.
    setCursorState(!row, row ? 1 : 0);
    return;
  }
  InputMessage input = encodeParameters(
      h.input.get(), params_, markers_, database_->SQLDialect(),
      [&](const QByteArray& content) { return writeBlob(attachment, transaction, content); });
  h.cursor = fb::ResultSet(fb::call([&](Firebird::ThrowStatusWrapper* status) {
    return h.statement->openCursor(status, transaction, input.metadata.get(), input.buffer.data(),
                                   h.output.get(), 0);
  }));
  // The cursor lives inside the transaction, so it is closed when that announces its end. The
  // unique connection keeps repeated runs from adding a second one.
  connect(transaction_, &TIBTransaction::ending, this, &TIBSQL::Close, Qt::UniqueConnection);
  setCursorState(false, 0);
  // The first row is read at once, so fields and end state are valid right after the call: the
  // count goes from 0 to 1, or the state is at the end for an empty result.
  if (!fetchRow()) setCursorState(true, 0);
}

// Takes the direct path even for a SELECT, so no cursor is opened and at most one row is read.
void TIBSQL::ExecSingleton() {
  if (!database_) throw EIBError(QStringLiteral("Database not assigned"));
  if (!transaction_) throw EIBError(QStringLiteral("Transaction not assigned"));
  parseParams();
  Close();
  prepare(database_->attachment("running a statement"), transaction_->handle());
  const bool row = executeWithoutResultSet();
  setCursorState(!row, row ? 1 : 0);
}

bool TIBSQL::executeWithoutResultSet() {
  StatementHandle& h = *handle_;
  Firebird::ITransaction* transaction = transaction_->handle();
  InputMessage input = encodeParameters(
      h.input.get(), params_, markers_, database_->SQLDialect(),
      [&](const QByteArray& content) { return writeBlob(h.attachment, transaction, content); });
  try {
    fb::call([&](Firebird::ThrowStatusWrapper* status) {
      h.statement->execute(status, transaction, input.metadata.get(), input.buffer.data(),
                           h.output.get(), h.row.data());
    });
  } catch (const EIBError& failure) {
    // A SELECT executed without a result set answers "no row" with this code.
    if (failure.gdsCode() == isc_stream_eof && h.returnsResult()) return false;
    throw;
  }
  // Without output columns there is nothing to decode: a plain INSERT that succeeds also reports
  // "no row".
  if (fields_.empty()) return false;
  decodeFetchedRow();
  return true;
}

// Prepares the statement on that attachment, once; a changed text or attachment prepares anew.
void TIBSQL::prepare(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction) {
  if (handle_->prepared() && handle_->attachment != attachment) release();
  // A handle still prepared here fits the current text, because parseParams() releases it on a
  // change, so fields_ stays as it is.
  if (handle_->prepared()) return;
  const QByteArray text = toAnsi(serverText_);
  const int dialect = database_->SQLDialect();
  // The lookup compares attachment, text and dialect, so a kept statement can stand in for a new
  // one without a call to prepare.
  if (auto kept = database_->takeStatement(attachment, text, dialect))
    handle_ = std::move(kept);
  else
    handle_->prepare(attachment, transaction, text, dialect);
  fields_ = handle_->columns();
}

QString TIBSQL::Plan() {
  if (!database_) throw EIBError(QStringLiteral("Database not assigned"));
  if (!transaction_) throw EIBError(QStringLiteral("Transaction not assigned"));
  parseParams();
  // The statement is prepared but not executed, and the handle stays ready for a later run.
  prepare(database_->attachment("preparing a statement"), transaction_->handle());
  return fb::call([&](Firebird::ThrowStatusWrapper* status) {
    return QString::fromUtf8(handle_->statement->getPlan(status, false)).trimmed();
  });
}

bool TIBSQL::fetchRow() {
  StatementHandle& h = *handle_;
  // After a run without a cursor this ends the reading: the first Next() reaches the end while the
  // count stays 1.
  if (!h.cursor) return false;
  const int result = fb::call([&](Firebird::ThrowStatusWrapper* status) {
    return h.cursor->fetchNext(status, h.row.data());
  });
  if (result != Firebird::IStatus::RESULT_OK) return false;
  decodeFetchedRow();
  // The count covers the rows fetched so far, not the size of the result: reading the third row
  // takes it from 2 to 3.
  setCursorState(false, recordCount_ + 1);
  return true;
}

// Blobs are read in the statement's transaction as it is now.
void TIBSQL::decodeFetchedRow() {
  StatementHandle& h = *handle_;
  decodeRow(h.output.get(), h.row, fields_,
            [&](ISC_QUAD id) { return readBlob(h.attachment, transaction_->handle(), id); });
}

void TIBSQL::Next() {
  if (eof_) return;
  if (!fetchRow()) eof_ = true;
}

// Only the cursor and the position go: the statement stays prepared for the next run, and fields_
// keeps the last decoded row.
void TIBSQL::Close() {
  handle_->closeCursor();
  eof_ = true;
  recordCount_ = 0;
}

TIBXSQLField& TIBSQL::FieldByName(const QString& name) {
  return fieldByName(fields_, name);
}

TIBXSQLField& TIBSQL::Fields(int index) {
  return fieldAt(fields_, index);
}
