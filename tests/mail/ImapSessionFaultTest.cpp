// The IMAP session against a scripted server, for the faults a real server does not make: a
// literal that never ends or never stops, a connection dropped in a FETCH, a NO to the MOVE,
// answers that grow without end. (The faults of the opening, the same for POP3, are in
// MailboxSignInFaultTest.)
#include <gtest/gtest.h>

#include "mail/imap/ImapSession.h"
#include "tests/support/ScriptedImapServer.h"

namespace {

using After = TImapSession::AfterImport;
using Retrieval = TImapSession::Retrieval;

const QString kUser = QStringLiteral("mario");
const QString kPassword = QStringLiteral("segreta");
// With these the session moves by UID MOVE. Tests that need the longer way, copy, mark and
// expunge, pass a shorter list.
const QString kMoveCapabilities = QStringLiteral("IMAP4rev1 UIDPLUS MOVE");
// 45 bytes long, a number the cases below rely on. The line that begins with "." must arrive as it
// is, since IMAP, unlike POP3, does not double such dots.
const QByteArray kMessage = "Subject: prova\r\n\r\nRiga uno\r\n.Riga col punto\r\n";

// The settings of a session to the scripted server, with a short read timeout so that silence
// fails fast.
TMailboxSettings settingsTo(const ScriptedServer& server, After after = After::Keep,
                            const QString& target = {}) {
  TMailboxSettings settings;
  settings.host = QStringLiteral("127.0.0.1");
  settings.port = server.port();
  settings.username = kUser;
  settings.password = kPassword;
  settings.tlsMode = TTlsMode::None;
  // The failure texts of the fetch faults depend on this value: silence is reported after 1 s, an
  // answer that goes on without completing after 2 s.
  settings.readTimeout = std::chrono::seconds(1);
  settings.afterImport = after;
  settings.targetFolder = target;
  return settings;
}

std::unique_ptr<TImapSession> sessionTo(const ScriptedServer& server, After after = After::Keep,
                                        const QString& target = {}) {
  return std::make_unique<TImapSession>(settingsTo(server, after, target));
}

// The client said what the transcript expects, and nothing else.
void expectFollowed(ScriptedServer& server) {
  // Call it once the session has ended by Disconnect or Drop, since the script may still be
  // waiting for the client to leave. The departures are the points where the client did not keep
  // to the script, printed one to a line.
  const QStringList departures = server.finish();
  EXPECT_TRUE(departures.isEmpty()) << departures.join(QLatin1Char('\n')).toStdString();
}

// Turns a failure into text that can be compared. Only EMailboxError is caught; another exception
// goes through and fails the test. Tests that expect success compare with the "<no failure>"
// returned here, so the two must stay the same.
QString failureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const EMailboxError& error) {
    return error.message();
  }
  return QStringLiteral("<no failure>");
}

// In a transcript "C:" is a line the client must send, "S:" a line the server sends, and "C." the
// client closing the connection. The numbers are the tags of the commands: the log-in and the
// opening of the folder take 1 to 5, so what follows starts at 6. A command added or removed
// shifts the tags after it.
TEST(ImapSessionFaults, ImportsAndMovesByTheTranscript) {
  // The target folder is looked for as soon as the folder is open, before anything is imported.
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 1) +
                            ScriptedImapServer::folderFound(6, "Archivio") +
                            ScriptedImapServer::listing(7, {{7, kMessage.size()}}) +
                            ScriptedImapServer::fetch(8, 7, kMessage) +
                            "C: 9 UID MOVE 7 Archivio\n"
                            "S: * 1 EXPUNGE\n"
                            "S: 9 OK moved\n"
                            "C: 10 LOGOUT\n"
                            "S: * BYE see you\n"
                            "S: 10 OK done\n"
                            "C.\n");
  auto imap = sessionTo(server, After::Move, QStringLiteral("Archivio"));
  imap->Connect();
  const auto listed = imap->List();
  ASSERT_EQ(listed.size(), 1);
  // The message is number 1 in the folder but has UID 7, so a session that confused the two would
  // fail here or send the wrong command.
  EXPECT_EQ(listed[0].id, 7);
  QByteArray raw;
  ASSERT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Retrieved);
  EXPECT_EQ(raw, kMessage);
  imap->Imported(listed[0]);
  imap->Disconnect();
  expectFollowed(server);
}

// Shows that neither the fetch of the next message nor a move holds up the import. The second
// fetch has tag 9, before the first move with tag 10, and the two moves follow one another without
// an answer in between.
TEST(ImapSessionFaults, FetchesAheadAndMovesWithoutWaitingForTheAnswers) {
  const QByteArray second = "Subject: seconda\r\n\r\nAltro testo\r\n";
  // Both expunges are for message 1: once the first message is gone, the second takes its number.
  // "S%" lines carry bytes with their line ends written out as escapes, so that a literal is sent
  // exactly as long as announced.
  ScriptedImapServer server(
      ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 2) +
      ScriptedImapServer::folderFound(6, "Archivio") +
      ScriptedImapServer::listing(7, {{7, kMessage.size()}, {8, second.size()}}) +
      ScriptedImapServer::fetch(8, 7, kMessage) +
      // Sent ahead while the first message is stored.
      QStringLiteral("C: 9 UID FETCH 8 (UID BODY.PEEK[])\n"
                     "S: * 2 FETCH (UID 8 BODY[] {%1}\n"
                     "S% %2)\\r\\n\n"
                     "S: 9 OK done\n")
          .arg(second.size())
          .arg(ScriptedServer::escaped(second)) +
      // The server answers the first move only once the second has come: a client that waited
      // for the answer would never send the second.
      "C: 10 UID MOVE 7 Archivio\n"
      "C: 11 UID MOVE 8 Archivio\n"
      "S: * 1 EXPUNGE\n"
      "S: 10 OK moved\n"
      "S: * 1 EXPUNGE\n"
      "S: 11 OK moved\n"
      "C: 12 LOGOUT\n"
      "S: 12 OK bye\n"
      "C.\n");
  auto imap = sessionTo(server, After::Move, QStringLiteral("Archivio"));
  imap->Connect();
  const auto listed = imap->List();
  QList<QByteArray> retrieved;
  // The first pass sends the fetch of UID 7, the fetch ahead of UID 8 and the move of 7. The
  // second pass finds the body of UID 8 already asked for and sends only its move. A session that
  // waited in Imported would meet silence until the read timeout.
  for (qsizetype i = 0; i < listed.size(); ++i) {
    QByteArray raw;
    ASSERT_EQ(imap->Retrieve(listed[i], raw), Retrieval::Retrieved);
    imap->RetrieveAhead(listed, i + 1);
    retrieved << raw;
    imap->Imported(listed[i]);
  }
  imap->Disconnect();
  // The parentheses keep the commas inside the braces from splitting the arguments of the macro.
  EXPECT_EQ(retrieved, (QList<QByteArray>{kMessage, second}));
  expectFollowed(server);
}

