// Signing in with a password over POP3 and IMAP against a real server, a private Dovecot on
// loopback ports, that refuses the log-in: the failure gives the server's reason and never the
// password. Every case runs over both protocols.
#include <gtest/gtest.h>

#include <memory>

#include "mail/MailboxFactory.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/MailProtocols.h"

namespace {

const QString kUser = QStringLiteral("mario.rossi");
const QString kPassword = QStringLiteral("Pa55-segreta!");

struct LogIn {
  const char* name;
  QString user;
  QString password;
};
void PrintTo(const LogIn& logIn, std::ostream* out) {
  *out << logIn.name;
}

class MailboxLogInRefused : public ::testing::TestWithParam<std::tuple<LogIn, TMailProtocol>> {};

TEST_P(MailboxLogInRefused, SaysTheServersReasonWithoutThePassword) {
  const auto& [logIn, protocol] = GetParam();
  DovecotServer server;
  server.addUser(kUser, kPassword);
  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = server.portFor(protocol, false);
  settings.username = logIn.user;
  settings.password = logIn.password;
  const auto session = makeMailbox(protocol, settings);
  // Dovecot gives the same reason whether the user is unknown or the password wrong.
  const QString reason = protocol == TMailProtocol::Imap
                             ? QStringLiteral("Authentication failed.")
                             : QStringLiteral("-ERR [AUTH] Authentication failed.");
  try {
    session->Connect();
    FAIL() << "log-in accepted";
  } catch (const EMailboxError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Log-in to the mail server 127.0.0.1:%1 as %2 "
                                              "refused: %3")
                                   .arg(settings.port)
                                   .arg(logIn.user, reason));
    EXPECT_FALSE(error.message().contains(logIn.password)) << error.what();
    EXPECT_FALSE(QString::fromUtf8(error.what()).contains(logIn.password));
  }
  EXPECT_FALSE(session->Connected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxLogInRefused,
    ::testing::Combine(
        ::testing::Values(LogIn{"WrongPassword", kUser, QStringLiteral("sbagliata-123")},
                          LogIn{"UnknownUser", QStringLiteral("nessuno"), kPassword}),
        kMailProtocols),
    CaseAndProtocolName());

}  // namespace
