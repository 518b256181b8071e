// Secure IMAP connections against a private Dovecot with TLS: STARTTLS on its IMAP port,
// implicit TLS on its IMAPS port, certificates made for the test by a private authority.
#include <gtest/gtest.h>

#include <memory>

#include "mail/imap/ImapSession.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestCertificates.h"

namespace {

using Mode = TImapSession::TlsMode;
using Step = TImapSession::TlsStep;

// The server account and the session settings both take these values, so a log-in can fail only
// for the reason a test sets up.
const QString kUser = QStringLiteral("mario");
const QString kPassword = QStringLiteral("segreta-tls");

// PlanTls decides from the mode and the port alone, so no server runs here. Auto picks implicit
// TLS for 993 only; 995 and 143 both get STARTTLS if offered. An explicit mode overrides the port:
// Implicit stays implicit on 143, and None stays plain even on 993.
TEST(ImapTlsPlan, FollowsTheModeAndThePort) {
  EXPECT_EQ(TImapSession::PlanTls(Mode::Auto, 993), Step::Implicit);
  EXPECT_EQ(TImapSession::PlanTls(Mode::Auto, 995), Step::StartTlsIfOffered);
  EXPECT_EQ(TImapSession::PlanTls(Mode::Auto, 143), Step::StartTlsIfOffered);
  EXPECT_EQ(TImapSession::PlanTls(Mode::Implicit, 143), Step::Implicit);
  EXPECT_EQ(TImapSession::PlanTls(Mode::StartTls, 993), Step::StartTlsRequired);
  EXPECT_EQ(TImapSession::PlanTls(Mode::None, 993), Step::Plain);
}

// An empty pair starts the server without TLS. The inbox holds exactly one message, which the mode
// tests count on when they list it and later expect the folder empty.
std::unique_ptr<DovecotServer> serverWith(const std::optional<TestCertificates::Pair>& pair) {
  std::optional<DovecotServer::Tls> tls;
  if (pair) tls = DovecotServer::Tls{pair->certificate, pair->key};
  auto server = std::make_unique<DovecotServer>(tls);
  server->addUser(kUser, kPassword);
  server->deliver(kUser, sampleMessage("dot-lines.eml"));
  return server;
}

// The evidence comes from the server's own log, not from the session, so it also shows when a
// log-in never happened.
bool loggedIn(const DovecotServer& server) {
  return server.log().contains(QStringLiteral("Login: user=<%1>").arg(kUser));
}

struct Connection {
  const char* name;
  bool serverTls;
  Mode mode;
  bool implicitPort;  // connect to the server's IMAPS port
  QString host;
  // The expected outcome, checked against both the session's answer and the server's log.
  bool encrypted;
};
void PrintTo(const Connection& connection, std::ostream* out) {
  *out << connection.name;
}

class ImapTlsModes : public ::testing::TestWithParam<Connection> {};

// One full round trip per row: connect, list, retrieve, mark as imported, disconnect. The byte
// comparison uses a message with lines starting with dots, so any change made to the text in
// transit would show.
TEST_P(ImapTlsModes, DoWhatTheySayAndFetchTheSameBytes) {
  const Connection& c = GetParam();
  const auto& certificates = TestCertificates::instance();
  auto server = serverWith(c.serverTls ? std::optional(certificates.server()) : std::nullopt);
  TMailboxSettings settings;
  settings.host = c.host;
  settings.port = c.implicitPort ? server->imapsPort() : server->imapPort();
  settings.username = kUser;
  settings.password = kPassword;
  settings.tlsMode = c.mode;
  settings.trustedCertificates = certificates.authority();
  // With Delete, the folder check at the end also proves that Imported reached the server.
  settings.afterImport = TImapSession::AfterImport::Delete;
  TImapSession session(settings);
  session.Connect();
  EXPECT_EQ(session.Encrypted(), c.encrypted);
  // The capabilities seen under TLS are those after the log-in.
  EXPECT_FALSE(session.Offers("STARTTLS"));
  const auto listed = session.List();
  // Fatal, because listed[0] below needs an element.
  ASSERT_EQ(listed.size(), 1);
  QByteArray raw;
  ASSERT_EQ(session.Retrieve(listed[0], raw), TImapSession::Retrieval::Retrieved);
  EXPECT_EQ(raw, sampleMessage("dot-lines.eml"));
  session.Imported(listed[0]);
  session.Disconnect();
  // The log and the folder are read after Disconnect, once the session has finished its work on
  // the server.
  const QString log = server->log();
  ASSERT_TRUE(loggedIn(*server)) << log.toStdString();
  EXPECT_EQ(log.contains(QLatin1String(", TLS")), c.encrypted) << log.toStdString();
  EXPECT_TRUE(server->folder(kUser, QStringLiteral("INBOX")).isEmpty());
}

// The two Auto rows differ only in whether the server has a certificate: with one the session
// upgrades, without one it goes on in plain text. The last row has a server able to do TLS, and
// mode None still must not use it.
INSTANTIATE_TEST_SUITE_P(
    Modes, ImapTlsModes,
    ::testing::Values(
        Connection{"AutoTakesStartTlsWhenOffered", true, Mode::Auto, false, "127.0.0.1", true},
        Connection{"AutoStaysPlainWhenNotOffered", false, Mode::Auto, false, "127.0.0.1", false},
        Connection{"SslIsTlsFromTheStart", true, Mode::Implicit, true, "127.0.0.1", true},
        Connection{"StartTlsToAHostName", true, Mode::StartTls, false, "localhost", true},
        Connection{"NessunaNeverTls", true, Mode::None, false, "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  // A pointer to the member function that yields the server's certificate, so each row can name
  // its own.
  TestCertificates::Pair (TestCertificates::*certificate)() const;  // null: no TLS at all
  Mode mode;
  bool implicitPort;
  const char* reason;
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class ImapTlsRefusals : public ::testing::TestWithParam<Refusal> {};

// Each row must fail inside Connect, with the right reason and with no log-in recorded by the
// server.
TEST_P(ImapTlsRefusals, StopBeforeThePasswordIsSent) {
  const Refusal& c = GetParam();
  const auto& certificates = TestCertificates::instance();
  std::optional<TestCertificates::Pair> pair;
  // The parentheses are needed: a call binds tighter than .*, so without them the pointer itself
  // would be called.
  if (c.certificate != nullptr) pair = (certificates.*c.certificate)();
  auto server = serverWith(pair);
  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = c.implicitPort ? server->imapsPort() : server->imapPort();
  settings.username = kUser;
  settings.password = kPassword;
  settings.tlsMode = c.mode;
  // The trusted authority is the same in every row; only the server's certificate, the mode and
  // the port vary.
  settings.trustedCertificates = certificates.authority();
  TImapSession session(settings);
  try {
    session.Connect();
    // FAIL returns from the test, so the checks below run only after a refusal. An exception of
    // another type is not caught here and fails the test too.
    FAIL() << "connected";
  } catch (const EMailboxTlsError& error) {
    EXPECT_TRUE(error.message().contains(QLatin1String(c.reason))) << error.what();
  }
  EXPECT_FALSE(session.Connected());
  EXPECT_FALSE(loggedIn(*server)) << server->log().toStdString();
}

// The first row shows that Auto does not fall back to plain text when STARTTLS is offered but the
// certificate is rejected. The last uses a server without TLS, where Auto would have carried on
// and StartTls must stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapTlsRefusals,
    ::testing::Values(Refusal{"UntrustedAuthority", &TestCertificates::untrusted, Mode::Auto, false,
                              "not issued by a trusted authority"},
                      Refusal{"ExpiredCertificate", &TestCertificates::expired, Mode::Implicit,
                              true, "has expired"},
                      Refusal{"StartTlsRequiredButNotOffered", nullptr, Mode::StartTls, false,
                              "does not offer STARTTLS"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