// A body belongs to a message by its UID, not by the command during which it arrives. The body of
// UID 9 comes during tag 8 and has to be kept until its turn.
TEST(ImapSessionFaults, BodiesOfPipelinedFetchesCountInWhateverAnswerTheyCome) {
  const QByteArray second = "Subject: seconda\r\n\r\nAltro testo\r\n";
  const QByteArray third = "Subject: terza\r\n\r\nAncora\r\n";
  // Writes one untagged FETCH answer. `number` is the place in the folder and `uid` the lasting
  // identifier; the count in braces is the size of the message before escaping, because that is
  // what travels.
  const auto body = [](int number, int uid, const QByteArray& message) {
    return QStringLiteral("S: * %1 FETCH (UID %2 BODY[] {%3}\nS% %4)\\r\\n\n")
        .arg(number)
        .arg(uid)
        .arg(message.size())
        .arg(ScriptedServer::escaped(message));
  };
  // Both fetches sent ahead are answered at once, the later message first, inside the answer to
  // the earlier fetch.
  ScriptedImapServer server(
      ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 3, QStringLiteral("EXAMINE")) +
      ScriptedImapServer::listing(6,
                                  {{7, kMessage.size()}, {8, second.size()}, {9, third.size()}}) +
      ScriptedImapServer::fetch(7, 7, kMessage) +
      "C: 8 UID FETCH 8 (UID BODY.PEEK[])\n"
      "C: 9 UID FETCH 9 (UID BODY.PEEK[])\n" +
      body(3, 9, third) + body(2, 8, second) +
      "S: 8 OK done\n"
      "S: 9 OK done\n");
  // With the default Keep the folder is opened read-only, which is why the transcript asks logIn
  // for EXAMINE.
  auto imap = sessionTo(server);
  imap->Connect();
  const auto listed = imap->List();
  QList<QByteArray> retrieved;
  for (qsizetype i = 0; i < listed.size(); ++i) {
    QByteArray raw;
    EXPECT_EQ(imap->Retrieve(listed[i], raw), Retrieval::Retrieved)
        << imap->LastReply().toStdString();
    // After the first message this sends the fetches of UIDs 8 and 9 together. On the later passes
    // nothing is left to send, and a repeated fetch would depart from the transcript.
    imap->RetrieveAhead(listed, i + 1);
    retrieved << raw;
  }
  EXPECT_EQ(retrieved, (QList<QByteArray>{kMessage, second, third}));
  // The transcript has no LOGOUT, so the session is dropped and not disconnected.
  imap->Drop();
  expectFollowed(server);
}

// One way for the answer to a fetch to go wrong so badly that the connection cannot be used any
// more.
struct Fault {
  const char* name;
  QString afterListing;  // the conversation from the fetch of UID 7 (tag 7) on
  const char* failure;   // what the failure says
};
void PrintTo(const Fault& fault, std::ostream* out) {
  *out << fault.name;
}

class ImapFetchFaults : public ::testing::TestWithParam<Fault> {};

// The message is listed with 100 bytes, and its fetch is answered as the case says. Whatever the
// fault, Retrieve must throw, name the server with its port, leave the session disconnected and
// hand out no part of the body.
TEST_P(ImapFetchFaults, EndTheSessionWithAReason) {
  ScriptedImapServer server(
      ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 1, QStringLiteral("EXAMINE")) +
      ScriptedImapServer::listing(6, {{7, 100}}) + GetParam().afterListing);
  auto imap = sessionTo(server);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  const QString failure = failureOf([&] { imap->Retrieve(listed[0], raw); });
  EXPECT_TRUE(failure.contains(QLatin1String(GetParam().failure))) << failure.toStdString();
  EXPECT_TRUE(failure.contains(QStringLiteral("127.0.0.1:%1").arg(server.port())));
  EXPECT_FALSE(imap->Connected());
  EXPECT_TRUE(raw.isEmpty());
  // The departures are not judged here: the client breaks off in the middle of the conversation,
  // at a point that differs from case to case.
  server.finish();
}

