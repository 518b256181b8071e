// Opening a mailbox session over POP3 and IMAP against the faults of a server played by a
// scripted server (each case states each protocol's whole conversation, so it also checks every
// command the client sends), and against credentials or a server that cannot be used at all.
// Every case runs over both protocols.
#include <gtest/gtest.h>

#include "mail/MailboxFactory.h"
#include "tests/support/MailProtocols.h"
#include "tests/support/ScriptedServer.h"

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("hunter2");

TMailboxSettings settingsFor(quint16 port) {
  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = port;
  settings.username = kUser;
  settings.password = kPassword;
  // Silence fails fast.
  settings.readTimeout = std::chrono::seconds(1);
  return settings;
}

struct Failure {
  QString message;
  bool tls = false;  // raised as EMailboxTlsError
};

// Connects, which must fail with EMailboxError.
Failure failureOf(TMailbox& mailbox) {
  try {
    mailbox.Connect();
  } catch (const EMailboxTlsError& error) {
    return {error.message(), true};
  } catch (const EMailboxError& error) {
    return {error.message(), false};
  }
  ADD_FAILURE() << "connected";
  return {};
}

// A port on which nothing listens: a connection attempt fails with "Cannot connect".
quint16 closedPort() {
  ScriptedServer probe(QStringList{});
  return probe.port();
}

// A protocol's side of a case: the server's conversations, one for each Connect of the same
// session, and the failure each Connect ends with ("%1": the server's port).
struct Side {
  QStringList conversations;
  QStringList failures;
};

struct OpeningFault {
  const char* name;
  Side pop3;
  Side imap;
  bool tls = false;  // the failure is one of making the connection secure
  // The session ends before the user name is sent.
  bool beforeTheUserName = false;
  TTlsMode mode = TTlsMode::Auto;
  bool tlsSeenBefore = false;
  QString password = kPassword;
};
void PrintTo(const OpeningFault& fault, std::ostream* out) {
  *out << fault.name;
}

// The openings of servers that offer STLS or STARTTLS, up to the client's asking for it.
const QString kPop3StartTls = QStringLiteral(
    "S: +OK ready\nC: CAPA\nS: +OK\nS: STLS\nS: USER\nS: .\n"
    "C: STLS\n");
const QString kImapStartTls = QStringLiteral(
    "S: * OK ready\nC: 1 CAPABILITY\nS: * CAPABILITY IMAP4rev1 STARTTLS AUTH=PLAIN\nS: 1 OK done\n"
    "C: 2 STARTTLS\n");
// Of servers that offer no STLS or STARTTLS, up to the user name or the log-in.
const QString kPop3Plain = QStringLiteral("S: +OK ready\nC: CAPA\nS: -ERR\nC: USER anna\nS: +OK\n");
const QString kImapPlain = QStringLiteral(
    "S: * OK ready\nC: 1 CAPABILITY\nS: * CAPABILITY IMAP4rev1 AUTH=PLAIN\nS: 1 OK done\n");

class MailboxOpeningFaults
    : public ::testing::TestWithParam<std::tuple<OpeningFault, TMailProtocol>> {};

