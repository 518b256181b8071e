#pragma once
// A service account with domain-wide delegation (Google Workspace): the JSON key file the Cloud
// console gives, and the assertion (RFC 7523, JWT bearer) by which the service account asks the
// token endpoint for an access token on a mailbox user's behalf, with no person signing in.
// The assertion is a JSON Web Token signed with the account's RSA key (RS256: SHA-256 and
// PKCS #1 v1.5, OpenSSL's EVP_DigestSign), its issuer the account's address, its subject the
// mailbox user, its audience the token endpoint, and an hour at most between its issue and its
// end. The private key never leaves this object: no message, line or file holds it.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <chrono>

#include "platform/Errors.h"

// A key file that cannot be used: not JSON, not a service account's, no usable RSA key. The
// message names the file and what is wrong, never the key.
class EServiceAccountKey : public Exception {
 public:
  using Exception::Exception;
};

struct TServiceAccountKey {
  // Google's token endpoint, for a key file that names none.
  static constexpr const char* kGoogleTokenUri = "https://oauth2.googleapis.com/token";
  // The longest an assertion may live (Google refuses a longer one).
  static constexpr std::chrono::seconds kLongestAssertion{3600};

  QString clientEmail;    // the account's address: the assertion's issuer
  QString clientId;       // the numeric client ID the Admin console's delegation names
  QString privateKeyId;   // "kid" in the assertion's header; may be empty
  QString tokenUri;       // where the assertion goes
  QByteArray privateKey;  // PEM, unencrypted

  // Reads a key file's JSON; source names it in messages. Raises EServiceAccountKey.
  static TServiceAccountKey parse(QByteArrayView json, const QString& source);
  // Reads the file at path, which must be a regular file of the running account that no other
  // account may read or write (platform/OwnFile). Raises EUnusableFile when it is not, EInOutError
  // when it cannot be read or is missing, EServiceAccountKey when it holds no usable key.
  static TServiceAccountKey read(const QString& path);

  // The signed assertion for subject (the mailbox user) and scope, issued at issuedAt for
  // lifetime (at most kLongestAssertion). Raises EServiceAccountKey when the key cannot sign.
  QString assertion(const QString& subject, const QString& scope, const QString& audience,
                    const QDateTime& issuedAt,
                    std::chrono::seconds lifetime = kLongestAssertion) const;
};