// The first case is silent for 3000 ms, longer than the read timeout of 1 s, so the client gives
// up by itself. In the case that never stops, bytes keep coming and that timeout cannot end it;
// the deadline of 2 s does. Its 4000000000 is more than a signed 32-bit number holds, but still a
// valid IMAP literal size. The line "* 1 EXPUNGED" ends the session here, while after a successful
// EXPUNGE it is passed over, as ImapUnreadableAnswer shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapFetchFaults,
    ::testing::Values(
        Fault{"LiteralThatNeverEnds",
              "C: 7 UID FETCH 7 (UID BODY.PEEK[])\n"
              "S: * 1 FETCH (UID 7 BODY[] {100}\n"
              "S< Subject: a mezzo\n"
              "P: 3000\n",
              "lost during UID FETCH 7 BODY.PEEK[]: no answer within 1 s"},
        Fault{"ConnectionDroppedInTheFetch",
              "C: 7 UID FETCH 7 (UID BODY.PEEK[])\n"
              "S: * 1 FETCH (UID 7 BODY[] {100}\n"
              "S< Subject: a mezzo\n"
              "S.\n",
              "lost during UID FETCH 7 BODY.PEEK[]: the server closed the connection"},
        // Far more than announced, and more than the size limit, for as long as the client
        // listens: the bytes are dropped as they come, and the command's deadline ends it.
        Fault{"LiteralThatNeverStops",
              "C: 7 UID FETCH 7 (UID BODY.PEEK[])\n"
              "S: * 1 FETCH (UID 7 BODY[] {4000000000}\n"
              "S* Riga senza fine di un messaggio che non finisce mai\n",
              "lost during UID FETCH 7 BODY.PEEK[]: no complete answer within 2 s"},
        // Untagged answers without end are not held either: they have a budget.
        Fault{"AnswerThatGrowsWithoutEnd",
              "C: 7 UID FETCH 7 (UID BODY.PEEK[])\n"
              "S* * OK ancora qui\n",
              "the answer grew past"},
        // The data of a fetch is the message: a line among it that cannot be read ends it.
        Fault{"UnreadableLineAmongTheData",
              "C: 7 UID FETCH 7 (UID BODY.PEEK[])\n"
              "S: * 1 EXPUNGED\n"
              "S: * 1 FETCH (UID 7 BODY[] {5}\n"
              "S% abcde)\\r\\n\n"
              "S: 7 OK done\n",
              "Unreadable answer of the mail server 127.0.0.1"},
        Fault{"NotImap",
              "C: 7 UID FETCH 7 (UID BODY.PEEK[])\n"
              "S: HTTP/1.1 400 Bad Request\n"
              "S.\n",
              "127.0.0.1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The listing announces 100 bytes, below the limit of 1000, so the body is asked for and 3000
// bytes arrive. The session must read them to the end without keeping them: otherwise the rest
// would be taken for the answer to the next command.
TEST(ImapSessionFaults, ABodyPastTheLimitIsDroppedAndTheSessionGoesOn) {
  const QByteArray large(3000, 'x');
  ScriptedImapServer server(
      ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 2, QStringLiteral("EXAMINE")) +
      ScriptedImapServer::listing(6, {{7, 100}, {8, kMessage.size()}}) +
      ScriptedImapServer::fetch(7, 7, large) + ScriptedImapServer::fetch(8, 8, kMessage));
  TMailboxSettings settings = settingsTo(server);
  // Lies between the 100 bytes announced and the 3000 sent, so that the limit is passed by the
  // body and not by the listed size.
  settings.maxMessageSize = 1000;
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  EXPECT_EQ(imap->Retrieve(listed[0], raw), Retrieval::TooLarge);
  EXPECT_TRUE(raw.isEmpty());
  // The same `raw` is used again, and the message after the dropped one must come out whole.
  EXPECT_EQ(imap->Retrieve(listed[1], raw), Retrieval::Retrieved);
  EXPECT_EQ(raw, kMessage);
  imap->Drop();
  expectFollowed(server);
}

// A move is sent without waiting, so its refusal comes to light later, here in Disconnect. That
// call still has to read the answer, send LOGOUT and close before it throws.
TEST(ImapSessionFaults, ANoToTheMoveIsRaisedWhenItsAnswerIsReadAndTheSessionEndsWell) {
  // The target is not there, which takes three commands: LIST for the exact name, LIST of its
  // whole level for a name in another case, then CREATE. The listing therefore has tag 9 and not
  // 7.
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 1) +
                            "C: 6 LIST \"\" \"Archivio\"\n"
                            "S: 6 OK nothing listed\n"
                            "C: 7 LIST \"\" \"%\"\n"
                            "S: * LIST () \"/\" INBOX\n"
                            "S: 7 OK done\n"
                            "C: 8 CREATE Archivio\n"
                            "S: 8 OK created\n" +
                            ScriptedImapServer::listing(9, {{7, kMessage.size()}}) +
                            ScriptedImapServer::fetch(10, 7, kMessage) +
                            "C: 11 UID MOVE 7 Archivio\n"
                            "S: 11 NO [OVERQUOTA] Quota exceeded\n"
                            "C: 12 LOGOUT\n"
                            "S: 12 OK bye\n"
                            "C.\n");
  QStringList created;
  TMailboxSettings settings = settingsTo(server, After::Move, QStringLiteral("Archivio"));
  settings.onFolderCreated = [&](const QString& name) { created << name; };
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  ASSERT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Retrieved);
  // The move is sent without waiting for its answer, which the end of the session reads.
  imap->Imported(listed[0]);
  // Disconnect throws and yet ends the session: the next line finds it disconnected, and the
  // transcript has seen the LOGOUT.
  const QString failure = failureOf([&] { imap->Disconnect(); });
  EXPECT_FALSE(imap->Connected());
  // The failure names the command and gives the text of the server without the code in brackets,
  // [OVERQUOTA].
  EXPECT_EQ(failure, QStringLiteral("The mail server 127.0.0.1:%1 refused UID MOVE 7 Archivio: "
                                    "Quota exceeded")
                         .arg(server.port()));
  // Reported although the move into the folder failed later, since the folder does exist now.
  EXPECT_EQ(created, QStringList{QStringLiteral("Archivio")});
  expectFollowed(server);
}

// Unlike a move, a copy must be answered before the next step. Marking the original deleted after
// a copy that failed would lose the message at the next expunge. The transcript has no UID STORE,
// so sending one would show up as a departure.
TEST(ImapSessionFaults, ANoToTheCopyStopsBeforeTheMessageIsMarkedDeleted) {
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, "IMAP4rev1 UIDPLUS", 1) +
                            ScriptedImapServer::folderFound(6, "Archivio") +
                            ScriptedImapServer::listing(7, {{7, kMessage.size()}}) +
                            ScriptedImapServer::fetch(8, 7, kMessage) +
                            "C: 9 UID COPY 7 Archivio\n"
                            "S: 9 NO Mailbox is full\n"
                            "C.\n");
  auto imap = sessionTo(server, After::Move, QStringLiteral("Archivio"));
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  ASSERT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Retrieved);
  // Imported itself throws, because it waits for the answer to the copy.
  EXPECT_TRUE(failureOf([&] {
                imap->Imported(listed[0]);
              }).endsWith(QStringLiteral("refused UID COPY 7 Archivio: Mailbox is full")));
  // Drop and not Disconnect: after the refusal the transcript expects the connection to close
  // without LOGOUT.
  imap->Drop();
  expectFollowed(server);
}

}  // namespace