TEST_P(MailboxOpeningFaults, EndTheSessionWithAReason) {
  const auto& [fault, protocol] = GetParam();
  const Side& side = protocol == TMailProtocol::Imap ? fault.imap : fault.pop3;
  ScriptedServer server(side.conversations);
  TMailboxSettings settings = settingsFor(server.port());
  settings.tlsMode = fault.mode;
  settings.tlsSeenBefore = fault.tlsSeenBefore;
  settings.password = fault.password;
  const auto session = makeMailbox(protocol, settings);
  // A failed opening leaves the session as it was: it may be opened again.
  for (const QString& expected : side.failures) {
    const Failure failure = failureOf(*session);
    EXPECT_EQ(failure.message, expected.arg(server.port()));
    EXPECT_EQ(failure.tls, fault.tls) << failure.message.toStdString();
    EXPECT_FALSE(failure.message.contains(fault.password)) << failure.message.toStdString();
    EXPECT_FALSE(session->Connected());
  }
  const QStringList departures = server.finish();
  EXPECT_TRUE(departures.isEmpty()) << departures.join(QLatin1Char('\n')).toStdString();
  if (fault.beforeTheUserName) {
    for (const QByteArray& line : server.received())
      EXPECT_FALSE(line.contains(kUser.toUtf8())) << line.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxOpeningFaults,
    ::testing::Combine(
        ::testing::Values(
            // Bytes after the answer to STLS/STARTTLS would pass for answers given under TLS.
            OpeningFault{
                .name = "BytesBeforeTheTlsHandshake",
                .pop3 = {{kPop3StartTls + "S% +OK begin TLS\\r\\n+OK injected\\r\\n\nC.\n"},
                         {"The mail server 127.0.0.1:%1 sent unexpected data before the TLS "
                          "handshake"}},
                .imap = {{kImapStartTls +
                          "S% 2 OK Begin TLS\\r\\n* CAPABILITY IMAP4rev1 AUTH=PLAIN\\r\\n\n"
                          "C.\n"},
                         {"The mail server 127.0.0.1:%1 sent unexpected data before the TLS "
                          "handshake"}},
                .tls = true,
                .beforeTheUserName = true,
                .mode = TTlsMode::StartTls},
            OpeningFault{.name = "SilentHandshake",
                         .pop3 = {{kPop3StartTls + "S: +OK begin TLS\nP: 3000\n"},
                                  {"Connection to the mail server 127.0.0.1:%1 lost during STLS "
                                   "handshake: no answer within 1 s"}},
                         .imap = {{kImapStartTls + "S: 2 OK Begin TLS\nP: 3000\n"},
                                  {"Connection to the mail server 127.0.0.1:%1 lost during "
                                   "STARTTLS handshake: no answer within 1 s"}},
                         .beforeTheUserName = true,
                         .mode = TTlsMode::StartTls},
            OpeningFault{.name = "StartTlsRefused",
                         .pop3 = {{kPop3StartTls + "S: -ERR not now\nC.\n"},
                                  {"The mail server 127.0.0.1:%1 refused STLS: -ERR not now"}},
                         .imap = {{kImapStartTls + "S: 2 NO not now\nC.\n"},
                                  {"The mail server 127.0.0.1:%1 refused STARTTLS: not now"}},
                         .tls = true,
                         .beforeTheUserName = true,
                         .mode = TTlsMode::StartTls},
            // Someone between may have taken STLS/STARTTLS out of the capabilities to read the
            // password.
            OpeningFault{
                .name = "AServerSeenWithTlsBeforeMustOfferItAgain",
                .pop3 = {{"S: +OK ready\nC: CAPA\nS: +OK\nS: USER\nS: .\nC.\n"},
                         {"The mail server 127.0.0.1:%1 no longer offers STLS, although it was "
                          "reached over TLS before: the connection may have been tampered with"}},
                .imap = {{kImapPlain + "C.\n"},
                         {"The mail server 127.0.0.1:%1 no longer offers STARTTLS, although it "
                          "was reached over TLS before: the connection may have been tampered "
                          "with"}},
                .tls = true,
                .beforeTheUserName = true,
                .tlsSeenBefore = true},
            // The same session refused at the greeting, then at the log-in.
            OpeningFault{
                .name = "ARefusedGreetingThenARefusedLogIn",
                .pop3 = {{"S: -ERR too many connections\n",
                          kPop3Plain + "C: PASS hunter2\nS: -ERR [AUTH] Authentication failed.\n"
                                       "C.\n"},
                         {"The mail server 127.0.0.1:%1 refused the connection: -ERR too many "
                          "connections",
                          "Log-in to the mail server 127.0.0.1:%1 as anna refused: -ERR [AUTH] "
                          "Authentication failed."}},
                .imap = {{"S: * BYE too many connections\nS.\n",
                          kImapPlain + "C: 2 LOGIN anna hunter2\n"
                                       "S: 2 NO [AUTHENTICATIONFAILED] Authentication failed.\n"
                                       "C.\n"},
                         {"The mail server 127.0.0.1:%1 refused the connection: too many "
                          "connections",
                          "Log-in to the mail server 127.0.0.1:%1 as anna refused: Authentication "
                          "failed."}}},
            OpeningFault{
                .name = "APasswordEchoedByTheServerIsHidden",
                .pop3 = {{kPop3Plain + "C: PASS hunter2\nS: -ERR wrong password hunter2\n"},
                         {"Log-in to the mail server 127.0.0.1:%1 as anna refused: -ERR wrong "
                          "password ****"}},
                .imap = {{kImapPlain + "C: 2 LOGIN anna hunter2\nS: 2 NO wrong password hunter2\n"},
                         {"Log-in to the mail server 127.0.0.1:%1 as anna refused: wrong password "
                          "****"}}},
            // The password in the form it took on the wire (IMAP quotes it) and as typed.
            OpeningFault{
                .name = "APasswordEchoedAsSentIsHidden",
                .pop3 = {{kPop3Plain + "C: PASS se\"gr\\eta 1\n"
                                       "S: -ERR refused: PASS se\"gr\\eta 1 (se\"gr\\eta 1)\n"},
                         {"Log-in to the mail server 127.0.0.1:%1 as anna refused: -ERR refused: "
                          "PASS **** (****)"}},
                .imap = {{kImapPlain + "C: 2 LOGIN anna \"se\\\"gr\\\\eta 1\"\n"
                                       "S: 2 NO [AUTHENTICATIONFAILED] refused: 2 LOGIN anna "
                                       "\"se\\\"gr\\\\eta 1\" (se\"gr\\eta 1)\n"},
                         {"Log-in to the mail server 127.0.0.1:%1 as anna refused: refused: 2 "
                          "LOGIN anna \"****\" (****)"}},
                .password = QStringLiteral("se\"gr\\eta 1")},
            OpeningFault{
                .name = "AServerThatDoesNotSpeakTheProtocol",
                .pop3 = {{"S: HTTP/1.1 400 Bad Request\n"},
                         {"Unreadable answer of the mail server 127.0.0.1:%1 to the greeting"}},
                .imap = {{"S: HTTP/1.1 400 Bad Request\n"},
                         {"Unreadable answer of the mail server 127.0.0.1:%1 to the greeting"}},
                .beforeTheUserName = true}),
        kMailProtocols),
    CaseAndProtocolName());

class MailboxUnreachable : public ::testing::TestWithParam<TMailProtocol> {};

TEST_P(MailboxUnreachable, RaisesWithAClearText) {
  const quint16 port = closedPort();
  const auto session = makeMailbox(GetParam(), settingsFor(port));
  EXPECT_EQ(failureOf(*session).message,
            QStringLiteral("Cannot connect to 127.0.0.1:%1: Connection refused").arg(port));
  EXPECT_FALSE(session->Connected());
}

INSTANTIATE_TEST_SUITE_P(Protocols, MailboxUnreachable, kMailProtocols,
                         [](const auto& info) { return protocolName(info.param); });

struct Credentials {
  const char* name;
  QString user;
  QString password;
  const char* failure;
};
void PrintTo(const Credentials& credentials, std::ostream* out) {
  *out << credentials.name;
}

class MailboxCredentials : public ::testing::TestWithParam<std::tuple<Credentials, TMailProtocol>> {
};

// Refused before any connection: the failure is not the closed port's "Cannot connect".
TEST_P(MailboxCredentials, WithLineBreaksAreRefusedBeforeAnythingIsSent) {
  const auto& [credentials, protocol] = GetParam();
  TMailboxSettings settings = settingsFor(closedPort());
  settings.username = credentials.user;
  settings.password = credentials.password;
  const auto session = makeMailbox(protocol, settings);
  const QString failure = failureOf(*session).message;
  EXPECT_EQ(failure, QLatin1String(credentials.failure));
  EXPECT_TRUE(failure.contains(QStringLiteral("line break"))) << qPrintable(failure);
  EXPECT_FALSE(failure.contains(QStringLiteral("secret"))) << qPrintable(failure);
}

const char kUserRefused[] = "The user name contains a line break or a NUL character";
const char kPasswordRefused[] = "The password contains a line break or a NUL character";

INSTANTIATE_TEST_SUITE_P(
    Refused, MailboxCredentials,
    ::testing::Combine(
        ::testing::Values(
            Credentials{"UserWithCrLf", QStringLiteral("anna\r\nDELE 1"), "secret", kUserRefused},
            Credentials{"UserWithLf", QStringLiteral("anna\nQUIT"), "secret", kUserRefused},
            Credentials{"PasswordWithCr", QStringLiteral("anna"), "secret\rRSET", kPasswordRefused},
            Credentials{"PasswordWithCrLf", QStringLiteral("anna"),
                        QStringLiteral("secret\r\n2 DELETE INBOX"), kPasswordRefused},
            Credentials{"PasswordWithNul", QStringLiteral("anna"),
                        QStringLiteral("secret") + QChar(0) + QStringLiteral("x"),
                        kPasswordRefused}),
        kMailProtocols),
    CaseAndProtocolName());

}  // namespace
