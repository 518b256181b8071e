#pragma once
// Failures of a mailbox session, whatever its protocol.
#include "mail/net/TransportError.h"
#include "platform/Errors.h"

// A failure of the mailbox session (POP3 or IMAP): the message says what went wrong, naming the
// server, with its own reply when it refused something, and never contains a secret.
class EMailboxError : public Exception {
 public:
  using Exception::Exception;
};

// The server refused the user name or the password of a log-in with a password (not a token):
// what a user changes then is the password kept in the settings, not the connection.
class EMailboxLoginError : public EMailboxError {
 public:
  using EMailboxError::EMailboxError;
};

// The session could not make the connection secure; what a user can change is in the settings,
// and which change fits depends on the cause.
class EMailboxTlsError : public EMailboxError {
 public:
  enum class Cause {
    Certificate,   // the server's certificate failed verification
    Handshake,     // the TLS handshake failed otherwise
    NoEncryption,  // the server does not offer, refuses or skipped STARTTLS/STLS
  };
  EMailboxTlsError(QString message, Cause cause)
      : EMailboxError(std::move(message)), cause_(cause) {}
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
class EMailboxTokenError : public EMailboxError {
 public:
  enum class Kind { NotEncrypted, NoMechanism, Refused };
  EMailboxTokenError(Kind kind, QString message) : EMailboxError(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};