// What a server sends for a message must be the message: anything less leaves it in the folder,
// refused with why, and the session goes on.
struct NotTheMessage {
  const char* name;
  QString answer;       // the untagged answer to UID FETCH 7 (UID BODY.PEEK[])
  const char* because;  // what LastReply says
};
void PrintTo(const NotTheMessage& fault, std::ostream* out) {
  *out << fault.name;
}

class ImapNotTheMessage : public ::testing::TestWithParam<NotTheMessage> {};

// Two messages of 45 bytes are listed. The first gets the answer of the case, followed by a normal
// OK, so the fault can be found only by looking at the data. The second is fetched as usual, to
// show that the connection is still in step.
TEST_P(ImapNotTheMessage, IsRefusedAndTheNextMessageIsRetrieved) {
  ScriptedImapServer server(
      ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 2) +
      ScriptedImapServer::listing(6, {{7, kMessage.size()}, {8, kMessage.size()}}) +
      "C: 7 UID FETCH 7 (UID BODY.PEEK[])\n" + GetParam().answer + "S: 7 OK done\n" +
      ScriptedImapServer::fetch(8, 8, kMessage) +
      // Only the message retrieved whole is deleted.
      "C: 9 UID STORE 8 +FLAGS.SILENT (\\Deleted)\n"
      "S: 9 OK done\n"
      "C: 10 UID EXPUNGE 8\n"
      "S: 10 OK done\n"
      "C: 11 LOGOUT\n"
      "S: 11 OK bye\n"
      "C.\n");
  auto imap = sessionTo(server, After::Delete);
  imap->Connect();
  const auto listed = imap->List();
  ASSERT_EQ(listed.size(), 2);
  QByteArray raw;
  EXPECT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Refused);
  EXPECT_TRUE(raw.isEmpty());
  // LastReply is read before the next Retrieve, while it still tells why this message was refused.
  EXPECT_TRUE(imap->LastReply().contains(QLatin1String(GetParam().because)))
      << imap->LastReply().toStdString();
  ASSERT_EQ(imap->Retrieve(listed[1], raw), Retrieval::Retrieved);
  EXPECT_EQ(raw, kMessage);
  // Only the second message is passed to Imported, and so the UID STORE and the UID EXPUNGE must
  // name 8 and not 7.
  imap->Imported(listed[1]);
  imap->Disconnect();
  expectFollowed(server);
}

// NIL, "" and {0} are three ways to write an empty value in IMAP, and none of them is a message.
// The last two cases send the same 16 bytes, "Subject: prova" with its line end. In one the
// section gives it away, [HEADER] instead of [], in the other the size: 16 bytes against the 45
// announced.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapNotTheMessage,
    ::testing::Values(
        NotTheMessage{"Nil", "S: * 1 FETCH (UID 7 BODY[] NIL)\n", "with UID 7 empty"},
        NotTheMessage{"EmptyQuoted", "S: * 1 FETCH (UID 7 BODY[] \"\")\n", "with UID 7 empty"},
        NotTheMessage{"EmptyLiteral", "S: * 1 FETCH (UID 7 BODY[] {0}\nS: )\n", "with UID 7 empty"},
        NotTheMessage{"HeaderSectionOnly",
                      "S: * 1 FETCH (UID 7 BODY[HEADER] {16}\nS% Subject: prova\\r\\n)\\r\\n\n",
                      "only a part of the message with UID 7"},
        NotTheMessage{"FarBelowTheAnnouncedSize",
                      "S: * 1 FETCH (UID 7 BODY[] {16}\nS% Subject: prova\\r\\n)\\r\\n\n",
                      "sent 16 bytes of the message with UID 7, which it had announced as 45"}),
    [](const auto& info) { return std::string(info.param.name); });

// EXISTS may claim any number, and the listing never end: its budget is fixed, whatever EXISTS.
TEST(ImapSessionFaults, AListingWithoutEndStopsAtItsBudgetWhateverExistsClaims) {
  // 4294967295 is the largest number 32 bits can hold. Room set aside or a budget worked out in
  // proportion to it would be enormous. The "S*" line is sent over and over, so the listing does
  // not reach its tagged answer.
  ScriptedImapServer server(
      ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 1, QStringLiteral("EXAMINE"))
          .replace(QStringLiteral("* 1 EXISTS"), QStringLiteral("* 4294967295 EXISTS")) +
      "C: 6 UID FETCH 1:* (UID RFC822.SIZE)\n"
      "S* * 1 FETCH (UID 7 RFC822.SIZE 100)\n");
  TMailboxSettings settings = settingsTo(server);
  // Long enough for the budget to be used up first; with the 1 s of settingsTo the deadline could
  // end the listing instead.
  settings.readTimeout = std::chrono::seconds(30);
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const QString failure = failureOf([&] { imap->List(); });
  // 16 MiB and 1 MiB together, 17825792 bytes, written out in the failure as one number.
  EXPECT_TRUE(failure.contains(
      QStringLiteral("the answer grew past %1 bytes").arg(16 * 1024 * 1024 + 1024 * 1024)))
      << failure.toStdString();
  EXPECT_FALSE(imap->Connected());
  server.finish();
}

