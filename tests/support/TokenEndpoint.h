#pragma once
// A private OAuth 2.0 token endpoint for tests (tests/support/token-endpoint.py, Python's
// standard library only) over HTTPS on a free loopback port, with a certificate of the private
// test authority. It signs access tokens with an HS256 key that a Dovecot with OAuth 2.0 checks
// them with, rotates refresh tokens, serves the device flow and answers the errors a test asks
// for. Started by the constructor, stopped by the destructor.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "tests/support/TestCertificates.h"

class TokenEndpoint {
 public:
  static constexpr const char* kClientId = "velarin-test-app";
  static constexpr const char* kClientSecret = "segreto~app.1";

  // Tokens for user, signed with a key of its own; the certificate defaults to the private
  // authority's one for 127.0.0.1. Raises std::runtime_error when it cannot start.
  explicit TokenEndpoint(const QString& user, const TestCertificates::Pair* certificate = nullptr);
  ~TokenEndpoint();
  TokenEndpoint(const TokenEndpoint&) = delete;
  TokenEndpoint& operator=(const TokenEndpoint&) = delete;

  quint16 port() const { return port_; }
  // Microsoft-like addresses: https://127.0.0.1:<port>/velarin-test/oauth2/v2.0/token,
  // .../devicecode.
  QString tokenUrl() const;
  QString deviceUrl() const;
  // The signing key, base64 (what Dovecot is given).
  const QByteArray& key() const { return key_; }

  // Changes one setting of the endpoint (see token-endpoint.py); null removes it.
  void set(const QString& name, const QJsonValue& value);
  // Every request so far, oldest first.
  QList<QJsonObject> requests() const;
  // The refresh token issued last (empty when none was).
  QString lastIssuedRefreshToken() const;
  // Every token issued so far, access and refresh, and every refresh token it knows.
  QStringList tokens() const;

 private:
  void write() const;

  QTemporaryDir dir_;
  QProcess process_;
  QJsonObject config_;
  QByteArray key_;
  quint16 port_ = 0;
};
