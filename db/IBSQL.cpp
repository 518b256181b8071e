#include "db/IBSQL.h"

#include <ibase.h>

#include <QLocale>
#include <cmath>
#include <cstring>

#include "db/FbApi.h"
#include "db/FbHandles.h"
#include "db/IBDatabase.h"
#include "db/IBTransaction.h"
#include "db/NamedParameters.h"
#include "platform/CodePage.h"

// The prepared statement and its open result, released before the attachment or the
// transaction they belong to goes away.
class StatementHandle {
 public:
  ~StatementHandle() { free(); }

  // A failure to close drops the result set: the server closes it with the statement.
  void closeCursor() {
    try {
      cursor.close();
    } catch (const EIBError&) {
      cursor.reset();
    }
  }

  // Closes the result and frees the statement on the server; a failure there drops them.
  void free() {
    closeCursor();
    input.reset();
    output.reset();
    try {
      statement.free();
    } catch (const EIBError&) {
      statement.reset();
    }
    attachment = nullptr;
  }

  Firebird::IAttachment* attachment = nullptr;  // the statement's, not owned
  fb::Statement statement;
  fb::Ref<Firebird::IMessageMetadata> input;
  fb::Ref<Firebird::IMessageMetadata> output;
  fb::ResultSet cursor;
  unsigned type = 0;
  std::vector<unsigned char> row;
};

namespace {

constexpr double kTimeUnitsPerDay = 86400.0 * 10000.0;  // ISC_TIME counts 1/10000 s

ISC_DATE encodeDate(TDateTime value) {
  const QDate date = dateOf(value);
  return fb::util()->encodeDate(static_cast<unsigned>(date.year()),
                                static_cast<unsigned>(date.month()),
                                static_cast<unsigned>(date.day()));
}

ISC_TIME encodeTime(TDateTime value) {
  double fraction = std::fabs(value - std::trunc(value));
  auto units = static_cast<ISC_TIME>(std::llround(fraction * kTimeUnitsPerDay));
  if (units >= static_cast<ISC_TIME>(kTimeUnitsPerDay))
    units = static_cast<ISC_TIME>(kTimeUnitsPerDay) - 1;
  return units;
}

TDateTime decodeDate(ISC_DATE date) {
  unsigned year = 0, month = 0, day = 0;
  fb::util()->decodeDate(date, &year, &month, &day);
  return toDayCount(QDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)));
}

TDateTime decodeTime(ISC_TIME time) {
  return time / kTimeUnitsPerDay;
}

TDateTime combine(TDateTime day, TDateTime fraction) {
  return day >= 0 ? day + fraction : day - fraction;
}

QByteArray readBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                    ISC_QUAD id) {
  return fb::call([&](Firebird::ThrowStatusWrapper* status) {
    QByteArray content;
    fb::Blob blob(attachment->openBlob(status, transaction, &id, 0, nullptr));
    char buffer[32768];
    for (;;) {
      unsigned length = 0;
      const int result = blob->getSegment(status, sizeof buffer, buffer, &length);
      if (result == Firebird::IStatus::RESULT_OK || result == Firebird::IStatus::RESULT_SEGMENT)
        content.append(buffer, static_cast<int>(length));
      else
        break;
    }
    blob.close();
    return content;
  });
}

ISC_QUAD writeBlob(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction,
                   const QByteArray& content) {
  return fb::call([&](Firebird::ThrowStatusWrapper* status) {
    ISC_QUAD id{};
    fb::Blob blob(attachment->createBlob(status, transaction, &id, 0, nullptr));
    constexpr qsizetype kSegment = 65535;
    for (qsizetype at = 0; at < content.size(); at += kSegment) {
      const auto length = static_cast<unsigned>(std::min(kSegment, content.size() - at));
      blob->putSegment(status, length, content.constData() + at);
    }
    blob.close();
    return id;
  });
}

bool sameName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- parameters -------------------------------------------------------------------------

void TIBXSQLParam::SetAsInteger(qint64 value) {
  kind_ = Kind::Integer, integer_ = value;
}
void TIBXSQLParam::SetAsString(const QString& value) {
  kind_ = Kind::Text, text_ = value;
}
void TIBXSQLParam::SetAsDate(TDateTime value) {
  kind_ = Kind::Date, dateTime_ = value;
}
void TIBXSQLParam::SetAsDateTime(TDateTime value) {
  kind_ = Kind::DateTime, dateTime_ = value;
}
void TIBXSQLParam::Clear() {
  kind_ = Kind::Null;
}

// ---- fields -----------------------------------------------------------------------------