// A server that announces small messages and then pushes the bodies of every fetch sent ahead
// inside the first answer: what is held at once has one budget, past it the connection goes.
TEST(ImapSessionFaults, BodiesPushedBeforeTheirTurnShareOneBudget) {
  // UIDs 7 to 14. The listing has tag 6, so from there on the tag of a fetch equals the UID it
  // asks for, and the transcript below can use one number for both.
  constexpr int kMessages = 8;
  // 921600 bytes, less than the 1 MiB allowed for one message: no single body is over the limit,
  // only their sum is.
  const QByteArray large(900 * 1024, 'x');
  QList<std::pair<qint64, qint64>> sizes;
  // The small size announced is what gets the fetches sent ahead: the seven messages after the
  // first add up to only 14336 bytes.
  for (int uid = 7; uid < 7 + kMessages; ++uid) sizes << std::pair<qint64, qint64>{uid, 2048};
  QString transcript = ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, kMessages,
                                                 QStringLiteral("EXAMINE")) +
                       ScriptedImapServer::listing(6, sizes) +
                       ScriptedImapServer::fetch(7, 7, QByteArray(2048, 'a'));
  // The client must send these seven fetches, UIDs 8 to 14, before the server answers the first of
  // them.
  for (int uid = 8; uid < 7 + kMessages; ++uid)
    transcript += QStringLiteral("C: %1 UID FETCH %1 (UID BODY.PEEK[])\n").arg(uid);
  // The answers run backwards from UID 14, so the body waited for, UID 8, would be the last. The
  // six before it, 5529600 bytes together, would have to be held. Message numbers are the UID less
  // 6: UID 14 is message 8.
  for (int uid = 7 + kMessages - 1; uid >= 8; --uid)
    transcript += QStringLiteral("S: * %1 FETCH (UID %2 BODY[] {%3}\nS% %4)\\r\\n\n")
                      .arg(uid - 6)
                      .arg(uid)
                      .arg(large.size())
                      .arg(ScriptedServer::escaped(large));
  ScriptedImapServer server(transcript);
  TMailboxSettings settings = settingsTo(server);
  settings.maxMessageSize = 1024 * 1024;
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  ASSERT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Retrieved);
  // Sends the fetches of everything after the first message; their answers are read only in the
  // Retrieve that follows.
  imap->RetrieveAhead(listed, 1);
  const QString failure = failureOf([&] { imap->Retrieve(listed[1], raw); });
  EXPECT_TRUE(
      failure.contains(QLatin1String("lost during UID FETCH 8 BODY.PEEK[]: the server "
                                     "sent")))
      << failure.toStdString();
  // The budget is the limit for one message plus kAheadBytes, so it grows with maxMessageSize but
  // not with the number of fetches under way.
  EXPECT_TRUE(failure.contains(
      QStringLiteral("more than the %1 allowed").arg(1024 * 1024 + TImapSession::kAheadBytes)))
      << failure.toStdString();
  EXPECT_FALSE(imap->Connected());
  // Not judged for departures, as the connection goes while the server still has bodies to send.
  server.finish();
}

// Without UIDPLUS, EXPUNGE would take every \Deleted message of the folder: it is sent only when
// the session marked them all.
struct PlainExpunge {
  // One state of the folder at the end of the session, and what the session may do about it.
  const char* name;
  const char* search;        // the server's answer to UID SEARCH DELETED
  const char* expunge;       // the EXPUNGE expected, or nothing
  qsizetype othersReported;  // -1: not reported
};
void PrintTo(const PlainExpunge& value, std::ostream* out) {
  *out << value.name;
}

class ImapPlainExpunge : public ::testing::TestWithParam<PlainExpunge> {};

// Before a plain EXPUNGE the session asks with UID SEARCH DELETED which messages are marked, and
// compares the answer with what it marked itself. If there are others, it sends no EXPUNGE and
// reports how many of each there are.
TEST_P(ImapPlainExpunge, TakesOnlyWhatTheSessionMarked) {
  // The closing lines with tag 10 suit the case without an EXPUNGE. The case with one takes tag 10
  // for it and brings its own LOGOUT with tag 11.
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, "IMAP4rev1", 1) +
                            ScriptedImapServer::listing(6, {{7, kMessage.size()}}) +
                            ScriptedImapServer::fetch(7, 7, kMessage) +
                            "C: 8 UID STORE 7 +FLAGS.SILENT (\\Deleted)\n"
                            "S: 8 OK done\n"
                            "C: 9 UID SEARCH DELETED\n" +
                            QString::fromLatin1(GetParam().search) + "S: 9 OK done\n" +
                            GetParam().expunge + "C: 10 LOGOUT\nS: 10 OK bye\nC.\n");
  // Both keep -1 when the handler is not called, which is the value a case gives for "not
  // reported".
  qsizetype reported = -1, ours = -1;
  TMailboxSettings settings = settingsTo(server, After::Delete);
  settings.onLeftMarked = [&](qsizetype mine, qsizetype others) {
    ours = mine;
    reported = others;
  };
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  ASSERT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Retrieved);
  imap->Imported(listed[0]);
  imap->Disconnect();
  EXPECT_EQ(reported, GetParam().othersReported);
  // `ours` has a value to judge only when the handler was called; it is then 1, the message with
  // UID 7.
  if (reported >= 0) {
    EXPECT_EQ(ours, 1);
  }
  expectFollowed(server);
}

