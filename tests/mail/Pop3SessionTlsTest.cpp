// Secure mailbox connections against a private Dovecot with TLS: STLS on its POP3 port,
// implicit TLS on a second one, certificates made for the test by a private authority.
#include <gtest/gtest.h>

#include <memory>

#include "mail/pop3/Pop3Session.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestCertificates.h"

namespace {

using Mode = TPop3Session::TlsMode;
using Step = TPop3Session::TlsStep;

// Each connection test starts a private server with this one account and one message, points a
// TPop3Session at it and checks both ends: what the session reports and what the server logged.
// The user name has to be the same in the server, the settings and the log search, or loggedIn
// finds nothing. The plan test alone needs no server, since PlanTls works from a mode and a port
// number.
const QString kUser = QStringLiteral("mario");
const QString kPassword = QStringLiteral("segreta-tls");

TEST(Pop3TlsPlan, FollowsTheModeAndThePort) {
  EXPECT_EQ(TPop3Session::PlanTls(Mode::Auto, 995), Step::Implicit);
  EXPECT_EQ(TPop3Session::PlanTls(Mode::Auto, 110), Step::StartTlsIfOffered);
  // An explicit mode wins over the port. Each of these three pairs uses a port for which Auto
  // would plan something else: Auto on 995 gives Implicit, yet StartTls there still means STLS and
  // None still means plain.
  EXPECT_EQ(TPop3Session::PlanTls(Mode::Implicit, 110), Step::Implicit);
  EXPECT_EQ(TPop3Session::PlanTls(Mode::StartTls, 995), Step::StartTlsRequired);
  EXPECT_EQ(TPop3Session::PlanTls(Mode::None, 995), Step::Plain);
}

// A server with the given certificate (none: a server without TLS), one user, one message.
std::unique_ptr<DovecotServer> serverWith(const TestCertificates::Pair* certificate) {
  // Stays empty for a null certificate, and the server is then started without TLS.
  std::optional<DovecotServer::Tls> tls;
  if (certificate != nullptr) tls = DovecotServer::Tls{certificate->certificate, certificate->key};
  auto server = std::make_unique<DovecotServer>(tls);
  server->addUser(kUser, kPassword);
  server->deliver(kUser, sampleMessage("dot-lines.eml"));
  return server;
}

// Looks for "Login: user=<mario>" in the log. The modes test requires this text after a good
// log-in, so a change in Dovecot's wording fails there instead of letting the refusals pass for
// nothing.
bool loggedIn(const DovecotServer& server) {
  return server.log().contains(QStringLiteral("Login: user=<%1>").arg(kUser));
}

struct Connection {
  const char* name;
  bool serverTls;
  Mode mode;
  bool implicitPort;  // connect to the server's implicit-TLS port
  QString host;
  // The expected outcome, compared with the session's own answer and with the server's log.
  bool encrypted;
};
// GoogleTest finds this by the argument's type and prints the case name on a failure instead of
// the raw bytes of the struct.
void PrintTo(const Connection& connection, std::ostream* out) {
  *out << connection.name;
}

class Pop3TlsModes : public ::testing::TestWithParam<Connection> {};

TEST_P(Pop3TlsModes, DoWhatTheySayAndRetrieveTheSameBytes) {
  const Connection& c = GetParam();
  const auto& certificates = TestCertificates::instance();
  // A named copy, because serverWith takes a pointer and the pair must live through that call.
  const TestCertificates::Pair pair = certificates.server();
  auto server = serverWith(c.serverTls ? &pair : nullptr);
  TMailboxSettings settings;
  settings.host = c.host;
  settings.port = c.implicitPort ? server->tlsPort() : server->port();
  settings.username = kUser;
  settings.password = kPassword;
  settings.tlsMode = c.mode;
  // The server's certificate comes from the private authority. Without this setting it is refused,
  // as the row PrivateAuthorityNotTrusted below shows.
  settings.trustedCertificates = certificates.authority();
  TPop3Session session(settings);
  session.Connect();
  EXPECT_EQ(session.Encrypted(), c.encrypted);
  EXPECT_EQ(session.CheckMessages(), 1);
  QByteArray raw;
  ASSERT_EQ(session.RetrieveRaw(1, raw), TPop3Session::Retrieval::Retrieved);
  EXPECT_EQ(raw, sampleMessage("dot-lines.eml"));
  session.Disconnect();
  // Dovecot marks the log-ins it saw under TLS.
  const QString log = server->log();
  // Asserted first: a log with no log-in at all also lacks ", TLS" and would satisfy the rows that
  // expect a plain connection.
  ASSERT_TRUE(loggedIn(*server)) << log.toStdString();
  EXPECT_EQ(log.contains(QLatin1String(", TLS")), c.encrypted) << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Pop3TlsModes,
    ::testing::Values(
        Connection{"AutoTakesStlsWhenOffered", true, Mode::Auto, false, "127.0.0.1", true},
        Connection{"AutoStaysPlainWhenNotOffered", false, Mode::Auto, false, "127.0.0.1", false},
        Connection{"SslIsTlsFromTheStart", true, Mode::Implicit, true, "127.0.0.1", true},
        Connection{"StartTls", true, Mode::StartTls, false, "127.0.0.1", true},
        Connection{"StartTlsToAHostName", true, Mode::StartTls, false, "localhost", true},
        Connection{"NessunaNeverTls", true, Mode::None, false, "127.0.0.1", false}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
  const char* name;
  // A pointer to a member function lets the table name a certificate without making it; the test
  // body calls it on the shared instance.
  TestCertificates::Pair (TestCertificates::*certificate)() const;  // null: no TLS at all
  Mode mode;
  bool implicitPort;
  bool trustTheAuthority;
  const char* reason;
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class Pop3TlsRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Pop3TlsRefusals, StopBeforeTheUserNameIsSent) {
  const Refusal& c = GetParam();
  const auto& certificates = TestCertificates::instance();
  std::optional<TestCertificates::Pair> pair;
  if (c.certificate != nullptr) pair = (certificates.*c.certificate)();
  // Turns the optional into the pointer serverWith expects: null when the case has no certificate.
  // The pair is declared outside the if so that it outlives the call.
  auto server = serverWith(pair ? &*pair : nullptr);
  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = c.implicitPort ? server->tlsPort() : server->port();
  settings.username = kUser;
  settings.password = kPassword;
  settings.tlsMode = c.mode;
  if (c.trustTheAuthority) settings.trustedCertificates = certificates.authority();
  TPop3Session session(settings);
  try {
    session.Connect();
    // FAIL returns from the test, so the checks after the catch run only when the connection was
    // refused. An exception of another type is not caught here and fails the test too.
    FAIL() << "connected";
  } catch (const EMailboxTlsError& error) {
    EXPECT_TRUE(error.message().contains(QLatin1String(c.reason))) << error.what();
    EXPECT_FALSE(error.message().contains(kPassword));
  }
  // A Connect that throws must leave the session unconnected, with no call to Disconnect needed.
  EXPECT_FALSE(session.Connected());
  EXPECT_FALSE(loggedIn(*server)) << server->log().toStdString();
  EXPECT_EQ(server->messages(kUser).size(), 1);
}

// The first row shows that Auto does not fall back to plain text when STLS is offered but the
// certificate is bad; it stays plain only when STLS is not offered.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3TlsRefusals,
    ::testing::Values(
        Refusal{"UntrustedAuthority", &TestCertificates::untrusted, Mode::Auto, false, true,
                "not issued by a trusted authority"},
        Refusal{"PrivateAuthorityNotTrusted", &TestCertificates::server, Mode::Implicit, true,
                false, "not issued by a trusted authority"},
        Refusal{"AnotherHostsCertificate", &TestCertificates::otherHost, Mode::Implicit, true, true,
                "is for another host, not 127.0.0.1"},
        Refusal{"ExpiredCertificate", &TestCertificates::expired, Mode::StartTls, false, true,
                "has expired"},
        Refusal{"StlsRequiredButNotOffered", nullptr, Mode::StartTls, false, true,
                "does not offer STLS"},
        // A plain server answering where TLS is expected: the handshake fails, nothing more.
        Refusal{"SslToAPlainPort", &TestCertificates::server, Mode::Implicit, false, true,
                "Secure connection (TLS)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
