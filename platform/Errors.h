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

  // What the message alone does not say: which file or database, and the system's or the
  // engine's own reason. Shown as a line of its own after the message, never instead of it, so
  // the message keeps its fixed text. Whoever knows the context sets it on the way up.
  const QString& detail() const noexcept { return detail_; }
  void setDetail(QString detail) { detail_ = std::move(detail); }

  // The failure this one only follows from, on one line, when it is not its own: a database
  // that did not open, before the transaction that could not start without it. The message
  // keeps its fixed text for a window; a run without one writes the cause first and the
  // message after it, and the run log takes the cause for the outcome, so the first line read
  // names what failed first. Empty when the failure is its own.
  const QString& cause() const noexcept { return cause_; }
  void setCause(QString cause) { cause_ = std::move(cause); }

 private:
  QString message_;
  std::string utf8_;
  QString detail_;
  QString cause_;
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

// The system's text for an errno value, in the locale's language.
QString errnoText(int error);
