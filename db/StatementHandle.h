#pragma once
// A statement prepared on one attachment: the layouts of its messages, the buffer of its output
// row and its open result. Freed (result closed, statement freed on the server) before the
// attachment or the transaction it belongs to goes away.
#include <QByteArray>
#include <vector>

#include "db/FbHandles.h"
#include "db/SqlValues.h"

class StatementHandle {
 public:
  StatementHandle() = default;
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  ~StatementHandle() { free(); }

  bool prepared() const { return static_cast<bool>(statement); }
  // Prepares the text (in the connection's character set) on that attachment; a failure leaves
  // nothing prepared.
  void prepare(Firebird::IAttachment* on, Firebird::ITransaction* transaction,
               const QByteArray& text, int dialect);
  // A SELECT runs by opening a result; any other statement is executed.
  bool returnsResult() const;
  // One field for each output column, named by its alias, all NULL.
  std::vector<TIBXSQLField> columns() const;

  // A failure to close drops the result set: the server closes it with the statement.
  void closeCursor();
  // Closes the result and frees the statement on the server; a failure there drops them.
  void free();
  // At process exit the client library may already be shut down: everything is dropped with
  // the process, without a call.
  void abandon();

  Firebird::IAttachment* attachment = nullptr;  // the statement's, not owned
  QByteArray text;                              // as prepared, with its dialect
  int dialect = 0;
  fb::Statement statement;
  fb::Ref<Firebird::IMessageMetadata> input;
  fb::Ref<Firebird::IMessageMetadata> output;
  fb::ResultSet cursor;
  unsigned type = 0;
  std::vector<unsigned char> row;
};
