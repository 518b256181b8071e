#pragma once
// An SQL statement with named parameters (":NAME", the same name may appear more than once),
// prepared once and executed again with new values. A SELECT opens its result and fetches the
// first row on ExecQuery; fields are read by name or position, NULL-aware.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "db/FbApi.h"
#include "db/IBDatabase.h"
#include "db/IBTransaction.h"
#include "platform/DayCount.h"

class StatementHandle;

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

class TIBSQL : public QObject {
  Q_OBJECT
 public:
  explicit TIBSQL(QObject* owner = nullptr);
  ~TIBSQL() override;

  TIBDatabase* Database() const { return database_; }
  void SetDatabase(TIBDatabase* database);
  TIBTransaction* Transaction() const { return transaction_; }
  void SetTransaction(TIBTransaction* transaction) { transaction_ = transaction; }

  // Off: the text goes to the server as it stands, without looking for parameters.
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool on) { paramCheck_ = on; }

  // The statement's lines; a changed text is prepared again at the next execution.
  QStringList& SQL() { return sql_; }

  // The parameter of that name (case-insensitive); raises EIBError when there is none.
  TIBXSQLParam& ParamByName(const QString& name);
  int ParamCount();

  // Executes the statement; a SELECT opens its result and fetches the first row.
  void ExecQuery();
  // Closes an open result; the statement stays prepared.
  void Close();
  // The server's access plan of the statement (prepared first when it is not), such as
  // "PLAN (CONTATT INDEX (CONTATT_DOPPIONI))".
  QString Plan();
  bool Open() const;

  bool Eof() const { return eof_; }
  void Next();
  // Rows fetched so far.
  int RecordCount() const { return recordCount_; }

  TIBXSQLField& FieldByName(const QString& name);
  TIBXSQLField& Fields(int index);
  int FieldCount() const { return static_cast<int>(fields_.size()); }

 protected:
  // Fetches the next row into the fields; false at the end of the result.
  bool fetchRow();
  std::vector<TIBXSQLField>& fields() { return fields_; }
  void setCursorState(bool eof, int recordCount) { eof_ = eof, recordCount_ = recordCount; }

 private:
  void parseParams();
  void prepare(Firebird::IAttachment* attachment, Firebird::ITransaction* transaction);
  void decodeRow();
  std::vector<unsigned char> inputMessage(Firebird::IAttachment* attachment,
                                          Firebird::ITransaction* transaction,
                                          fb::Ref<Firebird::IMessageMetadata>& meta);

  QPointer<TIBDatabase> database_;
  QPointer<TIBTransaction> transaction_;
  bool paramCheck_ = true;
  QStringList sql_;
  QString parsedText_;
  QString serverText_;
  std::vector<TIBXSQLParam> params_;
  std::vector<int> markers_;  // parameter index of each positional marker
  std::vector<TIBXSQLField> fields_;
  std::unique_ptr<StatementHandle> handle_;
  bool eof_ = true;
  int recordCount_ = 0;
};
