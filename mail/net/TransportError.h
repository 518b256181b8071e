#pragma once
// Failures of the connection under a mailbox session: the transport's and TLS's own.
#include "platform/Errors.h"

// A failure of the connection itself; the message says why in plain words ("the server closed
// the connection", "no answer within 60 s"). The session adds which server and which command.
class ETransportError : public Exception {
 public:
  // The command's deadline passed while bytes were still trickling in.
  enum class Kind { Failed, DeadlinePassed };
  ETransportError(QString message, Kind kind = Kind::Failed)
      : Exception(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// A secure connection that could not be made: an untrusted, expired or misnamed certificate, a
// refused or broken handshake. The message says why in plain words.
class ETlsError : public Exception {
 public:
  // Certificate: the server's certificate failed verification (untrusted, expired, another
  // name); Other: anything else (the handshake refused or broken, TLS not set up).
  enum class Kind { Certificate, Other };
  explicit ETlsError(QString message, Kind kind = Kind::Other)
      : Exception(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};