qint64 TIBXSQLField::AsInt64() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Boolean:
      if (scale_ < 0) return static_cast<qint64>(std::llround(integer_ / std::pow(10.0, -scale_)));
      return integer_;
    case Kind::Float:
      return static_cast<qint64>(std::llround(float_));
    case Kind::Text: {
      bool ok = false;
      const QString text = AsString().trimmed();
      const qint64 value = text.toLongLong(&ok);
      if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
      return value;
    }
    default:
      return static_cast<qint64>(std::trunc(dateTime_));
  }
}

double TIBXSQLField::AsDouble() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
      return integer_ / std::pow(10.0, -scale_);
    case Kind::Float:
      return float_;
    case Kind::Text: {
      bool ok = false;
      const double value = AsString().trimmed().toDouble(&ok);
      if (!ok)
        throw EConvertError(
            QStringLiteral("'%1' is not a valid floating point value").arg(AsString()));
      return value;
    }
    default:
      return dateTime_;
  }
}

QString TIBXSQLField::AsString() const {
  const QLocale locale = QLocale::system();
  switch (kind_) {
    case Kind::Null:
      return QString();
    case Kind::Text:
      return fromAnsi(bytes_);
    case Kind::Integer:
      if (scale_ < 0) return QString::number(AsDouble(), 'f', -scale_);
      return QString::number(integer_);
    case Kind::Boolean:
      return integer_ ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Float:
      return QString::number(float_);
    case Kind::Date:
      return locale.toString(dateOf(dateTime_), QLocale::ShortFormat);
    case Kind::Time:
      return locale.toString(timeOf(dateTime_), QLocale::LongFormat);
    case Kind::Timestamp:
      return locale.toString(dateOf(dateTime_), QLocale::ShortFormat) + ' ' +
             locale.toString(timeOf(dateTime_), QLocale::LongFormat);
  }
  return QString();
}

TDateTime TIBXSQLField::AsDate() const {
  return AsDateTime();
}

TDateTime TIBXSQLField::AsDateTime() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Date:
    case Kind::Time:
    case Kind::Timestamp:
      return dateTime_;
    case Kind::Integer:
    case Kind::Float:
      return AsDouble();
    default:
      throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(AsString()));
  }
}

// ---- statement --------------------------------------------------------------------------

TIBSQL::TIBSQL(QObject* owner) : QObject(owner), handle_(std::make_unique<StatementHandle>()) {}

TIBSQL::~TIBSQL() = default;

void TIBSQL::SetDatabase(TIBDatabase* database) {
  if (database_ == database) return;
  handle_->free();
  if (database_) disconnect(database_, nullptr, this, nullptr);
  database_ = database;
  // The attachment goes away with a disconnect: the prepared statement must go first.
  if (database_)
    connect(database_, &TIBDatabase::releasingStatements, this, [this] { handle_->free(); });
}

bool TIBSQL::Open() const {
  return static_cast<bool>(handle_->cursor);
}

// Translates ":NAME" markers into positional ones, once for each text.
void TIBSQL::parseParams() {
  const QString text = sql_.join('\n');
  if (text == parsedText_ && !serverText_.isNull()) return;
  handle_->free();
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
  Close();
  Firebird::IAttachment* attachment = database_->attachment();
  Firebird::ITransaction* transaction = transaction_->handle();
  prepare(attachment, transaction);
  StatementHandle& h = *handle_;

  fb::Ref<Firebird::IMessageMetadata> meta;
  std::vector<unsigned char> buffer = inputMessage(attachment, transaction, meta);
  const bool select =
      h.type == isc_info_sql_stmt_select || h.type == isc_info_sql_stmt_select_for_upd;
  if (select) {
    h.cursor = fb::ResultSet(fb::call([&](Firebird::ThrowStatusWrapper* status) {
      return h.statement->openCursor(status, transaction, meta.get(), buffer.data(), h.output.get(),
                                     0);
    }));
    connect(transaction_, &TIBTransaction::ending, this, &TIBSQL::Close, Qt::UniqueConnection);
    setCursorState(false, 0);
    if (!fetchRow()) setCursorState(true, 0);
    return;
  }
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    h.statement->execute(status, transaction, meta.get(), buffer.data(), h.output.get(),
                         h.row.data());
  });
  // EXECUTE PROCEDURE and INSERT ... RETURNING give one row without a cursor.
  if (!fields_.empty()) {
    decodeRow();
    setCursorState(false, 1);
  } else {
    setCursorState(true, 0);
  }
}

