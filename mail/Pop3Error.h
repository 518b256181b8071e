#pragma once
// Failures of the mailbox connection.
#include "platform/Errors.h"

// A failure of the POP3 session: the message says what went wrong, with the server's own reply
// when it refused something, and never contains the password.
class EPop3Error : public Exception {
 public:
  using Exception::Exception;
};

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

// The session could not make the connection secure; what a user can change is in the settings,
// and which change fits depends on the cause.
class EPop3TlsError : public EPop3Error {
 public:
  enum class Cause {
    Certificate,   // the server's certificate failed verification
    Handshake,     // the TLS handshake failed otherwise
    NoEncryption,  // the server does not offer, refuses or skipped STARTTLS/STLS
  };
  EPop3TlsError(QString message, Cause cause) : EPop3Error(std::move(message)), cause_(cause) {}
  Cause cause() const { return cause_; }
  // The cause of a failed handshake.
  static Cause causeOf(const ETlsError& error) {
    return error.kind() == ETlsError::Kind::Certificate ? Cause::Certificate : Cause::Handshake;
  }

 private:
  Cause cause_;
};

// The mail server would not take an OAuth 2.0 access token: the connection is not encrypted (a
// token travels only under TLS), the server offers no mechanism for one, or it refused the
// token. The message says which, with the server's reason; it never holds the token.
class EPop3TokenError : public EPop3Error {
 public:
  enum class Kind { NotEncrypted, NoMechanism, Refused };
  EPop3TokenError(Kind kind, QString message) : EPop3Error(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};
