// The POP3 session against faults a real server does not produce, played by a scripted server:
// each test states the whole conversation, so it also checks every command the client sends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "mail/message/InternetMessage.h"
#include "mail/pop3/Pop3Session.h"
#include "tests/support/ScriptedPop3Server.h"

namespace {

constexpr auto kRetrieved = TPop3Session::Retrieval::Retrieved;
constexpr auto kRefused = TPop3Session::Retrieval::Refused;

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("hunter2");
// One body line begins with a dot, so every retrieval of this message also goes through stuffing
// and unstuffing.
const QByteArray kMessage =
    "From: a@example.com\r\nSubject: Prova\r\n\r\n.una riga con punto\r\nfine\r\n";

// The greeting and login part of a transcript, which the tests put before their own conversation.
QString logIn() {
  return ScriptedPop3Server::logIn(kUser, kPassword);
}

TMailboxSettings settingsFor(quint16 port) {
  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = port;
  settings.username = kUser;
  settings.password = kPassword;
  return settings;
}

// Runs body, which must raise EMailboxError, and returns the message.
template <typename Body>
QString failureOf(Body body) {
  // Any other exception passes through and fails the test by itself. If nothing is raised, the
  // failure is recorded and the empty string returned makes the caller's check of the text fail
  // too.
  try {
    body();
  } catch (const EMailboxError& error) {
    return error.message();
  }
  ADD_FAILURE() << "no EMailboxError raised";
  return {};
}

// The refused CAPA is not an error: the capabilities stay empty and the login goes on with USER
// and PASS. "+OK 2 320" then counts as two messages.
TEST(Pop3SessionFaults, AServerWithoutCapaIsAccepted) {
  ScriptedPop3Server server(
      QStringLiteral("S: +OK POP3 server ready\n"
                     "C: CAPA\n"
                     "S: -ERR unknown command\n"
                     "C: USER anna\n"
                     "S: +OK\n"
                     "C: PASS hunter2\n"
                     "S: +OK maildrop locked and ready\n"
                     "C: STAT\n"
                     "S: +OK 2 320\n"
                     "C: QUIT\n"
                     "S: +OK bye\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  EXPECT_TRUE(session.Capabilities().isEmpty());
  EXPECT_EQ(session.CheckMessages(), 2);
  session.Disconnect();
  // finish() lists what departed from the transcript. Empty means the client sent the commands
  // stated, in that order, which is how these tests also catch a command too many.
  EXPECT_EQ(server.finish(), QStringList());
}

// The reply breaks off in the middle of a line, after a good "+OK". The bytes received so far must
// not reach the caller, so the message keeps its earlier content, and the session counts as
// closed.
TEST(Pop3SessionFaults, AConnectionDroppedInTheMiddleOfRetrRaises) {
  ScriptedPop3Server server(logIn() + ScriptedPop3Server::listing({120}) +
                            QStringLiteral("C: RETR 1\n"
                                           "S: +OK 120 octets\n"
                                           "S: Subject: interrotto\n"
                                           "S: \n"
                                           "S< una riga a met\n"
                                           "S.\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  TInternetMessage message;
  message.LoadFromBytes(kMessage);
  const QString failure = failureOf([&] { session.Retrieve(1, message); });
  EXPECT_TRUE(failure.contains(QStringLiteral("lost during RETR 1"))) << qPrintable(failure);
  EXPECT_TRUE(failure.contains(QStringLiteral("closed the connection"))) << qPrintable(failure);
  EXPECT_EQ(message.RawBytes(), kMessage);
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(server.finish(), QStringList());
}

TEST(Pop3SessionFaults, AServerSendingOneByteAtATimeIsReadCompletely) {
  // Turns the ordinary server steps into their slow forms. The login and the answer to QUIT are
  // slowed too, so single reply lines are put together from bytes as well as the body.
  QString slowRetrieval = ScriptedPop3Server::retrieval(1, kMessage);
  slowRetrieval.replace(QStringLiteral("S: "), QStringLiteral("S~ "))
      .replace(QStringLiteral("S% "), QStringLiteral("S/ "));
  ScriptedPop3Server server(logIn().replace(QStringLiteral("S: "), QStringLiteral("S~ ")) +
                            ScriptedPop3Server::listing({int(kMessage.size())}) + slowRetrieval +
                            QStringLiteral("C: QUIT\nS~ +OK\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  TInternetMessage message;
  ASSERT_EQ(session.Retrieve(1, message), kRetrieved);
  EXPECT_EQ(message.RawBytes(), kMessage);
  EXPECT_EQ(message.Subject(), QStringLiteral("Prova"));
  session.Disconnect();
  EXPECT_EQ(server.finish(), QStringList());
}

// A refusal concerns one message only. The listing appears once in the transcript, so the second
// retrieval relies on what the first one learned from LIST.
TEST(Pop3SessionFaults, ANegativeReplyToRetrLeavesTheMessageAndTheSessionAsTheyWere) {
  ScriptedPop3Server server(logIn() + ScriptedPop3Server::listing({50, 60}) +
                            QStringLiteral("C: RETR 1\n"
                                           "S: -ERR message is locked by another session\n") +
                            ScriptedPop3Server::retrieval(2, kMessage) +
                            QStringLiteral("C: QUIT\nS: +OK\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  TInternetMessage message;
  message.LoadFromBytes("Subject: precedente\r\n\r\n");
  EXPECT_EQ(session.Retrieve(1, message), kRefused);
  EXPECT_EQ(session.LastReply(), QStringLiteral("-ERR message is locked by another session"));
  EXPECT_EQ(message.Subject(), QStringLiteral("precedente"));
  ASSERT_EQ(session.Retrieve(2, message), kRetrieved);
  EXPECT_EQ(message.RawBytes(), kMessage);
  session.Disconnect();
  EXPECT_EQ(server.finish(), QStringList());
}

// Unlike a refused RETR, a refused STAT leaves no count to return, so it raises. The connection
// itself is sound, and the transcript still ends with an orderly QUIT.
TEST(Pop3SessionFaults, ANegativeReplyToStatRaisesWithTheServersReason) {
  ScriptedPop3Server server(logIn() + QStringLiteral("C: STAT\nS: -ERR mailbox unavailable\n"
                                                     "C: QUIT\nS: +OK\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  const QString failure = failureOf([&] { session.CheckMessages(); });
  EXPECT_TRUE(failure.contains(QStringLiteral("-ERR mailbox unavailable"))) << qPrintable(failure);
  session.Disconnect();
  EXPECT_EQ(server.finish(), QStringList());
}

// The first retrieval asks LIST before RETR. A loss there must raise: a refused result would tell
// the caller that the message is not available, when nothing is known about it.
TEST(Pop3SessionFaults, AConnectionLostBeforeTheFirstRetrievalRaisesInsteadOfAnsweringFalse) {
  ScriptedPop3Server server(logIn() + QStringLiteral("C: LIST\nS.\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  TInternetMessage message;
  const QString failure = failureOf([&] { session.Retrieve(1, message); });
  EXPECT_TRUE(failure.contains(QStringLiteral("lost during LIST"))) << qPrintable(failure);
  EXPECT_EQ(server.finish(), QStringList());
}

TEST(Pop3SessionFaults, ASilentServerTimesOutInsteadOfHanging) {
  // The server takes STAT and then stays silent until the client closes the connection, so what
  // ends the wait is the client's own timeout.
  ScriptedPop3Server server(logIn() + QStringLiteral("C: STAT\nC.\n"));
  TMailboxSettings settings = settingsFor(server.port());
  settings.readTimeout = std::chrono::seconds(1);
  TPop3Session session(settings);
  session.Connect();
  const QString failure = failureOf([&] { session.CheckMessages(); });
  EXPECT_TRUE(failure.contains(QStringLiteral("no answer within 1 s"))) << qPrintable(failure);
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(server.finish(), QStringList());
}

// The transcript expects the connection to close right after the deletion. A QUIT would show up in
// finish(), and on a real server would carry the deletion out.
TEST(Pop3SessionFaults, DropSendsNoQuit) {
  ScriptedPop3Server server(logIn() + ScriptedPop3Server::listing({50}) +
                            QStringLiteral("C: DELE 1\nS: +OK message 1 deleted\nC.\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  EXPECT_TRUE(session.Delete(1));
  session.Drop();
  EXPECT_EQ(server.finish(), QStringList());
}

// The session checks the number against LIST's answer. No RETR or DELE for message 2 is in the
// transcript, so sending either would be reported.
TEST(Pop3SessionFaults, ANumberTheServerDidNotListIsNotRetrieved) {
  ScriptedPop3Server server(logIn() + ScriptedPop3Server::listing({50}) +
                            QStringLiteral("C: QUIT\nS: +OK\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  QByteArray raw;
  EXPECT_EQ(session.RetrieveRaw(2, raw), kRefused);
  EXPECT_FALSE(session.Delete(2));
  session.Disconnect();
  EXPECT_EQ(server.finish(), QStringList());
}

TEST(Pop3SessionRetrieval, KeepsEveryByteTheServerSent) {
  // An array and not a pointer, so that sizeof gives its full length despite the NUL inside; the
  // one taken off below is the terminator.
  static const char kOdd[] =
      "Subject: bytes\r\n\r\nNUL\0inside\r\nlone\rCR, lone\nLF\r\n.dot\r\n\xe8\xff\r\n";
  // After the odd bytes comes a single line of 70000 characters, so the body is also far longer
  // than a usual mail line.
  const QByteArray odd = QByteArray(kOdd, sizeof kOdd - 1) + QByteArray(70000, 'x') + "\r\n";
  // Makes sure the NUL is really in the test data, since a conversion that stopped there would
  // leave the test passing without checking it.
  ASSERT_EQ(std::count(odd.begin(), odd.end(), '\0'), 1);
  ScriptedPop3Server server(logIn() + ScriptedPop3Server::listing({int(odd.size())}) +
                            ScriptedPop3Server::retrieval(1, odd) +
                            QStringLiteral("C: QUIT\nS: +OK\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  QByteArray raw;
  ASSERT_EQ(session.RetrieveRaw(1, raw), kRetrieved);
  EXPECT_EQ(raw, odd);
  session.Disconnect();
  EXPECT_EQ(server.finish(), QStringList());
}

// A reply that holds no message is no retrieval: nothing is given, LastReply says why, and the
// session goes on with the next message.
struct EmptyBody {
  const char* name;
  // The body before the end line. The cases range from no bytes at all to three line ends, and all
  // of them count as empty.
  QByteArray bytes;
};
void PrintTo(const EmptyBody& body, std::ostream* out) {
  *out << body.name;
}

class Pop3SessionEmptyRetrieval : public ::testing::TestWithParam<EmptyBody> {};

// LIST gives 300 bytes for message 1, so the emptiness shows only when the body has been read. The
// reply is read to its end, or the next retrieval would take its remains for an answer.
TEST_P(Pop3SessionEmptyRetrieval, IsRefused) {
  const QByteArray& empty = GetParam().bytes;
  ScriptedPop3Server server(logIn() + ScriptedPop3Server::listing({300, int(kMessage.size())}) +
                            ScriptedPop3Server::retrieval(1, empty) +
                            ScriptedPop3Server::retrieval(2, kMessage) +
                            QStringLiteral("C: QUIT\nS: +OK\n"));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  // A marker the session must not touch when it refuses.
  QByteArray raw = "before";
  EXPECT_EQ(session.RetrieveRaw(1, raw), kRefused);
  EXPECT_EQ(raw, "before");
  // The server's own line with the session's reason added. For three line ends it reads "+OK 6
  // octets, but the message it sent is empty".
  EXPECT_EQ(session.LastReply(),
            QStringLiteral("+OK %1 octets, but the message it sent is empty").arg(empty.size()));
  ASSERT_EQ(session.RetrieveRaw(2, raw), kRetrieved);
  EXPECT_EQ(raw, kMessage);
  session.Disconnect();
  EXPECT_EQ(server.finish(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Bodies, Pop3SessionEmptyRetrieval,
                         ::testing::Values(EmptyBody{"NothingAtAll", ""},
                                           EmptyBody{"OneLineEnd", "\r\n"},
                                           EmptyBody{"OnlyLineEnds", "\r\n\r\n\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name of the longest kind RFC 1939 allows (70 characters), for message number.
QString longName(int number) {
  // Pads the number on the left with "u" to 70 characters: 12 becomes 68 times "u" and then "12".
  // The names are all different, as long as the number fits the width.
  return QStringLiteral("%1").arg(number, 70, 10, QLatin1Char('u'));
}

// count lines, line(n) each.
template <typename Line>
QByteArray linesOf(int count, Line line) {
  // Numbered from 1 as POP3 does. Each line gets its CR LF here, so line(n) must return the text
  // without it.
  QByteArray lines;
  for (int n = 1; n <= count; ++n) lines += line(n) + "\r\n";
  return lines;
}

// The positive answer to command with the lines, in one step of the transcript (a step per line
// would make a large one slow to play).
QString answer(const char* command, const QByteArray& lines) {
  // The doubled backslashes leave the end line's CR LF as escapes for the server to decode, while
  // the last real newline ends the step of the transcript.
  return QStringLiteral("C: ") + QLatin1String(command) + QStringLiteral("\nS: +OK\nS% ") +
         ScriptedServer::escaped(lines) + QStringLiteral(".\\r\\n\n");
}

// Every message is given the same size of 1000, as only the number of entries matters here.
QString listingOf(int count) {
  return answer("LIST", linesOf(count, [](int n) { return QByteArray::number(n) + " 1000"; }));
}

// A mailbox kept on the server grows past what a LIST answer may be (16 MB): its names are read
// whole all the same.
TEST(Pop3SessionUidl, OfAKeptMailboxIsReadWholePast16Mb) {
  // A line holds the number, a blank, 70 characters and CR LF. For 230000 messages that makes
  // 18058895 bytes, against 16777216 for 16 MB; the LIST answer, with its short lines, stays under
  // 3 MB.
  constexpr int kCount = 230000;
  const QByteArray names =
      linesOf(kCount, [](int n) { return QByteArray::number(n) + ' ' + longName(n).toLatin1(); });
  // Guards the premise: with shorter names or fewer messages the test would pass without ever
  // crossing the limit.
  ASSERT_GT(names.size(), 16 * 1024 * 1024);
  ScriptedPop3Server server(logIn() + QStringLiteral("C: STAT\nS: +OK %1 0\n").arg(kCount) +
                            listingOf(kCount) + answer("UIDL", names) +
                            QStringLiteral("C: QUIT\nS: +OK\n"));
  TMailboxSettings settings = settingsFor(server.port());
  // With this set, List() sends UIDL after STAT and LIST; the transcript expects the three in that
  // order.
  settings.listUids = true;
  TPop3Session session(settings);
  session.Connect();
  const QList<TMailboxEntry> listed = session.List();
  ASSERT_EQ(listed.size(), kCount);
  // Checks each name against its own number, so entries shifted or mixed up while reading the long
  // answer would be found. ASSERT stops at the first, instead of reporting up to 230000.
  for (const TMailboxEntry& entry : listed)
    ASSERT_EQ(entry.uid, longName(int(entry.id))) << entry.id;
  session.Disconnect();
  EXPECT_EQ(server.finish(), QStringList());
}

// A UIDL answer that never ends is given up as soon as it passes its budget, which follows the
// messages LIST gave, whatever STAT claims, never below LIST's own and never above 64 MB.
struct EndlessUidl {
  const char* name;
  // How many messages LIST gives, which is the number the budget must follow.
  int listed;
  // The number of bytes that the failure message must name.
  qint64 budget;
};
void PrintTo(const EndlessUidl& uidl, std::ostream* out) {
  *out << uidl.name;
}

class Pop3SessionEndlessUidl : public ::testing::TestWithParam<EndlessUidl> {};

// STAT claims 4294967295 messages in every case. A budget taken from it would sit at the ceiling
// each time, and the two smaller cases would fail.
TEST_P(Pop3SessionEndlessUidl, IsGivenUpAtItsBudget) {
  ScriptedPop3Server server(logIn() + QStringLiteral("C: STAT\nS: +OK 4294967295 0\n") +
                            listingOf(GetParam().listed) +
                            QStringLiteral("C: UIDL\nS: +OK\nS* 1 endless\n"));
  TMailboxSettings settings = settingsFor(server.port());
  settings.listUids = true;
  TPop3Session session(settings);
  session.Connect();
  const QString failure = failureOf([&] { session.List(); });
  EXPECT_TRUE(failure.endsWith(
      QStringLiteral("answered UIDL with more than %1 bytes").arg(GetParam().budget)))
      << qPrintable(failure);
  // The rest of the answer is still coming and cannot be skipped, so the connection is given up
  // without a QUIT.
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(server.finish(), QStringList());
}

// The budget is 84 bytes for each listed message, within the two bounds. Three messages give 252,
// raised to 16777216; 250000 give 21000000, used as it is; 900000 give 75600000, cut to 67108864.
// Even the last LIST answer is below 12 MB, so it is UIDL that fails.
INSTANTIATE_TEST_SUITE_P(Cases, Pop3SessionEndlessUidl,
                         ::testing::Values(EndlessUidl{"SmallMailbox", 3, 16 * 1024 * 1024},
                                           EndlessUidl{"LargeMailbox", 250000, 250000 * 84},
                                           EndlessUidl{"PastTheCeiling", 900000, 64 * 1024 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages over the size limit: nothing kept, the session goes on, or ends at the deadline.
struct Oversize {
  const char* name;
  int announced;           // the size LIST gives for message 1
  QString firstRetrieval;  // the conversation about message 1, after LIST
  // Chooses both the end of the transcript and the checks made: message 2 and QUIT, or a
  // connection closed by the client.
  bool sessionGoesOn;
  const char* failure;  // when it does not
};
void PrintTo(const Oversize& oversize, std::ostream* out) {
  *out << oversize.name;
}

class Pop3SessionOversize : public ::testing::TestWithParam<Oversize> {};

// The limit is 1000 bytes. Message 2 is listed at 60, so it can show that the session is still in
// step after message 1 was skipped.
TEST_P(Pop3SessionOversize, KeepsNothingOfIt) {
  const Oversize& c = GetParam();
  QString transcript = logIn() + ScriptedPop3Server::listing({c.announced, 60}) + c.firstRetrieval;
  // When the session does not go on, the transcript expects the client to close without another
  // command.
  transcript += c.sessionGoesOn ? ScriptedPop3Server::retrieval(2, kMessage) +
                                      QStringLiteral("C: QUIT\nS: +OK\n")
                                : QStringLiteral("C.\n");
  ScriptedPop3Server server(transcript);
  TMailboxSettings settings = settingsFor(server.port());
  // Keeps the failing cases short. The failure texts name 2 s and not this 1 s: a whole reply has
  // a deadline apart from the timeout of a single read.
  settings.readTimeout = std::chrono::seconds(1);
  settings.maxMessageSize = 1000;
  TPop3Session session(settings);
  session.Connect();
  QByteArray raw = "before";
  if (c.sessionGoesOn) {
    // A result of its own, so that the caller can tell a message over the limit from one the
    // server refused.
    EXPECT_EQ(session.RetrieveRaw(1, raw), TPop3Session::Retrieval::TooLarge);
    EXPECT_EQ(raw, "before");
    EXPECT_EQ(session.RetrieveRaw(2, raw), kRetrieved);
    EXPECT_EQ(raw, kMessage);
    session.Disconnect();
  } else {
    const QString failure = failureOf([&] { session.RetrieveRaw(1, raw); });
    EXPECT_TRUE(failure.contains(QLatin1String(c.failure))) << qPrintable(failure);
    EXPECT_FALSE(session.Connected());
  }
  EXPECT_EQ(server.finish(), QStringList());
}

// The first case has no conversation about message 1, so a RETR for it would be reported. The
// second sends 200 lines of 32 bytes, 6400 in all, though LIST said 500: the announced size is not
// relied on, and the bytes are counted as they come.
INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3SessionOversize,
    ::testing::Values(
        // Announced over the limit: not even asked for.
        Oversize{"Announced", 2000, QString(), true, ""},
        // Announced under it, grown past it: read to its end and dropped.
        Oversize{"GrownPastTheLimit", 500,
                 QStringLiteral("C: RETR 1\nS: +OK\nS% ") +
                     ScriptedPop3Server::escaped(QByteArray(30, 'y') + "\r\n").repeated(200) +
                     QStringLiteral(".\\r\\n\n"),
                 true, ""},
        // A reply that never ends: given up at the command's deadline, without QUIT.
        Oversize{"Endless", 500, QStringLiteral("C: RETR 1\nS: +OK\nS* endless line\n"), false,
                 "lost during RETR 1: no complete answer within 2 s"},
        // A byte now and then keeps every single read short of the timeout, not the deadline.
        Oversize{"Trickling", 500, QStringLiteral("C: RETR 1\nS: +OK\nT: 300 Subject: slow\n"),
                 false, "lost during RETR 1: no complete answer within 2 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed QUIT changes nothing for the caller: the connection is closed all the same.
class Pop3SessionQuitFailure : public ::testing::TestWithParam<const char*> {};

// Disconnect() must return normally both when the server answers QUIT with an error and when it
// closes without any answer.
TEST_P(Pop3SessionQuitFailure, IsSwallowed) {
  ScriptedPop3Server server(logIn() + QStringLiteral("C: QUIT\n") +
                            QString::fromLatin1(GetParam()));
  TPop3Session session(settingsFor(server.port()));
  session.Connect();
  EXPECT_NO_THROW(session.Disconnect());
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(server.finish(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Replies, Pop3SessionQuitFailure,
                         ::testing::Values("S: -ERR some deleted messages not removed\n", "S.\n"),
                         [](const auto& info) {
                           // The parameters are pieces of transcript, with blanks and punctuation
                           // that a test name may not hold, so the names are chosen by position. A
                           // third value would need a name here, or it would share "NoReply".
                           return std::string(info.index == 0 ? "NegativeReply" : "NoReply");
                         });

}  // namespace
