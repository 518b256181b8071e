#pragma once
// The values a statement works with: its parameters, set before an execution, and the columns
// of its current row.
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

#include "platform/DayCount.h"

// One statement parameter; every marker of the same name takes the value.
class TIBXSQLParam {
 public:
  enum class Kind { Null, Integer, Text, Date, DateTime };

  explicit TIBXSQLParam(QString name) : name_(std::move(name)) {}
  const QString& Name() const { return name_; }

  void SetAsInteger(qint64 value);
  void SetAsString(const QString& value);
  // On a dialect-3 connection the calendar date alone reaches the server.
  void SetAsDate(TDateTime value);
  void SetAsDateTime(TDateTime value);
  // NULL.
  void Clear();

  bool IsNull() const { return kind_ == Kind::Null; }
  Kind kind() const { return kind_; }
  qint64 integer() const { return integer_; }
  const QString& text() const { return text_; }
  TDateTime dateTime() const { return dateTime_; }

 private:
  QString name_;
  Kind kind_ = Kind::Null;
  qint64 integer_ = 0;
  QString text_;
  TDateTime dateTime_ = 0;
};

// One column of the current row. Text is kept as the bytes the server sent and decoded from
// the ANSI code page when it is read.
class TIBXSQLField {
 public:
  enum class Kind { Null, Integer, Float, Text, Date, Time, Timestamp, Boolean };

  TIBXSQLField() = default;
  TIBXSQLField(QString name, int scale) : name_(std::move(name)), scale_(scale) {}

  const QString& Name() const { return name_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // NULL reads as 0 / empty / 0; text that is not a number raises EConvertError.
  int AsInteger() const { return static_cast<int>(AsInt64()); }
  qint64 AsInt64() const;
  double AsDouble() const;
  QString AsString() const;
  TDateTime AsDate() const;
  TDateTime AsDateTime() const;
  // The raw bytes of a text or BLOB column.
  const QByteArray& AsBytes() const { return bytes_; }

  void setNull() { kind_ = Kind::Null; }
  void setInteger(qint64 value) { kind_ = Kind::Integer, integer_ = value; }
  void setFloat(double value) { kind_ = Kind::Float, float_ = value; }
  void setText(QByteArray bytes) { kind_ = Kind::Text, bytes_ = std::move(bytes); }
  void setDateTime(Kind kind, TDateTime value) { kind_ = kind, dateTime_ = value; }
  void setBoolean(bool value) { kind_ = Kind::Boolean, integer_ = value ? 1 : 0; }

 private:
  QString name_;
  int scale_ = 0;
  Kind kind_ = Kind::Null;
  qint64 integer_ = 0;
  double float_ = 0;
  TDateTime dateTime_ = 0;
  QByteArray bytes_;
};

// The column of that name (case-insensitive) or at that position in a row; raise EIBError when
// there is none.
TIBXSQLField& fieldByName(std::vector<TIBXSQLField>& row, const QString& name);
TIBXSQLField& fieldAt(std::vector<TIBXSQLField>& row, int index);