// In the first case the search finds UID 7 alone, the one the session marked, and EXPUNGE follows.
// In the second it finds 3 and 7: UID 3 is not the session's, so both stay marked and the handler
// gets 1 and 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapPlainExpunge,
    ::testing::Values(PlainExpunge{"OnlyOurs", "S: * SEARCH 7\n",
                                   "C: 10 EXPUNGE\nS: * 1 EXPUNGE\nS: 10 OK done\n"
                                   "C: 11 LOGOUT\nS: 11 OK bye\nC.\n",
                                   -1},
                      PlainExpunge{"AnotherMarkedBySomeoneElse", "S: * SEARCH 3 7\n", "", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The target folder as the server lists it: one that differs only in case is the server's, and a
// CREATE refused for a folder that is there ([ALREADYEXISTS]) finds it. Nothing is created.
struct TargetFolder {
  const char* name;
  const char* configured;
  const char* search;  // from tag 6 on, right after the folder is opened
  // Depends on how many commands the search takes: 8 after two of them (tags 6 and 7), 10 after
  // four (6 to 9). The fetch has the tag after it.
  int listingTag;      // the tag after the search
  const char* move;    // the move and the log-out: %1 and %2 their tags
};
void PrintTo(const TargetFolder& value, std::ostream* out) {
  *out << value.name;
}

class ImapTargetFolder : public ::testing::TestWithParam<TargetFolder> {};

// Plays the search of the case, then an ordinary import of one message. The move must name the
// folder in the spelling of the server, and the handler for created folders must not be called.
TEST_P(ImapTargetFolder, IsFoundAsTheServerListsIt) {
  const int tag = GetParam().listingTag;
  // The listing and the fetch use `tag` and `tag` + 1, so the move gets `tag` + 2 and the log-out
  // `tag` + 3: with 8 these are 10 and 11. Each placeholder stands twice in the text, for the
  // command and for its answer, and arg() fills both.
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, kMoveCapabilities, 1) +
                            GetParam().search +
                            ScriptedImapServer::listing(tag, {{7, kMessage.size()}}) +
                            ScriptedImapServer::fetch(tag + 1, 7, kMessage) +
                            QString::fromUtf8(GetParam().move).arg(tag + 2).arg(tag + 3) + "C.\n");
  QStringList created;
  TMailboxSettings settings =
      settingsTo(server, After::Move, QString::fromUtf8(GetParam().configured));
  settings.onFolderCreated = [&](const QString& name) { created << name; };
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  ASSERT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Retrieved);
  imap->Imported(listed[0]);
  imap->Disconnect();
  EXPECT_TRUE(created.isEmpty());
  expectFollowed(server);
}

// In the first case the exact name is not listed, so the session lists the level "Lavoro/%" and
// there finds "Lavoro/Importati", which differs only in a capital letter. In the second the level
// is empty too and CREATE is refused; the session looks again and finds the folder, so the refusal
// is not an error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapTargetFolder,
    ::testing::Values(TargetFolder{"OtherCase", "Lavoro/importati",
                                   "C: 6 LIST \"\" \"Lavoro/importati\"\n"
                                   "S: 6 OK nothing\n"
                                   "C: 7 LIST \"\" \"Lavoro/%\"\n"
                                   "S: * LIST () \"/\" Lavoro/Altro\n"
                                   "S: * LIST () \"/\" Lavoro/Importati\n"
                                   "S: 7 OK done\n",
                                   8,
                                   "C: %1 UID MOVE 7 \"Lavoro/Importati\"\nS: %1 OK moved\n"
                                   "C: %2 LOGOUT\nS: %2 OK bye\n"},
                      TargetFolder{
                          "AlreadyExists", "Archivio",
                          "C: 6 LIST \"\" \"Archivio\"\n"
                          "S: 6 OK nothing\n"
                          "C: 7 LIST \"\" \"%\"\n"
                          "S: 7 OK nothing\n"
                          "C: 8 CREATE Archivio\n"
                          "S: 8 NO [ALREADYEXISTS] Mailbox already exists\n"
                          // Made meanwhile by another client, or hidden from LIST until now.
                          "C: 9 LIST \"\" \"Archivio\"\n"
                          "S: * LIST () \"/\" Archivio\n"
                          "S: 9 OK done\n",
                          10,
                          "C: %1 UID MOVE 7 Archivio\nS: %1 OK moved\n"
                          "C: %2 LOGOUT\nS: %2 OK bye\n"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

const QString kNamespaceCapabilities = QStringLiteral("IMAP4rev1 UIDPLUS MOVE NAMESPACE");
// The three parts of a NAMESPACE answer in their fixed order: the personal namespace with the
// prefix "INBOX." and the delimiter ".", none for other users, and a shared one under "#shared.".
const QString kInboxPrefix = QStringLiteral("((\"INBOX.\" \".\")) NIL ((\"#shared.\" \".\"))");

// A server with one message and the namespaces above. Asking for them costs one more command
// during the opening, so the transcripts that use it go on from tag 7 and not from 6.
ScriptedImapServer::Server underInbox(const QString& capabilities = kNamespaceCapabilities,
                                      const QString& open = QStringLiteral("SELECT")) {
  return {capabilities, 1, open, QStringLiteral("."), kInboxPrefix};
}

// A server whose user's folders live under "INBOX." (Courier, Cyrus): a target folder named
// relative to them goes there; one that begins with INBOX or another namespace's prefix is used
// as written. The folder is looked for as soon as the folder imported is open.
struct Placement {
  const char* name;
  const char* configured;
  const char* onTheServer;
};
void PrintTo(const Placement& value, std::ostream* out) {
  *out << value.name;
}

class ImapTargetPlacement : public ::testing::TestWithParam<Placement> {};

// Connect already looks for the target, so no message has to be listed. The transcript accepts a
// single LIST with the name expected; a name placed wrongly would be a departure even before the
// result is compared.
TEST_P(ImapTargetPlacement, FollowsThePersonalNamespace) {
  const QString name = QString::fromUtf8(GetParam().onTheServer);
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, underInbox()) +
                            QStringLiteral("C: 7 LIST \"\" \"%1\"\n"
                                           "S: * LIST () \".\" \"%1\"\n"
                                           "S: 7 OK done\n")
                                .arg(name));
  auto imap = sessionTo(server, After::Move, QString::fromUtf8(GetParam().configured));
  imap->Connect();
  EXPECT_EQ(imap->Target().state, TImapSession::TargetFolder::State::Present);
  EXPECT_EQ(imap->Target().name, name);
  imap->Drop();
  expectFollowed(server);
}

