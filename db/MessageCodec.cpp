/*
 * Converts between the program's values and the byte messages Firebird exchanges for a statement.
 * On the way in, encodeParameters goes over the markers twice: describeParameter chooses each type
 * and length, the builder then fixes the layout, and encodeParameter writes the values at that
 * layout's offsets. On the way out, decodeRow tests each column's null flag and passes the columns
 * that have a value to decodeColumn. A type that describeParameter can choose needs its case in
 * encodeParameter, or the value's bytes stay zero.
 */
#include "db/MessageCodec.h"

#include <QDate>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/DayCount.h"

namespace {

constexpr double kTimeUnitsPerDay = 86400.0 * 10000.0;  // ISC_TIME counts 1/10000 s
// The longest text a VARCHAR parameter carries.
constexpr qsizetype kMaxVarying = 32765;

ISC_DATE encodeDate(TDateTime value) {
  const QDate date = dateOf(value);
  return fb::util()->encodeDate(static_cast<unsigned>(date.year()),
                                static_cast<unsigned>(date.month()),
                                static_cast<unsigned>(date.day()));
}

ISC_TIME encodeTime(TDateTime value) {
  // The sign belongs to the day, not the time: -2.75 gives the fraction 0.75, which is 648000000
  // units or 18:00.
  double fraction = std::fabs(value - std::trunc(value));
  auto units = static_cast<ISC_TIME>(std::llround(fraction * kTimeUnitsPerDay));
  // Rounding can reach a full day, which is no valid time: 0.99999999999 rounds to 864000000 and
  // is held at 863999999, that is 23:59:59.9999.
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
  // Before day zero the fraction counts away from zero, the reverse of what encodeTime takes
  // apart: day -2 and fraction 0.75 make -2.75, not -1.25.
  return day >= 0 ? day + fraction : day - fraction;
}

// Copies bytes instead of casting the pointer, since a value in a message buffer need not be
// aligned for T.
template <typename T>
T load(const unsigned char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Writes as many bytes as T has, so the argument's type must be exactly the one the message
// declares at that place.
template <typename T>
void store(unsigned char* data, const T& value) {
  std::memcpy(data, &value, sizeof value);
}

// The content of a BLOB parameter. Up to what a VARCHAR carries it travels inside the message,
// in the blob's own character set (so its bytes are stored as they are, as a blob written by the
// client would be), and the server makes the blob: the statement is one exchange with the server
// instead of four (create, write, close, execute). A longer content goes as a blob of its own.
QByteArray blobContent(Firebird::ThrowStatusWrapper* status, Firebird::IMessageMetadata* declared,
                       Firebird::IMetadataBuilder* builder, unsigned i, QByteArray content) {
  // Leaves the declared BLOB type in the builder, which later leads encodeParameter to its
  // SQL_BLOB case and to writeBlob.
  if (content.size() > kMaxVarying) return content;
  builder->setType(status, i, SQL_VARYING | 1);
  builder->setCharSet(status, i, declared->getCharSet(status, i));
  // Empty content still declares a length of 1; the real length, 0, goes into the value's own
  // prefix.
  builder->setLength(status, i, static_cast<unsigned>(std::max<qsizetype>(content.size(), 1)));
  return content;
}

// Sets the type parameter i travels in and returns the bytes of its text, if it goes as text.
QByteArray describeParameter(Firebird::ThrowStatusWrapper* status,
                             Firebird::IMessageMetadata* declared,
                             Firebird::IMetadataBuilder* builder, unsigned i,
                             const TIBXSQLParam& param, int dialect) {
  // The lowest bit of a Firebird type code says that the value may be null. It is masked off for
  // comparing and set again with "| 1" in each type chosen below.
  const unsigned declaredType = declared->getType(status, i) & ~1u;
  switch (param.kind()) {
    case TIBXSQLParam::Kind::Null:
      // A null keeps the column's own type and length, as it has no value to choose them by.
      builder->setType(status, i, declaredType | 1);
      builder->setLength(status, i, declared->getLength(status, i));
      return {};
    case TIBXSQLParam::Kind::Integer:
      // A BLOB takes the number as its decimal digits: 42 becomes the two bytes "42".
      if (declaredType == SQL_BLOB)
        return blobContent(status, declared, builder, i, QByteArray::number(param.integer()));
      builder->setType(status, i, SQL_INT64 | 1);
      builder->setLength(status, i, sizeof(ISC_INT64));
      builder->setScale(status, i, 0);
      return {};
    case TIBXSQLParam::Kind::Text: {
      QByteArray text = toAnsi(param.text());
      if (declaredType == SQL_BLOB) return blobContent(status, declared, builder, i, text);
      // Measured after the conversion to the ANSI code page, so the limit counts bytes: 32765
      // pass, 32766 raise the error.
      if (text.size() > kMaxVarying)
        throw EIBError(
            QStringLiteral("arithmetic exception, numeric overflow, or string truncation\n"
                           "-string right truncation"));
      builder->setType(status, i, SQL_VARYING | 1);
      builder->setCharSet(status, i, 0);
      builder->setLength(status, i, static_cast<unsigned>(std::max<qsizetype>(text.size(), 1)));
      return text;
    }
    case TIBXSQLParam::Kind::Date:
      // Below dialect 3 a date falls through to the timestamp case and takes its time of day
      // along.
      if (dialect >= 3) {
        builder->setType(status, i, SQL_TYPE_DATE | 1);
        builder->setLength(status, i, sizeof(ISC_DATE));
        return {};
      }
      [[fallthrough]];
    case TIBXSQLParam::Kind::DateTime:
      builder->setType(status, i, SQL_TIMESTAMP | 1);
      builder->setLength(status, i, sizeof(ISC_TIMESTAMP));
      return {};
  }
  return {};
}

// Writes the value of parameter i, in the type the message gives it, into the buffer.
void encodeParameter(Firebird::ThrowStatusWrapper* status, InputMessage& message, unsigned i,
                     const TIBXSQLParam& param, const QByteArray& text,
                     const BlobWriter& writeBlob) {
  Firebird::IMessageMetadata* meta = message.metadata.get();
  unsigned char* data = message.buffer.data() + meta->getOffset(status, i);
  // The null flag is a separate short in the message, -1 for null and 0 for a value. A null stops
  // after the flag, and its value bytes stay zero.
  const short null = param.IsNull() ? -1 : 0;
  store(message.buffer.data() + meta->getNullOffset(status, i), null);
  if (param.IsNull()) return;
  switch (meta->getType(status, i) & ~1u) {
    case SQL_BLOB:
      // Only content longer than kMaxVarying comes here; the blob is created now, and the message
      // carries just its id.
      store(data, writeBlob(text));
      break;
    case SQL_INT64:
      // The type is spelled out so that 8 bytes are written, whatever integer type integer()
      // returns.
      store<ISC_INT64>(data, param.integer());
      break;
    case SQL_VARYING: {
      // The cast loses nothing, since describeParameter lets no text above 32765 bytes travel as
      // VARYING.
      const auto length = static_cast<unsigned short>(text.size());
      store(data, length);
      std::memcpy(data + sizeof length, text.constData(), length);
      break;
    }
    case SQL_TYPE_DATE:
      store(data, encodeDate(param.dateTime()));
      break;
    case SQL_TIMESTAMP:
      store(data, ISC_TIMESTAMP{encodeDate(param.dateTime()), encodeTime(param.dateTime())});
      break;
  }
}

// Expects the type without its null bit and a column that is not null; decodeRow sees to both.
void decodeColumn(unsigned type, unsigned length, const unsigned char* data, TIBXSQLField& field,
                  const BlobReader& readBlob) {
  switch (type) {
    case SQL_SHORT:
      // Integers are passed on as stored and no scale is applied here: 12.34 in a NUMERIC(9,2)
      // column arrives as 1234.
      field.setInteger(load<short>(data));
      break;
    case SQL_LONG:
      field.setInteger(load<ISC_LONG>(data));
      break;
    case SQL_INT64:
      field.setInteger(load<ISC_INT64>(data));
      break;
    case SQL_FLOAT:
      field.setFloat(load<float>(data));
      break;
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      field.setFloat(load<double>(data));
      break;
    case SQL_BOOLEAN:
      field.setBoolean(*data != 0);
      break;
    case SQL_TEXT:
      // A CHAR column has no length prefix, so the full declared length is taken, including the
      // blanks that pad it.
      field.setText(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)));
      break;
    case SQL_VARYING: {
      // The first two bytes hold the actual length and the text follows them; the declared length
      // is only the maximum and is not used.
      const auto size = load<unsigned short>(data);
      field.setText(QByteArray(reinterpret_cast<const char*>(data) + sizeof size, size));
      break;
    }
    case SQL_BLOB:
      field.setText(readBlob(load<ISC_QUAD>(data)));
      break;
    case SQL_TYPE_DATE:
      field.setDateTime(TIBXSQLField::Kind::Date, decodeDate(load<ISC_DATE>(data)));
      break;
    case SQL_TYPE_TIME:
      field.setDateTime(TIBXSQLField::Kind::Time, decodeTime(load<ISC_TIME>(data)));
      break;
    case SQL_TIMESTAMP: {
      const auto v = load<ISC_TIMESTAMP>(data);
      field.setDateTime(TIBXSQLField::Kind::Timestamp,
                        combine(decodeDate(v.timestamp_date), decodeTime(v.timestamp_time)));
      break;
    }
    default:
      // Raising an error here keeps a column of an unhandled type from passing for an empty or old
      // value.
      throw EIBError(QStringLiteral("Column %1 has a type this program cannot read (%2)")
                         .arg(field.Name())
                         .arg(type));
  }
}

}  // namespace

