#pragma once
// Every failure of the system is an exception derived from Exception, carrying the message
// text that the user eventually reads (the system's own texts, or the server's).
#include <QString>
#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(QString message);
  const QString& message() const noexcept { return message_; }
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  QString message_;
  std::string utf8_;
};

// Raised when reading or writing a file of the file system fails.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// A text that does not convert to a number.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};
