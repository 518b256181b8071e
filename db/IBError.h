#pragma once
// A failure of the database server or of its client library, carrying the server's message.
#include <QString>

#include "platform/Errors.h"

class EIBError : public Exception {
 public:
  EIBError(QString message, int sqlCode = 0, long gdsCode = 0)
      : Exception(std::move(message)), sqlCode_(sqlCode), gdsCode_(gdsCode) {}
  int sqlCode() const noexcept { return sqlCode_; }
  long gdsCode() const noexcept { return gdsCode_; }

 private:
  int sqlCode_;
  long gdsCode_;
};