InputMessage encodeParameters(Firebird::IMessageMetadata* declared,
                              const std::vector<TIBXSQLParam>& params,
                              const std::vector<int>& markers, int dialect,
                              const BlobWriter& writeBlob) {
  InputMessage message;
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    const unsigned count = declared->getCount(status);
    // Counts markers, not names: a name used twice gives markers such as {0, 1, 0}, three places
    // filled from two parameters. The check also keeps markers[i] within range below.
    if (count != markers.size())
      throw EIBError(QStringLiteral("Statement expects %1 parameters, %2 given")
                         .arg(count)
                         .arg(markers.size()));
    fb::Ref<Firebird::IMetadataBuilder> builder(declared->getBuilder(status));
    // Kept from the first pass to the second, so that the bytes written are the very ones whose
    // length was declared.
    std::vector<QByteArray> texts(count);
    for (unsigned i = 0; i < count; ++i)
      texts[i] = describeParameter(status, declared, builder.get(), i,
                                   params[static_cast<size_t>(markers[i])], dialect);
    // Offsets and the total length exist only once all parameters are described, which is why
    // values cannot be written in the first loop.
    message.metadata.reset(builder->getMetadata(status));
    message.buffer.assign(message.metadata->getMessageLength(status), 0);
    for (unsigned i = 0; i < count; ++i)
      encodeParameter(status, message, i, params[static_cast<size_t>(markers[i])], texts[i],
                      writeBlob);
  });
  return message;
}

void decodeRow(Firebird::IMessageMetadata* layout, const std::vector<unsigned char>& row,
               std::vector<TIBXSQLField>& fields, const BlobReader& readBlob) {
  fb::call([&](Firebird::ThrowStatusWrapper* status) {
    for (unsigned i = 0; i < fields.size(); ++i) {
      // Any value other than 0 means null. The column's data is then not read, so no blob is
      // opened for it, and setNull() replaces what the previous row left in the field.
      if (load<short>(row.data() + layout->getNullOffset(status, i))) {
        fields[i].setNull();
        continue;
      }
      decodeColumn(layout->getType(status, i) & ~1u, layout->getLength(status, i),
                   row.data() + layout->getOffset(status, i), fields[i], readBlob);
    }
  });
}
