/*
 * Runs the life of one Firebird transaction: the parameter lines become a parameter block, the
 * block starts the transaction on the default database, and finish() ends it. Whether transaction_
 * holds something is the whole of the active state. A database must be set before the start.
 * Transactions that only read committed data take a side path: the database may hand over a kept
 * one at the start and take it back at the end, so such an end needs neither commit nor rollback
 * here.
 */
#include "db/IBTransaction.h"

#include "db/FbApi.h"
#include "db/IBDatabase.h"
#include "db/TransactionOptions.h"

TIBTransaction::TIBTransaction(QObject* owner) : QObject(owner) {}

TIBTransaction::~TIBTransaction() {
  rollbackQuietly();
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database) {
  // The old connection goes first; otherwise the former database's release would still roll back
  // whatever this object runs later.
  if (database_) disconnect(database_, nullptr, this, nullptr);
  database_ = database;
  // The database is about to detach: the transaction ends with it, as a rollback.
  if (database_)
    connect(database_, &TIBDatabase::releasingTransactions, this, &TIBTransaction::rollbackQuietly);
}

void TIBTransaction::rollbackQuietly() {
  if (!transaction_) return;
  try {
    Rollback();
  } catch (const Exception&) {
    // Reached when the rollback fails: dropping the handle leaves the object inactive and keeps
    // the error from leaving the destructor.
    transaction_.reset();
  }
}

void TIBTransaction::SetActive(bool active) {
  // Asking for the present state does nothing, so the errors that StartTransaction and Rollback
  // raise for a wrong state do not arise here.
  if (active == Active()) return;
  if (active)
    StartTransaction();
  else
    Rollback();
}

void TIBTransaction::StartTransaction() {
  if (transaction_) throw EIBError(QStringLiteral("Transaction is active"));
  // The component's name (given by its owner) says which transaction it is.
  if (!database_)
    throw EIBError(
        QStringLiteral("No databases are listed in transaction component %1 (starting it)")
            .arg(objectName().isEmpty() ? QStringLiteral("without a name") : objectName()));
  Firebird::IAttachment* attachment = database_->attachment("starting a transaction");
  bool read = false, readCommitted = false, write = false;
  const QByteArray tpb = fb::call([&](Firebird::ThrowStatusWrapper* status) {
    fb::Owned<Firebird::IXpbBuilder> builder(
        fb::util()->getXpbBuilder(status, Firebird::IXpbBuilder::TPB, nullptr, 0));
    for (const QString& line : params_) {
      const QString name = line.trimmed().toLower();
      if (name.isEmpty()) continue;
      // Both spellings work: "isc_tpb_read_committed" loses its 8-character prefix and is looked
      // up as "read_committed".
      const int code = codiceOpzioneTransazione(name.startsWith("isc_tpb_") ? name.mid(8) : name);
      if (code == 0) throw EIBError(QStringLiteral("Unknown transaction parameter: %1").arg(line));
      read = read || code == isc_tpb_read;
      write = write || code == isc_tpb_write;
      readCommitted = readCommitted || code == isc_tpb_read_committed;
      builder->insertTag(status, static_cast<unsigned char>(code));
    }
    return QByteArray(reinterpret_cast<const char*>(builder->getBuffer(status)),
                      static_cast<int>(builder->getBufferLength(status)));
  });
  // A read-only read-committed transaction sees what is committed when each statement runs:
  // one that an earlier owner ended serves as well as a new one.
  readingParameters_ = read && readCommitted && !write ? tpb : QByteArray();
  // Set anew at each start and empty for other transactions, so finish() does not offer a writing
  // one for reuse.
  if (!readingParameters_.isEmpty()) {
    transaction_ = database_->takeReadingTransaction(readingParameters_);
    if (transaction_) return;
  }
  transaction_ = fb::Transaction(fb::call([&](Firebird::ThrowStatusWrapper* status) {
    return attachment->startTransaction(status, static_cast<unsigned>(tpb.size()),
                                        reinterpret_cast<const unsigned char*>(tpb.constData()));
  }));
}

Firebird::ITransaction* TIBTransaction::handle() {
  if (!transaction_) StartTransaction();
  return transaction_.get();
}

void TIBTransaction::Commit() {
  finish(true);
}
void TIBTransaction::Rollback() {
  finish(false);
}

void TIBTransaction::finish(bool commit) {
  if (!transaction_) throw EIBError(QStringLiteral("Transaction is not active"));
  // Sent while the transaction still exists, because results open in it must close before it is
  // committed, rolled back or kept.
  Q_EMIT ending();
  // It wrote nothing: committed or rolled back, it ends the same, and may serve again.
  if (!readingParameters_.isEmpty() && database_ &&
      database_->keepReadingTransaction(readingParameters_, transaction_))
    return;
  if (commit)
    transaction_.commit();
  else
    transaction_.rollback();
}

void TIBTransaction::CommitRetaining() {
  if (!transaction_) throw EIBError(QStringLiteral("Transaction is not active"));
  // No ending() here: the transaction goes on, so its open results are not told to close.
  transaction_.commitRetaining();
}