// Prepares the statement on that attachment, once; a changed text or attachment prepares anew.
void TIBSQL::prepare(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction) {
  StatementHandle& h = *handle_;
  if (h.statement && h.attachment != attachment) h.free();
  if (h.statement) return;
  const QByteArray text = toAnsi(serverText_);
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    h.statement = fb::Statement(
        attachment->prepare(status, transaction, static_cast<unsigned>(text.size()),
                            text.constData(), static_cast<unsigned>(database_->SQLDialect()),
                            Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    h.attachment = attachment;
    h.type = h.statement->getType(status);
    h.input.reset(h.statement->getInputMetadata(status));
    h.output.reset(h.statement->getOutputMetadata(status));
    h.row.assign(h.output->getMessageLength(status), 0);
  });
  fields_.clear();
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    for (unsigned i = 0; i < h.output->getCount(status); ++i)
      fields_.emplace_back(QString::fromUtf8(h.output->getAlias(status, i)),
                           h.output->getScale(status, i));
  });
}

QString TIBSQL::Plan() {
  if (!database_) throw EIBError(QStringLiteral("Database not assigned"));
  if (!transaction_) throw EIBError(QStringLiteral("Transaction not assigned"));
  parseParams();
  prepare(database_->attachment(), transaction_->handle());
  return fb::call([&](Firebird::ThrowStatusWrapper* status) {
    return QString::fromUtf8(handle_->statement->getPlan(status, false)).trimmed();
  });
}

// Each parameter travels in the type its value has; the server converts it to the column's.
std::vector<unsigned char> TIBSQL::inputMessage(Firebird::IAttachment* attachment,
                                                Firebird::ITransaction* transaction,
                                                fb::Ref<Firebird::IMessageMetadata>& meta) {
  StatementHandle& h = *handle_;
  std::vector<unsigned char> buffer;
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    const unsigned count = h.input->getCount(status);
    if (count != markers_.size())
      throw EIBError(QStringLiteral("Statement expects %1 parameters, %2 given")
                         .arg(count)
                         .arg(markers_.size()));
    fb::Ref<Firebird::IMetadataBuilder> builder(h.input->getBuilder(status));
    std::vector<QByteArray> texts(count);
    for (unsigned i = 0; i < count; ++i) {
      const TIBXSQLParam& param = params_[static_cast<size_t>(markers_[i])];
      const unsigned declared = h.input->getType(status, i) & ~1u;
      switch (param.kind()) {
        case TIBXSQLParam::Kind::Null:
          builder->setType(status, i, declared | 1);
          builder->setLength(status, i, h.input->getLength(status, i));
          break;
        case TIBXSQLParam::Kind::Integer:
          if (declared == SQL_BLOB) {
            texts[i] = QByteArray::number(param.integer());
            break;
          }
          builder->setType(status, i, SQL_INT64 | 1);
          builder->setLength(status, i, sizeof(ISC_INT64));
          builder->setScale(status, i, 0);
          break;
        case TIBXSQLParam::Kind::Text:
          texts[i] = toAnsi(param.text());
          if (declared == SQL_BLOB) break;
          if (texts[i].size() > 32765)
            throw EIBError(
                QStringLiteral("arithmetic exception, numeric overflow, or string truncation\n"
                               "-string right truncation"));
          builder->setType(status, i, SQL_VARYING | 1);
          builder->setCharSet(status, i, 0);
          builder->setLength(status, i,
                             static_cast<unsigned>(std::max<qsizetype>(texts[i].size(), 1)));
          break;
        case TIBXSQLParam::Kind::Date:
          if (database_->SQLDialect() >= 3) {
            builder->setType(status, i, SQL_TYPE_DATE | 1);
            builder->setLength(status, i, sizeof(ISC_DATE));
            break;
          }
          [[fallthrough]];
        case TIBXSQLParam::Kind::DateTime:
          builder->setType(status, i, SQL_TIMESTAMP | 1);
          builder->setLength(status, i, sizeof(ISC_TIMESTAMP));
          break;
      }
    }
    meta.reset(builder->getMetadata(status));
    buffer.assign(meta->getMessageLength(status), 0);
    for (unsigned i = 0; i < count; ++i) {
      const TIBXSQLParam& param = params_[static_cast<size_t>(markers_[i])];
      unsigned char* data = buffer.data() + meta->getOffset(status, i);
      const short null = param.IsNull() ? -1 : 0;
      std::memcpy(buffer.data() + meta->getNullOffset(status, i), &null, sizeof null);
      if (param.IsNull()) continue;
      const unsigned type = meta->getType(status, i) & ~1u;
      if (type == SQL_BLOB) {
        const ISC_QUAD id = writeBlob(attachment, transaction, texts[i]);
        std::memcpy(data, &id, sizeof id);
      } else if (type == SQL_INT64) {
        const ISC_INT64 value = param.integer();
        std::memcpy(data, &value, sizeof value);
      } else if (type == SQL_VARYING) {
        const auto length = static_cast<unsigned short>(texts[i].size());
        std::memcpy(data, &length, sizeof length);
        std::memcpy(data + sizeof length, texts[i].constData(), length);
      } else if (type == SQL_TYPE_DATE) {
        const ISC_DATE value = encodeDate(param.dateTime());
        std::memcpy(data, &value, sizeof value);
      } else if (type == SQL_TIMESTAMP) {
        const ISC_TIMESTAMP value{encodeDate(param.dateTime()), encodeTime(param.dateTime())};
        std::memcpy(data, &value, sizeof value);
      }
    }
  });
  return buffer;
}

