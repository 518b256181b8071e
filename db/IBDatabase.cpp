#include "db/IBDatabase.h"

#include <ibase.h>

#include <QFileInfo>

#include "db/AttachmentPool.h"
#include "db/DatabaseFileAccess.h"
#include "db/FbApi.h"
#include "db/LockFolder.h"
#include "db/ParameterLines.h"
#include "platform/CodePage.h"

TIBDatabase::TIBDatabase(QObject* owner) : QObject(owner) {}

TIBDatabase::~TIBDatabase() {
  try {
    SetConnected(false);
  } catch (const Exception&) {
    // A failed detach while freeing: the client library has already dropped the attachment.
  }
}

bool TIBDatabase::Connected() const {
  return static_cast<bool>(attachment_);
}

// Connection lines are "name=value"; creation lines are 'USER "x"', 'PASSWORD "y"',
// "PAGE_SIZE n" and "DEFAULT CHARACTER SET x" (db/ParameterLines.h). Both become a database
// parameter block.
QByteArray TIBDatabase::parameterBlock(bool forCreate) const {
  return fb::call([&](Firebird::ThrowStatusWrapper* status) {
    fb::Owned<Firebird::IXpbBuilder> dpb(
        fb::util()->getXpbBuilder(status, Firebird::IXpbBuilder::DPB, nullptr, 0));
    for (const QString& line : params_) {
      if (line.trimmed().isEmpty()) continue;
      auto [name, value] = parseParameterLine(line);
      if (name == "user") name = "user_name";
      if (name == "default" && value.toUpper().startsWith("CHARACTER SET ")) {
        name = "set_db_charset";
        value = value.mid(14).trimmed();
      }
      const QByteArray bytes = toAnsi(value);
      if (name == "user_name" || name == "isc_dpb_user_name")
        dpb->insertString(status, isc_dpb_user_name, bytes.constData());
      else if (name == "password" || name == "isc_dpb_password")
        dpb->insertString(status, isc_dpb_password, bytes.constData());
      else if (name == "lc_ctype" || name == "isc_dpb_lc_ctype")
        dpb->insertString(status, isc_dpb_lc_ctype, bytes.constData());
      else if (name == "sql_role_name" || name == "isc_dpb_sql_role_name")
        dpb->insertString(status, isc_dpb_sql_role_name, bytes.constData());
      else if (name == "page_size" && forCreate)
        dpb->insertInt(status, isc_dpb_page_size, value.trimmed().toInt());
      else if (name == "set_db_charset" && forCreate)
        dpb->insertString(status, isc_dpb_set_db_charset, bytes.constData());
      else {
        // Only the name: a line may carry a secret.
        throw EIBError(QStringLiteral("Unknown database parameter: %1").arg(name));
      }
    }
    if (forCreate) dpb->insertInt(status, isc_dpb_sql_dialect, sqlDialect_);
    // A database opened in-process keeps its page cache in this process: a small one keeps the
    // program's memory low, and the system's file cache serves the rest. A server's cache is
    // the server's business and is left alone.
    if (fb::isLocalPath(databaseName_))
      dpb->insertString(status, isc_dpb_config, "DefaultDbCachePages=256");
    QByteArray block(reinterpret_cast<const char*>(dpb->getBuffer(status)),
                     static_cast<int>(dpb->getBufferLength(status)));
    return block;
  });
}

void TIBDatabase::SetConnected(bool connected) {
  if (connected == Connected()) return;
  if (connected) {
    try {
      attach();
    } catch (const Exception& failure) {
      attachFailure_ = failure.message();
      throw;
    }
    attachFailure_.clear();
    createFailure_.clear();
    return;
  }
  Q_EMIT releasingStatements();
  Q_EMIT releasingTransactions();
  // Not connected any more, whatever the detach says.
  PooledAttachment pooled;
  pooled.attachment = std::move(attachment_);
  pooled.statements = std::move(keptStatements_);
  pooled.transactions = std::move(keptTransactions_);
  keptStatements_.clear();
  keptTransactions_.clear();
  if (!poolKey_.first.isEmpty() &&
      AttachmentPool::instance().give(poolKey_.first, poolKey_.second, fileIdentity_, pooled))
    return;
  pooled.release();  // statements and transactions end before the detach
  pooled.attachment.detach();
}

bool TIBDatabase::keepStatement(std::unique_ptr<StatementHandle>& handle) {
  // Enough for the statements one call of the parameter store prepares, and then some.
  constexpr size_t kMaxKept = 16;
  if (!AttachmentPool::instance().enabled() || poolKey_.first.isEmpty() || !handle ||
      !handle->prepared() || handle->attachment != attachment_.get())
    return false;
  handle->closeCursor();
  if (keptStatements_.size() >= kMaxKept) keptStatements_.erase(keptStatements_.begin());
  keptStatements_.push_back(std::move(handle));
  return true;
}

bool TIBDatabase::keepReadingTransaction(const QByteArray& parameters,
                                         fb::Transaction& transaction) {
  // A lookup needs one; a second covers a caller that nests two.
  constexpr size_t kMaxKept = 2;
  if (!AttachmentPool::instance().enabled() || poolKey_.first.isEmpty() || !transaction ||
      !attachment_ || keptTransactions_.size() >= kMaxKept)
    return false;
  keptTransactions_.push_back({parameters, std::move(transaction)});
  return true;
}

