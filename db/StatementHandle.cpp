/*
 * Prepares a statement through the Firebird interface and holds its metadata, row buffer and
 * result until it is freed. prepare frees the previous statement first and frees again on failure,
 * so the handle holds a complete statement or none. columns reads the output metadata, so it needs
 * a successful prepare before it.
 */
#include "db/StatementHandle.h"

#include <ibase.h>

#include <QString>

void StatementHandle::prepare(Firebird::IAttachment* on, Firebird::ITransaction* transaction,
                              const QByteArray& text, int dialect) {
  // This clears the text member, so the text argument must not refer to that member.
  free();
  try {
    fb::call([&](Firebird::ThrowStatusWrapper* status) {
      statement = fb::Statement(on->prepare(status, transaction, static_cast<unsigned>(text.size()),
                                            text.constData(), static_cast<unsigned>(dialect),
                                            Firebird::IStatement::PREPARE_PREFETCH_METADATA));
      attachment = on;
      this->text = text;
      this->dialect = dialect;
      type = statement->getType(status);
      input.reset(statement->getInputMetadata(status));
      output.reset(statement->getOutputMetadata(status));
      // Sized from the output metadata, so that one whole output row fits.
      row.assign(output->getMessageLength(status), 0);
    });
  } catch (const EIBError&) {
    free();  // never half prepared
    throw;
  }
}

bool StatementHandle::returnsResult() const {
  // SELECT ... FOR UPDATE has a type code of its own, so both codes are tested.
  return type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd;
}

std::vector<TIBXSQLField> StatementHandle::columns() const {
  std::vector<TIBXSQLField> fields;
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    for (unsigned i = 0; i < output->getCount(status); ++i)
      fields.emplace_back(QString::fromUtf8(output->getAlias(status, i)),
                          output->getScale(status, i));
  });
  return fields;
}

void StatementHandle::closeCursor() {
  try {
    cursor.close();
  } catch (const EIBError&) {
    cursor.reset();
  }
}

// Also runs from prepare and the destructor, so it has to work with nothing prepared. The result
// is closed before the statement it came from.
void StatementHandle::free() {
  closeCursor();
  input.reset();
  output.reset();
  try {
    statement.free();
  } catch (const EIBError&) {
    statement.reset();
  }
  attachment = nullptr;
  text.clear();
}

void StatementHandle::abandon() {
  cursor.abandon();
  (void)input.release();
  (void)output.release();
  statement.abandon();
  attachment = nullptr;
}