bool TIBSQL::fetchRow() {
  StatementHandle& h = *handle_;
  if (!h.cursor) return false;
  const int result = fb::call([&](Firebird::ThrowStatusWrapper* status) {
    return h.cursor->fetchNext(status, h.row.data());
  });
  if (result != Firebird::IStatus::RESULT_OK) return false;
  decodeRow();
  setCursorState(false, recordCount_ + 1);
  return true;
}

// Copies the row buffer into the fields; BLOB columns are read whole.
void TIBSQL::decodeRow() {
  StatementHandle& h = *handle_;
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    for (unsigned i = 0; i < fields_.size(); ++i) {
      TIBXSQLField& field = fields_[i];
      const unsigned char* data = h.row.data() + h.output->getOffset(status, i);
      short null = 0;
      std::memcpy(&null, h.row.data() + h.output->getNullOffset(status, i), sizeof null);
      if (null) {
        field.setNull();
        continue;
      }
      const unsigned type = h.output->getType(status, i) & ~1u;
      const unsigned length = h.output->getLength(status, i);
      switch (type) {
        case SQL_SHORT: {
          short v;
          std::memcpy(&v, data, sizeof v);
          field.setInteger(v);
          break;
        }
        case SQL_LONG: {
          ISC_LONG v;
          std::memcpy(&v, data, sizeof v);
          field.setInteger(v);
          break;
        }
        case SQL_INT64: {
          ISC_INT64 v;
          std::memcpy(&v, data, sizeof v);
          field.setInteger(v);
          break;
        }
        case SQL_FLOAT: {
          float v;
          std::memcpy(&v, data, sizeof v);
          field.setFloat(v);
          break;
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
          double v;
          std::memcpy(&v, data, sizeof v);
          field.setFloat(v);
          break;
        }
        case SQL_BOOLEAN:
          field.setBoolean(*data != 0);
          break;
        case SQL_TEXT:
          field.setText(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)));
          break;
        case SQL_VARYING: {
          unsigned short size = 0;
          std::memcpy(&size, data, sizeof size);
          field.setText(QByteArray(reinterpret_cast<const char*>(data) + sizeof size, size));
          break;
        }
        case SQL_BLOB: {
          ISC_QUAD id;
          std::memcpy(&id, data, sizeof id);
          field.setText(readBlob(h.attachment, transaction_->handle(), id));
          break;
        }
        case SQL_TYPE_DATE: {
          ISC_DATE v;
          std::memcpy(&v, data, sizeof v);
          field.setDateTime(TIBXSQLField::Kind::Date, decodeDate(v));
          break;
        }
        case SQL_TYPE_TIME: {
          ISC_TIME v;
          std::memcpy(&v, data, sizeof v);
          field.setDateTime(TIBXSQLField::Kind::Time, decodeTime(v));
          break;
        }
        case SQL_TIMESTAMP: {
          ISC_TIMESTAMP v;
          std::memcpy(&v, data, sizeof v);
          field.setDateTime(TIBXSQLField::Kind::Timestamp,
                            combine(decodeDate(v.timestamp_date), decodeTime(v.timestamp_time)));
          break;
        }
        default:
          throw EIBError(QStringLiteral("Column %1 has a type this program cannot read (%2)")
                             .arg(field.Name())
                             .arg(type));
      }
    }
  });
}

void TIBSQL::Next() {
  if (eof_) return;
  if (!fetchRow()) eof_ = true;
}

void TIBSQL::Close() {
  handle_->closeCursor();
  eof_ = true;
  recordCount_ = 0;
}

TIBXSQLField& TIBSQL::FieldByName(const QString& name) {
  for (TIBXSQLField& field : fields_)
    if (sameName(field.Name(), name)) return field;
  throw EIBError(QStringLiteral("Field \"%1\" not found").arg(name));
}

TIBXSQLField& TIBSQL::Fields(int index) {
  if (index < 0 || index >= FieldCount())
    throw EIBError(QStringLiteral("Field index %1 out of range").arg(index));
  return fields_[static_cast<size_t>(index)];
}
