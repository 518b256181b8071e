// The POP3 session against a real server: a private Dovecot on a loopback port.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "mail/message/InternetMessage.h"
#include "mail/pop3/Pop3Session.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/SampleMessages.h"

namespace {

constexpr auto kRetrieved = TPop3Session::Retrieval::Retrieved;
constexpr auto kRefused = TPop3Session::Retrieval::Refused;

const QString kUser = QStringLiteral("mario.rossi");
const QString kPassword = QStringLiteral("Pa55-segreta!");

// Each test has a server of its own with one account, so deletions in one test cannot be seen in
// another. Checks are made from both sides: through the session, and through server_->messages(),
// which does not go through the session.
class Pop3SessionDovecot : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<DovecotServer>();
    server_->addUser(kUser, kPassword);
    first_ = sampleMessage(QStringLiteral("utf8-base64-subject.eml"));
    // A message with lines beginning with a dot, which POP3 has to stuff on the way.
    second_ = sampleMessage(QStringLiteral("dot-lines.eml"));
  }

  // The order matters: the tests take first_ to be message 1 and second_ to be message 2.
  void deliverBoth() {
    server_->deliver(kUser, first_);
    server_->deliver(kUser, second_);
  }

  TMailboxSettings settingsFor() {
    TMailboxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server_->port();
    settings.username = kUser;
    settings.password = kPassword;
    return settings;
  }

  // A pointer, so that the server starts in SetUp and is gone with the fixture, after the sessions
  // local to the test body.
  std::unique_ptr<DovecotServer> server_;
  QByteArray first_;
  QByteArray second_;
};

TEST_F(Pop3SessionDovecot, LogsInCountsAndRetrievesTheExactBytes) {
  deliverBoth();
  TPop3Session session(settingsFor());
  session.Connect();
  EXPECT_TRUE(session.Connected());
  EXPECT_TRUE(session.Capabilities().contains(QStringLiteral("USER")));

  EXPECT_EQ(session.CheckMessages(), 2);
  TInternetMessage message;
  ASSERT_EQ(session.Retrieve(1, message), kRetrieved);
  EXPECT_EQ(message.RawBytes(), first_);
  EXPECT_EQ(message.SenderAddress(), QStringLiteral("mario.rossi@example.it"));
  // Lines beginning with "." travel dot-stuffed and arrive as they were.
  QByteArray raw;
  ASSERT_EQ(session.RetrieveRaw(2, raw), kRetrieved);
  EXPECT_EQ(raw, second_);
  session.Disconnect();
  EXPECT_FALSE(session.Connected());
  // Retrieving alone removes nothing, even when the session ends with QUIT.
  EXPECT_EQ(server_->messages(kUser).size(), 2);
}

TEST_F(Pop3SessionDovecot, AnEmptyMailboxCountsZero) {
  TPop3Session session(settingsFor());
  session.Connect();
  EXPECT_EQ(session.CheckMessages(), 0);
  session.Disconnect();
}

TEST_F(Pop3SessionDovecot, RetrievingAMessageThatIsNotThereAnswersFalseAndKeepsTheMessage) {
  server_->deliver(kUser, first_);
  TPop3Session session(settingsFor());
  session.Connect();
  TInternetMessage message;
  // Loaded with a message other than the delivered one, so that overwriting it during the refused
  // retrieval would show.
  message.LoadFromBytes(second_);
  EXPECT_EQ(session.Retrieve(2, message), kRefused);
  EXPECT_EQ(message.RawBytes(), second_);
  // The session goes on after the refusal.
  EXPECT_EQ(session.Retrieve(1, message), kRetrieved);
  EXPECT_EQ(message.RawBytes(), first_);
  session.Disconnect();
}

TEST_F(Pop3SessionDovecot, DeletionTakesEffectWithQuit) {
  deliverBoth();
  TPop3Session session(settingsFor());
  session.Connect();
  ASSERT_EQ(session.CheckMessages(), 2);
  // DELE only marks the message; the server removes it when QUIT arrives, which is why the mailbox
  // is looked at after Disconnect().
  EXPECT_TRUE(session.Delete(1));
  // A marked message keeps its number and can no longer be retrieved.
  QByteArray raw;
  EXPECT_EQ(session.RetrieveRaw(1, raw), kRefused);
  EXPECT_EQ(session.RetrieveRaw(2, raw), kRetrieved);
  session.Disconnect();
  EXPECT_EQ(server_->messages(kUser), QList<QByteArray>{second_});
}

// Every way of ending a session other than QUIT leaves the marked messages on the server.
struct Ending {
  const char* name;
  // Takes the owning pointer by reference, so that an ending can destroy the session as well as
  // call it.
  std::function<void(std::unique_ptr<TPop3Session>&)> end;
};
void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Pop3SessionDovecotEnding : public Pop3SessionDovecot,
                                 public ::testing::WithParamInterface<Ending> {};

// Both messages are marked and accepted for deletion before the session ends, so an ending that
// sent QUIT would empty the mailbox.
TEST_P(Pop3SessionDovecotEnding, DeletesNothing) {
  deliverBoth();
  auto session = std::make_unique<TPop3Session>(settingsFor());
  session->Connect();
  ASSERT_TRUE(session->Delete(1));
  ASSERT_TRUE(session->Delete(2));
  GetParam().end(session);

  EXPECT_EQ(server_->messages(kUser), (QList<QByteArray>{first_, second_}));
  // A new login sees both messages again: the marks ended with the session that made them, and the
  // mailbox is free for the next one.
  TPop3Session next(settingsFor());
  next.Connect();
  EXPECT_EQ(next.CheckMessages(), 2);
  next.Disconnect();
}

// Drop ends the connection but leaves the object alive until the test returns; reset runs the
// destructor on a session still connected.
INSTANTIATE_TEST_SUITE_P(WithoutQuit, Pop3SessionDovecotEnding,
                         ::testing::Values(Ending{"Drop", [](auto& session) { session->Drop(); }},
                                           Ending{"Destructor",
                                                  [](auto& session) { session.reset(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