// A relative name gets the prefix, and "/" becomes the delimiter of the server at each level:
// "Clienti/Importati" gives "INBOX.Clienti.Importati". A name that begins with INBOX in whatever
// case, or with "#shared", gets no second prefix and keeps its spelling; only the delimiter
// changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapTargetPlacement,
    ::testing::Values(Placement{"Relative", "Importati", "INBOX.Importati"},
                      Placement{"RelativeWithLevels", "Clienti/Importati",
                                "INBOX.Clienti.Importati"},
                      Placement{"UnderInbox", "INBOX/Importati", "INBOX.Importati"},
                      Placement{"InboxInAnyCase", "Inbox/Importati", "Inbox.Importati"},
                      Placement{"AnotherNamespace", "#shared/Ufficio", "#shared.Ufficio"}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder cannot be made: the session ends there, before the folder's messages are listed,
// so that no message is imported only to find it cannot be moved.
TEST(ImapSessionFaults, ARefusedCreateEndsTheSessionBeforeAnythingIsListed) {
  // After the refused CREATE the session looks once more, by exact name and by level (tags 10 and
  // 11), because the folder may be there all the same. It is not, so the connection closes without
  // LOGOUT and without a listing.
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, underInbox()) +
                            "C: 7 LIST \"\" \"INBOX.Importati\"\n"
                            "S: 7 OK done\n"
                            "C: 8 LIST \"\" \"INBOX.%\"\n"
                            "S: * LIST () \".\" INBOX.Altro\n"
                            "S: 8 OK done\n"
                            "C: 9 CREATE \"INBOX.Importati\"\n"
                            "S: 9 NO [NOPERM] Permission denied\n"
                            "C: 10 LIST \"\" \"INBOX.Importati\"\n"
                            "S: 10 OK done\n"
                            "C: 11 LIST \"\" \"INBOX.%\"\n"
                            "S: 11 OK done\n"
                            "C.\n");
  QStringList created;
  TMailboxSettings settings = settingsTo(server, After::Move, QStringLiteral("Importati"));
  settings.onFolderCreated = [&](const QString& folder) { created << folder; };
  auto imap = std::make_unique<TImapSession>(settings);
  // The failure gives the reason of the CREATE, not the fruitless search after it, with the full
  // name under "INBOX." and without quotes.
  EXPECT_EQ(failureOf([&] { imap->Connect(); }).toStdString(),
            QStringLiteral("The mail server 127.0.0.1:%1 refused CREATE INBOX.Importati: "
                           "Permission denied")
                .arg(server.port())
                .toStdString());
  EXPECT_FALSE(imap->Connected());
  // The verdict on the target can still be read after Connect has thrown and the session is
  // closed.
  EXPECT_EQ(imap->Target().state, TImapSession::TargetFolder::State::Unusable);
  EXPECT_TRUE(created.isEmpty());
  expectFollowed(server);
}

// A read-only session (a check) with a target folder set: the folder imported is examined, the
// target folder judged without being created.
struct Judged {
  const char* name;
  const char* configured;
  // Whole server descriptions, since the cases differ in capabilities, delimiter and namespace and
  // not just in the answers to the search.
  ScriptedImapServer::Server server;
  const char* lookup;  // from tag 6 (7 with NAMESPACE) on
  TImapSession::TargetFolder::State state;
  const char* reason;
};
void PrintTo(const Judged& value, std::ostream* out) {
  *out << value.name;
}

class ImapTargetJudged : public ::testing::TestWithParam<Judged> {};

// A target that cannot be used is a finding here and not a failure: Connect must succeed in all
// the cases and leave the state and the reason in Target().
TEST_P(ImapTargetJudged, WithoutCreatingIt) {
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, GetParam().server) +
                            GetParam().lookup + "C.\n");
  TMailboxSettings settings =
      settingsTo(server, After::Move, QString::fromUtf8(GetParam().configured));
  settings.readOnly = true;
  QStringList created;
  settings.onFolderCreated = [&](const QString& folder) { created << folder; };
  auto imap = std::make_unique<TImapSession>(settings);
  const QString failure = failureOf([&] { imap->Connect(); });
  // What is streamed after the assertion is evaluated only when it fails, so finish() is called
  // here just to explain a failure; otherwise expectFollowed below makes the call.
  ASSERT_EQ(failure.toStdString(), "<no failure>") << server.finish().join('\n').toStdString();
  EXPECT_EQ(imap->Target().state, GetParam().state);
  // The reason is empty when the folder is present or could be created.
  EXPECT_EQ(imap->Target().reason.toStdString(), GetParam().reason);
  EXPECT_TRUE(created.isEmpty());
  imap->Drop();
  expectFollowed(server);
}

using State = TImapSession::TargetFolder::State;
// Copies kMoveCapabilities, so it has to stay below it: variables of one file that are initialized
// at run time get their values in the order of their definitions.
const ScriptedImapServer::Server kExamined{kMoveCapabilities, 1, QStringLiteral("EXAMINE"),
                                           QStringLiteral("/"), QString()};