fb::Transaction TIBDatabase::takeReadingTransaction(const QByteArray& parameters) {
  for (auto it = keptTransactions_.begin(); it != keptTransactions_.end(); ++it) {
    if (it->parameters != parameters) continue;
    fb::Transaction transaction = std::move(it->transaction);
    keptTransactions_.erase(it);
    return transaction;
  }
  return {};
}

std::unique_ptr<StatementHandle> TIBDatabase::takeStatement(Firebird::IAttachment* on,
                                                            const QByteArray& text, int dialect) {
  for (auto it = keptStatements_.begin(); it != keptStatements_.end(); ++it) {
    if ((*it)->attachment != on || (*it)->dialect != dialect || (*it)->text != text) continue;
    std::unique_ptr<StatementHandle> handle = std::move(*it);
    keptStatements_.erase(it);
    return handle;
  }
  return nullptr;
}

void TIBDatabase::attach() {
  const QByteArray dpb = parameterBlock(false);
  const QByteArray name = fb::connectionString(databaseName_);
  // Before attaching: a file replaced meanwhile then counts as another file, never the reverse.
  fileIdentity_ = AttachmentPool::identityOf(name);
  PooledAttachment pooled = AttachmentPool::instance().take(name, dpb);
  attachment_ = std::move(pooled.attachment);
  keptStatements_ = std::move(pooled.statements);
  keptTransactions_ = std::move(pooled.transactions);
  if (!attachment_) {
    attachment_ = fb::Attachment(fb::call([&](Firebird::ThrowStatusWrapper* status) {
      return fb::provider()->attachDatabase(
          status, name.constData(), dpb.size(),
          reinterpret_cast<const unsigned char*>(dpb.constData()));
    }));
  }
  poolKey_ = {name, dpb};
  readDialect();
}

void TIBDatabase::CreateDatabase() {
  if (Connected()) throw EIBError(QStringLiteral("Database already connected"));
  try {
    create();
  } catch (const Exception& failure) {
    createFailure_ = failure.message();
    throw;
  }
  attachFailure_.clear();
  createFailure_.clear();
}

void TIBDatabase::create() {
  const QByteArray dpb = parameterBlock(true);
  const QByteArray name = fb::connectionString(databaseName_);
  attachment_ = fb::Attachment(fb::call([&](Firebird::ThrowStatusWrapper* status) {
    return fb::provider()->createDatabase(status, name.constData(), dpb.size(),
                                          reinterpret_cast<const unsigned char*>(dpb.constData()));
  }));
  poolKey_ = {};  // reused only when opened with connection lines
  readDialect();
}

// The dialect of an existing database decides how dates travel (a dialect-1 DATE carries a time).
void TIBDatabase::readDialect() {
  const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
  unsigned char buffer[32] = {};
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    attachment_->getInfo(status, sizeof items, items, sizeof buffer, buffer);
  });
  if (buffer[0] == isc_info_db_sql_dialect) {
    const int length = buffer[1] | (buffer[2] << 8);
    int value = 0;
    for (int i = 0; i < length && i < 4; ++i) value |= buffer[3 + i] << (8 * i);
    if (value > 0) sqlDialect_ = value;
  }
}

bool TIBDatabase::Answers() const {
  if (!attachment_) return false;
  try {
    fb::call([&](Firebird::ThrowStatusWrapper* status) { attachment_->ping(status); });
    return true;
  } catch (const EIBError&) {
    return false;
  }
}

Firebird::IAttachment* TIBDatabase::attachment(const char* step) const {
  if (attachment_) return attachment_.get();
  EIBError failure(
      QStringLiteral("Database not open: %1 (%2)")
          .arg(databaseName_.isEmpty() ? QStringLiteral("no name given") : databaseName_,
               QString::fromUtf8(step)));
  failure.setDetail(whyNotOpen());
  throw failure;
}

QString TIBDatabase::whyNotOpen() const {
  if (Connected() || (attachFailure_.isEmpty() && createFailure_.isEmpty())) return QString();
  const bool local = fb::isLocalPath(databaseName_);
  QStringList parts;
  // For a file opened in-process, what the file system says of the file and its folders: the
  // engine names the file and the system's reason, but neither the account nor the way out, so
  // its own message gives way to that sentence when there is one.
  const QString file = local ? databaseFileProblem(databaseName_) : QString();
  if (!file.isEmpty()) {
    parts << file;
  } else {
    const bool withCreation =
        !createFailure_.isEmpty() && !(local && QFileInfo::exists(databaseName_));
    if (!attachFailure_.isEmpty())
      parts << (withCreation ? QStringLiteral("opening: ") : QString()) +
                   fb::oneLine(attachFailure_);
    if (withCreation) parts << QStringLiteral("creating: ") + fb::oneLine(createFailure_);
  }
  if (local) {
    const QString lock = lockFolderProblem();
    if (!lock.isEmpty()) parts << lock;
  }
  return parts.join(QStringLiteral("; "));
}
