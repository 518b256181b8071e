#pragma once
// Form posts to an OAuth 2.0 endpoint over libcurl. Only https: no other scheme, no redirect
// followed (a post that carries a client secret goes to the address configured and nowhere
// else). The server's certificate is verified (chain and host name, TLS 1.2 or newer) with the
// same trust as the mailbox: the system's store and, when given, a PEM file of further trusted
// certificates. The connection and the whole request are bounded by timeouts, and the answer by
// a size past which it is refused unread.
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <utility>

#include "platform/Errors.h"

struct THttpsOptions {
  QString trustedCertificatesFile;  // PEM, besides the system's store; empty: none
  std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);
  std::chrono::milliseconds timeout = std::chrono::seconds(60);  // the whole request
  qint64 maxAnswerBytes = 256 * 1024;
};

// The answer, whatever its HTTP status.
struct THttpsAnswer {
  long status = 0;
  QByteArray body;
  QString location{};  // where a redirect (3xx) pointed, never followed; empty: none
};

// A request that got no answer. The message names the endpoint (scheme, host, port and path:
// never a query or user information) and says why in plain words.
class EHttpsError : public Exception {
 public:
  enum class Kind {
    NotHttps,     // the address is not an https URL
    Unreachable,  // no connection, no answer in time, connection broken
    Insecure,     // the certificate was refused or TLS could not be agreed
    TooLong,      // the answer went past the size bound
  };
  EHttpsError(Kind kind, QString message) : Exception(std::move(message)), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

using THttpsForm = QList<std::pair<QString, QString>>;

// application/x-www-form-urlencoded: every byte but the unreserved ones percent-encoded.
QByteArray encodeForm(const THttpsForm& fields);

// The address as messages show it: scheme, host, port and path only.
QString endpointForMessages(const QString& url);

// POSTs the form to url and returns the answer; raises EHttpsError when there is none.
THttpsAnswer postForm(const QString& url, const THttpsForm& fields, const THttpsOptions& options);