// When the target is not listed, the folder above it decides. \Noinferiors there rules out a
// folder below. With ACL among the capabilities MYRIGHTS is asked too: "lrs" lacks "k", the right
// to create folders, while the longer list has it. At the top level there is no folder above to
// ask about. The last two names are turned down without any command, hence their empty lookups.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapTargetJudged,
    ::testing::Values(
        Judged{"Present", "Archivio", kExamined,
               "C: 6 LIST \"\" \"Archivio\"\nS: * LIST () \"/\" Archivio\nS: 6 OK done\n",
               State::Present, ""},
        Judged{"MissingAtTheTop", "Archivio", kExamined,
               "C: 6 LIST \"\" \"Archivio\"\nS: 6 OK done\n"
               "C: 7 LIST \"\" \"%\"\nS: * LIST () \"/\" INBOX\nS: 7 OK done\n",
               State::Missing, ""},
        Judged{"BelowAFolderWithoutInferiors", "Lavoro/Importati", kExamined,
               "C: 6 LIST \"\" \"Lavoro/Importati\"\nS: 6 OK done\n"
               "C: 7 LIST \"\" \"Lavoro/%\"\nS: 7 OK done\n"
               "C: 8 LIST \"\" \"Lavoro\"\nS: * LIST (\\Noinferiors) \"/\" Lavoro\nS: 8 OK done\n",
               State::Unusable, "the folder Lavoro above it cannot hold folders (\\Noinferiors)"},
        Judged{"NoRightToCreate", "Importati",
               underInbox(kNamespaceCapabilities + " ACL", QStringLiteral("EXAMINE")),
               "C: 7 LIST \"\" \"INBOX.Importati\"\nS: 7 OK done\n"
               "C: 8 LIST \"\" \"INBOX.%\"\nS: 8 OK done\n"
               "C: 9 LIST \"\" \"INBOX\"\nS: * LIST () \".\" INBOX\nS: 9 OK done\n"
               "C: 10 MYRIGHTS INBOX\nS: * MYRIGHTS INBOX lrs\nS: 10 OK done\n",
               State::Unusable,
               "the account may not create folders in INBOX (its rights there: \"lrs\")"},
        Judged{"RightToCreate", "Importati",
               underInbox(kNamespaceCapabilities + " ACL", QStringLiteral("EXAMINE")),
               "C: 7 LIST \"\" \"INBOX.Importati\"\nS: 7 OK done\n"
               "C: 8 LIST \"\" \"INBOX.%\"\nS: 8 OK done\n"
               "C: 9 LIST \"\" \"INBOX\"\nS: * LIST () \".\" INBOX\nS: 9 OK done\n"
               "C: 10 MYRIGHTS INBOX\nS: * MYRIGHTS INBOX lrswipkxtecda\nS: 10 OK done\n",
               State::Missing, ""},
        Judged{"AWildcardInTheName", "Archivio*", kExamined, "", State::Unusable,
               "\"%\" and \"*\" are not allowed in a folder name"},
        Judged{"AnEmptyLevel", "Archivio//Letti", kExamined, "", State::Unusable,
               "a level of the name is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// An untagged answer libetpan cannot read (GNU Mailutils answers EXPUNGE with "* 1 EXPUNGED"):
// passed over when the command needs no data and succeeds, said once; otherwise the end.
struct Unreadable {
  // One answer to EXPUNGE, with the outcome expected of Disconnect and of the handler for lines
  // passed over.
  const char* name;
  const char* answer;   // to EXPUNGE, tag 10
  const char* failure;  // of Disconnect; "" when it ends well with LOGOUT
  const char* said;     // the line passed over, as the handler gets it
};
void PrintTo(const Unreadable& value, std::ostream* out) {
  *out << value.name;
}

class ImapUnreadableAnswer : public ::testing::TestWithParam<Unreadable> {};

// The server offers neither MOVE nor UIDPLUS, so the deletion ends in a plain EXPUNGE sent by
// Disconnect, and the unreadable line arrives there. Whether it matters is known only with the
// tagged answer.
TEST_P(ImapUnreadableAnswer, IsPassedOverOnlyWhenTheCommandSucceeded) {
  // An empty failure text stands for a good end. It also decides whether the transcript goes on
  // with LOGOUT or stops at the answer of the case.
  const bool endsWell = *GetParam().failure == '\0';
  ScriptedImapServer server(ScriptedImapServer::logIn(kUser, kPassword, "IMAP4rev1", 1) +
                            ScriptedImapServer::listing(6, {{7, kMessage.size()}}) +
                            ScriptedImapServer::fetch(7, 7, kMessage) +
                            "C: 8 UID STORE 7 +FLAGS.SILENT (\\Deleted)\n"
                            "S: 8 OK done\n"
                            "C: 9 UID SEARCH DELETED\n"
                            "S: * SEARCH 7\n"
                            "S: 9 OK done\n"
                            "C: 10 EXPUNGE\n" +
                            GetParam().answer +
                            (endsWell ? "C: 11 LOGOUT\nS: * BYE\nS: 11 OK bye\nC.\n" : ""));
  QStringList said;
  TMailboxSettings settings = settingsTo(server, After::Delete);
  // Joins the command and the line, so that one string checks both what was passed over and during
  // which command.
  settings.onUnreadableAnswer = [&](const QString& command, const QString& line) {
    said << command + ": " + line;
  };
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  ASSERT_EQ(imap->Retrieve(listed[0], raw), Retrieval::Retrieved);
  imap->Imported(listed[0]);
  const QString failure = failureOf([&] { imap->Disconnect(); });
  EXPECT_EQ(failure.toStdString(),
            endsWell ? "<no failure>"
                     : QString::fromUtf8(GetParam().failure).arg(server.port()).toStdString());
  // Empty in the cases that fail: a line is reported as passed over only when the command has
  // succeeded.
  EXPECT_EQ(said.join('\n').toStdString(), GetParam().said);
  // Disconnect may have thrown, so this makes certain that the session is over before the server
  // is asked for departures.
  imap->Drop();
  expectFollowed(server);
}

// The literal of 13 bytes is "10 NO falso" with its line end. Read line by line it would pass for
// a refusal of tag 10; read as a literal it is data, and the real answer is the OK after it. "10
// FATTO" is neither OK, NO nor BAD, so nobody can tell whether the command succeeded, and the
// session ends with a failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapUnreadableAnswer,
    ::testing::Values(
        Unreadable{"ExpungedForExpunge", "S: * 1 EXPUNGED\nS: * 0 EXISTS\nS: 10 OK done\n", "",
                   "EXPUNGE: * 1 EXPUNGED"},
        // Said once: the second line is passed over with the first.
        Unreadable{"TwoOfThem", "S: * 1 EXPUNGED\nS: * 1 EXPUNGED\nS: 10 OK done\n", "",
                   "EXPUNGE: * 1 EXPUNGED"},
        // A literal inside is read whole: a line in it that looks like the tagged answer is not.
        Unreadable{"WithALiteral",
                   "S: * 1 XSTRANO {13}\nS% 10 NO falso\\r\\n)\\r\\n\nS: 10 OK done\n", "",
                   "EXPUNGE: * 1 XSTRANO {13}"},
        Unreadable{"ARefusal", "S: * 1 EXPUNGED\nS: 10 NO [CANNOT] not now\n",
                   "The mail server 127.0.0.1:%1 refused EXPUNGE: not now", ""},
        Unreadable{"AnUnreadableTaggedAnswer", "S: * 1 EXPUNGED\nS: 10 FATTO\n",
                   "Unreadable answer of the mail server 127.0.0.1:%1 to EXPUNGE", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
