#include "db/IBTransaction.h"

#include "db/FbApi.h"
#include "db/IBDatabase.h"
#include "db/Transactions.h"

TIBTransaction::TIBTransaction(QObject* owner) : QObject(owner) {}

TIBTransaction::~TIBTransaction() {
  rollbackQuietly();
}

void TIBTransaction::SetDefaultDatabase(TIBDatabase* database) {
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
    transaction_.reset();
  }
}

void TIBTransaction::SetActive(bool active) {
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
  transaction_ = fb::Transaction(fb::call([&](Firebird::ThrowStatusWrapper* status) {
    fb::Owned<Firebird::IXpbBuilder> tpb(
        fb::util()->getXpbBuilder(status, Firebird::IXpbBuilder::TPB, nullptr, 0));
    for (const QString& line : params_) {
      const QString name = line.trimmed().toLower();
      if (name.isEmpty()) continue;
      const int code = codiceOpzioneTransazione(name.startsWith("isc_tpb_") ? name.mid(8) : name);
      if (code == 0) throw EIBError(QStringLiteral("Unknown transaction parameter: %1").arg(line));
      tpb->insertTag(status, static_cast<unsigned char>(code));
    }
    return attachment->startTransaction(status, tpb->getBufferLength(status),
                                        tpb->getBuffer(status));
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
  Q_EMIT ending();
  if (commit)
    transaction_.commit();
  else
    transaction_.rollback();
}

void TIBTransaction::CommitRetaining() {
  if (!transaction_) throw EIBError(QStringLiteral("Transaction is not active"));
  transaction_.commitRetaining();
}
