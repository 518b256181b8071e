/*
 * Converts between the values of a statement and the types its callers use. A setter stores a
 * value together with its kind, and the field getters choose their conversion by that kind. The
 * getters lean on each other: AsString decodes the text that the numeric getters parse, and
 * AsDouble applies the scale for decimal text and for numbers read as dates. The row functions
 * return references into the caller's vector.
 */
#include "db/SqlValues.h"

#include <QLocale>
#include <cmath>

#include "db/IBError.h"
#include "platform/CodePage.h"

// ---- parameters -------------------------------------------------------------------------

void TIBXSQLParam::SetAsInteger(qint64 value) {
  kind_ = Kind::Integer, integer_ = value;
}
void TIBXSQLParam::SetAsString(const QString& value) {
  kind_ = Kind::Text, text_ = value;
}
void TIBXSQLParam::SetAsDate(TDateTime value) {
  // Shares dateTime_ with SetAsDateTime; the kind alone tells a date from a date with a time.
  kind_ = Kind::Date, dateTime_ = value;
}
void TIBXSQLParam::SetAsDateTime(TDateTime value) {
  kind_ = Kind::DateTime, dateTime_ = value;
}
void TIBXSQLParam::Clear() {
  // The old value stays in its member, so the kind has to be checked before integer(), text() or
  // dateTime() is used.
  kind_ = Kind::Null;
}

// ---- fields -----------------------------------------------------------------------------

qint64 TIBXSQLField::AsInt64() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Integer:
    case Kind::Boolean:
      // The column's value is integer_ times ten to the power scale_: 12345 with scale -2 is
      // 123.45 and gives 123, while 12350 is 123.5 and gives 124, halves going away from zero.
      if (scale_ < 0) return static_cast<qint64>(std::llround(integer_ / std::pow(10.0, -scale_)));
      return integer_;
    case Kind::Float:
      return static_cast<qint64>(std::llround(float_));
    case Kind::Text: {
      bool ok = false;
      const QString text = AsString().trimmed();
      // Accepts whole numbers only: the text "12.5" raises an error and is not rounded.
      const qint64 value = text.toLongLong(&ok);
      if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
      return value;
    }
    default:
      // The fraction of the day count is cut off, not rounded: 45000.75 gives 45000.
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
      // Keeps the column's fixed number of decimals: 1250 with scale -2 gives "12.50".
      if (scale_ < 0) return QString::number(AsDouble(), 'f', -scale_);
      return QString::number(integer_);
    case Kind::Boolean:
      return integer_ ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Float:
      return QString::number(float_);
    case Kind::Date:
      // Dates and times follow the system locale, so their text can differ between machines; do
      // not parse it back.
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
      // A number is taken as a day count, after its scale has been applied.
      return AsDouble();
    default:
      throw EConvertError(QStringLiteral("'%1' is not a valid date and time").arg(AsString()));
  }
}

// ---- rows -------------------------------------------------------------------------------

TIBXSQLField& fieldByName(std::vector<TIBXSQLField>& row, const QString& name) {
  // When two columns share a name, the first one is returned.
  for (TIBXSQLField& field : row)
    if (field.Name().compare(name, Qt::CaseInsensitive) == 0) return field;
  throw EIBError(QStringLiteral("Field \"%1\" not found").arg(name));
}

TIBXSQLField& fieldAt(std::vector<TIBXSQLField>& row, int index) {
  // Positions count from 0: in a row of three columns 2 is the last and 3 raises the error.
  if (index < 0 || static_cast<size_t>(index) >= row.size())
    throw EIBError(QStringLiteral("Field index %1 out of range").arg(index));
  return row[static_cast<size_t>(index)];
}
