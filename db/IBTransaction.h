#pragma once
// A transaction on one database, described by parameter lines "isc_tpb_<option>", started on
// demand. Rolled back when freed while still active.
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "db/FbHandles.h"
#include "db/IBDatabase.h"

class TIBTransaction : public QObject {
  Q_OBJECT
 public:
  explicit TIBTransaction(QObject* owner = nullptr);
  ~TIBTransaction() override;

  TIBDatabase* DefaultDatabase() const { return database_; }
  void SetDefaultDatabase(TIBDatabase* database);

  QStringList& Params() { return params_; }
  const QStringList& Params() const { return params_; }

  bool Active() const { return static_cast<bool>(transaction_); }
  // true starts the transaction from its parameter lines; false rolls it back.
  void SetActive(bool active);
  void StartTransaction();
  void Commit();
  // Makes the work so far permanent and keeps the transaction and its statements usable.
  void CommitRetaining();
  void Rollback();

  // The running transaction, started first when it is not active.
  Firebird::ITransaction* handle();

 Q_SIGNALS:
  // Before the transaction ends: open results in it are closed.
  void ending();

 private:
  void finish(bool commit);
  // Rolls back when active; a failed rollback drops the transaction, which the server ends.
  void rollbackQuietly();

  QPointer<TIBDatabase> database_;
  QStringList params_;
  fb::Transaction transaction_;
  QByteArray readingParameters_;  // a read-only read-committed one's parameter block
};
