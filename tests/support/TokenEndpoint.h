#pragma once
// A private OAuth 2.0 token endpoint for tests (tests/support/token-endpoint.py, Python's
// standard library only) over HTTPS on a free loopback port, with a certificate of the private
// test authority. It signs access tokens with an HS256 key that a Dovecot with OAuth 2.0 checks
// them with, rotates refresh tokens, serves the device flow, takes the assertions of a service
// account whose key pair is TestCertificates' serviceAccount() (checking their RS256 signature
// and claims as Google does), and answers the errors a test asks for. Started by the
// constructor, stopped by the destructor.
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <optional>

#include "tests/support/PythonServer.h"
#include "tests/support/TestCertificates.h"

class TokenEndpoint {
 public:
  static constexpr const char* kClientId = "velarin-test-app";
  static constexpr const char* kClientSecret = "segreto~app.1";
  static constexpr const char* kServiceAccount = "velarin-import@progetto.iam.gserviceaccount.com";
  static constexpr const char* kServiceAccountClientId = "104711470000000000001";
  static constexpr const char* kServiceAccountKeyId = "8d3f0c5a1b2e4f6a7b8c9d0e1f2a3b4c5d6e7f80";

  // Tokens for user, signed with a key of its own; the certificate defaults to the private
  // authority's one for 127.0.0.1. Raises std::runtime_error when it cannot start.
  explicit TokenEndpoint(const QString& user, const TestCertificates::Pair* certificate = nullptr);
  TokenEndpoint(const TokenEndpoint&) = delete;
  TokenEndpoint& operator=(const TokenEndpoint&) = delete;

  quint16 port() const { return server_->port(); }
  // Microsoft-like addresses: https://127.0.0.1:<port>/velarin-test/oauth2/v2.0/token,
  // .../devicecode.
  QString tokenUrl() const;
  QString deviceUrl() const;
  // A Google-like address: https://127.0.0.1:<port>/token.
  QString googleTokenUrl() const;
  // A service account's JSON key file as Google's Cloud console gives it, with token_uri
  // googleTokenUrl() and the private key of privateKeyFile (PEM; default: the key pair the
  // endpoint knows).
  QByteArray serviceAccountKey(const QString& privateKeyFile = {}) const;
  // The signing key, base64 (what Dovecot is given).
  const QByteArray& key() const { return key_; }

  // Changes one setting of the endpoint (see token-endpoint.py); null removes it.
  void set(const QString& name, const QJsonValue& value);
  // Every request so far, oldest first.
  QList<QJsonObject> requests() const;
  // The refresh token issued last (empty when none was).
  QString lastIssuedRefreshToken() const;
  // Every token issued so far, access and refresh, every refresh token it knows and every
  // assertion it was sent.
  QStringList tokens() const;

 private:
  void write() const;

  QTemporaryDir dir_;
  QJsonObject config_;
  QByteArray key_;
  std::optional<PythonServer> server_;  // after dir_: stopped before its folder goes
};
