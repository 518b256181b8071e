// Secure mailbox connections over POP3 and IMAP against a private Dovecot with TLS: STLS or
// STARTTLS on its plain ports, implicit TLS on two more, certificates made for the test by a
// private authority. Every case runs over both protocols.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "mail/MailboxFactory.h"
#include "mail/imap/ImapSession.h"
#include "mail/pop3/Pop3Session.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/MailProtocols.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestCertificates.h"

namespace {

using Mode = TTlsMode;
using Step = TTlsStep;

const QString kUser = QStringLiteral("mario");
const QString kPassword = QStringLiteral("segreta-tls");

// What the protocol's session plans for a mode on a port.
Step planOf(TMailProtocol protocol, Mode mode, quint16 port) {
  return protocol == TMailProtocol::Imap ? TImapSession::PlanTls(mode, port)
                                         : TPop3Session::PlanTls(mode, port);
}

// The ports a plan is asked about, as each protocol numbers them.
enum class Port { Plain, ImplicitTls, OtherProtocolsImplicitTls };
quint16 number(TMailProtocol protocol, Port port) {
  const bool imap = protocol == TMailProtocol::Imap;
  switch (port) {
    case Port::Plain:
      return imap ? 143 : 110;
    case Port::ImplicitTls:
      return imap ? 993 : 995;
    case Port::OtherProtocolsImplicitTls:
      break;
  }
  return imap ? 995 : 993;
}

struct Plan {
  const char* name;
  Mode mode;
  Port port;
  Step step;
};
void PrintTo(const Plan& plan, std::ostream* out) {
  *out << plan.name;
}

class MailboxTlsPlan : public ::testing::TestWithParam<std::tuple<Plan, TMailProtocol>> {};

TEST_P(MailboxTlsPlan, FollowsTheModeAndThePort) {
  const auto& [plan, protocol] = GetParam();
  EXPECT_EQ(planOf(protocol, plan.mode, number(protocol, plan.port)), plan.step);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxTlsPlan,
    ::testing::Combine(
        ::testing::Values(
            Plan{"AutoOnTheImplicitTlsPort", Mode::Auto, Port::ImplicitTls, Step::Implicit},
            // Only the protocol's own port of implicit TLS means TLS from the first byte.
            Plan{"AutoOnTheOtherProtocolsImplicitTlsPort", Mode::Auto,
                 Port::OtherProtocolsImplicitTls, Step::StartTlsIfOffered},
            Plan{"AutoOnThePlainPort", Mode::Auto, Port::Plain, Step::StartTlsIfOffered},
            Plan{"ImplicitOnThePlainPort", Mode::Implicit, Port::Plain, Step::Implicit},
            Plan{"StartTlsOnTheImplicitTlsPort", Mode::StartTls, Port::ImplicitTls,
                 Step::StartTlsRequired},
            Plan{"NoneOnTheImplicitTlsPort", Mode::None, Port::ImplicitTls, Step::Plain}),
        kMailProtocols),
    CaseAndProtocolName());

// A server with the given certificate (none: a server without TLS), one user, one message.
std::unique_ptr<DovecotServer> serverWith(const std::optional<TestCertificates::Pair>& pair) {
  std::optional<DovecotServer::Tls> tls;
  if (pair) tls = DovecotServer::Tls{pair->certificate, pair->key};
  auto server = std::make_unique<DovecotServer>(tls);
  server->addUser(kUser, kPassword);
  server->deliver(kUser, sampleMessage("dot-lines.eml"));
  return server;
}

bool loggedIn(const DovecotServer& server) {
  return server.log().contains(QStringLiteral("Login: user=<%1>").arg(kUser));
}

// Whether the session's capabilities, as it last asked them, offer STLS or STARTTLS.
bool offersStartTls(TMailboxSession& session, TMailProtocol protocol) {
  if (protocol == TMailProtocol::Imap)
    return dynamic_cast<TImapSession&>(session).Offers("STARTTLS");
  return dynamic_cast<TPop3Session&>(session).Capabilities().contains(QStringLiteral("STLS"));
}

struct Connection {
  const char* name;
  bool serverTls;
  Mode mode;
  bool implicitPort;  // connect to the server's implicit-TLS port
  QString host;
  bool encrypted;
};
void PrintTo(const Connection& connection, std::ostream* out) {
  *out << connection.name;
}

class MailboxTlsModes : public ::testing::TestWithParam<std::tuple<Connection, TMailProtocol>> {};

TEST_P(MailboxTlsModes, DoWhatTheySayAndRetrieveTheSameBytes) {
  const auto& [c, protocol] = GetParam();
  const auto& certificates = TestCertificates::instance();
  auto server = serverWith(c.serverTls ? std::optional(certificates.server()) : std::nullopt);
  TMailboxSettings settings;
  settings.host = c.host;
  settings.port = server->portFor(protocol, c.implicitPort);
  settings.username = kUser;
  settings.password = kPassword;
  settings.tlsMode = c.mode;
  settings.trustedCertificates = certificates.authority();
  settings.afterImport = TMailbox::AfterImport::Delete;
  const auto session = makeMailbox(protocol, settings);
  session->Connect();
  EXPECT_EQ(session->Encrypted(), c.encrypted);
  // After TLS the capabilities are asked again: what a server offered in plain text may have been
  // forged. IMAP's are those after the log-in, which never offer STARTTLS; POP3's are those of
  // the log-in, which offer STLS on a server with TLS until it is taken.
  const bool startTlsLeft = protocol == TMailProtocol::Pop3 && c.serverTls && !c.encrypted;
  EXPECT_EQ(offersStartTls(*session, protocol), startTlsLeft);
  const auto listed = session->List();
  ASSERT_EQ(listed.size(), 1);
  if (protocol == TMailProtocol::Pop3) {
    EXPECT_EQ(session->ClaimedCount(), 1);  // STAT's claim
  }
  QByteArray raw;
  ASSERT_EQ(session->Retrieve(listed[0], raw), TMailbox::Retrieval::Retrieved);
  EXPECT_EQ(raw, sampleMessage("dot-lines.eml"));
  session->Imported(listed[0]);
  session->Disconnect();
  // Dovecot marks the log-ins it saw under TLS.
  const QString log = server->log();
  ASSERT_TRUE(loggedIn(*server)) << log.toStdString();
  EXPECT_EQ(log.contains(QLatin1String(", TLS")), c.encrypted) << log.toStdString();
  EXPECT_TRUE(server->messages(kUser).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, MailboxTlsModes,
    ::testing::Combine(
        ::testing::Values(
            Connection{"AutoTakesStartTlsWhenOffered", true, Mode::Auto, false, "127.0.0.1", true},
            Connection{"AutoStaysPlainWhenNotOffered", false, Mode::Auto, false, "127.0.0.1",
                       false},
            Connection{"SslIsTlsFromTheStart", true, Mode::Implicit, true, "127.0.0.1", true},
            Connection{"StartTls", true, Mode::StartTls, false, "127.0.0.1", true},
            Connection{"StartTlsToAHostName", true, Mode::StartTls, false, "localhost", true},
            Connection{"NessunaNeverTls", true, Mode::None, false, "127.0.0.1", false}),
        kMailProtocols),
    CaseAndProtocolName());

struct Refusal {
  const char* name;
  TestCertificates::Pair (TestCertificates::*certificate)() const;  // null: no TLS at all
  Mode mode;
  bool implicitPort;
  bool trustTheAuthority;
  const char* reason;  // %1: STLS or STARTTLS
};
void PrintTo(const Refusal& refusal, std::ostream* out) {
  *out << refusal.name;
}

class MailboxTlsRefusals : public ::testing::TestWithParam<std::tuple<Refusal, TMailProtocol>> {};

TEST_P(MailboxTlsRefusals, StopBeforeTheUserNameIsSent) {
  const auto& [c, protocol] = GetParam();
  const auto& certificates = TestCertificates::instance();
  std::optional<TestCertificates::Pair> pair;
  if (c.certificate != nullptr) pair = (certificates.*c.certificate)();
  auto server = serverWith(pair);
  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = server->portFor(protocol, c.implicitPort);
  settings.username = kUser;
  settings.password = kPassword;
  settings.tlsMode = c.mode;
  if (c.trustTheAuthority) settings.trustedCertificates = certificates.authority();
  const auto session = makeMailbox(protocol, settings);
  const QString reason = QString::fromLatin1(c.reason).replace(
      QLatin1String("%1"), protocol == TMailProtocol::Imap ? "STARTTLS" : "STLS");
  try {
    session->Connect();
    FAIL() << "connected";
  } catch (const EMailboxTlsError& error) {
    EXPECT_TRUE(error.message().contains(reason)) << error.what();
    EXPECT_FALSE(error.message().contains(kPassword));
  }
  EXPECT_FALSE(session->Connected());
  EXPECT_FALSE(loggedIn(*server)) << server->log().toStdString();
  EXPECT_EQ(server->messages(kUser).size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxTlsRefusals,
    ::testing::Combine(
        ::testing::Values(
            Refusal{"UntrustedAuthority", &TestCertificates::untrusted, Mode::Auto, false, true,
                    "not issued by a trusted authority"},
            Refusal{"PrivateAuthorityNotTrusted", &TestCertificates::server, Mode::Implicit, true,
                    false, "not issued by a trusted authority"},
            Refusal{"AnotherHostsCertificate", &TestCertificates::otherHost, Mode::Implicit, true,
                    true, "is for another host, not 127.0.0.1"},
            Refusal{"ExpiredCertificateAfterStartTls", &TestCertificates::expired, Mode::StartTls,
                    false, true, "has expired"},
            Refusal{"ExpiredCertificateFromTheStart", &TestCertificates::expired, Mode::Implicit,
                    true, true, "has expired"},
            Refusal{"StartTlsRequiredButNotOffered", nullptr, Mode::StartTls, false, true,
                    "does not offer %1"},
            // A plain server answering where TLS is expected: the handshake fails, nothing more.
            Refusal{"SslToAPlainPort", &TestCertificates::server, Mode::Implicit, false, true,
                    "Secure connection (TLS)"}),
        kMailProtocols),
    CaseAndProtocolName());

}  // namespace
