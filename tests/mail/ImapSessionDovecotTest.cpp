// The IMAP session against a real server: a private Dovecot on loopback ports, with and without
// MOVE and UIDPLUS among its capabilities.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <memory>

#include "mail/imap/ImapFolderName.h"
#include "mail/imap/ImapSession.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/SampleMessages.h"

namespace {

using After = TImapSession::AfterImport;
constexpr auto kRetrieved = TImapSession::Retrieval::Retrieved;

const QString kUser = QStringLiteral("mario.rossi");
// Holds a space, quotes and a backslash. An IMAP quoted string has to carry the last two escaped,
// so a log-in that spoils them already fails at Connect.
const QString kPassword = QStringLiteral("Pa55 \"segreta\"\\!");
// Two levels, a space and an accented letter: on the way to the server the name needs another
// delimiter, modified UTF-7 and quotes.
const QString kArchive = QStringLiteral("Posta importata/Già letti");

// Three messages: a plain one, one with lines that begin with ".", one with 8-bit bytes.
QList<QByteArray> samples() {
  // The order counts: delivered one after the other into an empty folder these get UIDs 1, 2 and
  // 3, and the tests take mid(0, 2) for the first two imported and mid(2) for the one left.
  return {sampleMessage(QStringLiteral("utf8-base64-subject.eml")),
          sampleMessage(QStringLiteral("dot-lines.eml")),
          sampleMessage(QStringLiteral("no-charset-8bit.eml"))};
}

// Leaves out the flags and keeps the order, so that one comparison with samples() checks the
// bytes, the number of messages and their sequence.
QList<QByteArray> bytesOf(const QList<DovecotServer::Stored>& stored) {
  QList<QByteArray> bytes;
  for (const auto& message : stored) bytes << message.bytes;
  return bytes;
}

// Holds the server and the names of the folders reported as created. A test first sets server_,
// through start() or by hand, and only then asks for settings or a session, because the port is
// read from the running server. GoogleTest builds a new fixture for each test, so created_ starts
// empty.
class ImapSessionDovecot : public ::testing::Test {
 protected:
  // A capability string such as "IMAP4rev1" is how a test takes MOVE or UIDPLUS away from the
  // server; with the empty default MOVE is offered.
  void start(const QString& capability = {}) {
    server_ = std::make_unique<DovecotServer>(std::nullopt, capability);
    server_->addUser(kUser, kPassword);
    for (const QByteArray& message : samples()) server_->deliver(kUser, message);
  }

  TMailboxSettings settingsFor(After after, const QString& target = {}) {
    TMailboxSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = server_->imapPort();
    settings.username = kUser;
    settings.password = kPassword;
    settings.tlsMode = TTlsMode::None;
    settings.afterImport = after;
    settings.targetFolder = target;
    // The handler captures the fixture, so a session must not outlive it; the tests keep their
    // sessions in local variables, which go first.
    settings.onFolderCreated = [this](const QString& name) { created_ << name; };
    return settings;
  }
  std::unique_ptr<TImapSession> session(After after, const QString& target = {}) {
    return std::make_unique<TImapSession>(settingsFor(after, target));
  }

  // Retrieves every message as the import does (the next ones sent ahead while one is stored),
  // and marks the first `imported` of them imported.
  QList<QByteArray> importAll(TImapSession& session, qsizetype imported) {
    // With three messages and `imported` 2, all three are retrieved but only the first two are
    // passed to Imported, so the third must still be in the folder afterwards. The checks are
    // EXPECT and not ASSERT because an ASSERT cannot be used in a function that returns a value.
    QList<QByteArray> retrieved;
    const QList<TMailboxEntry> listed = session.List();
    for (qsizetype i = 0; i < listed.size(); ++i) {
      QByteArray raw;
      EXPECT_EQ(session.Retrieve(listed[i], raw), kRetrieved) << session.LastReply().toStdString();
      // Comes before Imported, so the next fetch is already on its way when the move or the mark
      // is sent. For the last message i + 1 equals listed.size(), and the call has nothing left to
      // ask for.
      session.RetrieveAhead(listed, i + 1);
      retrieved << raw;
      if (i < imported) session.Imported(listed[i]);
    }
    return retrieved;
  }

  QStringList commands() const {
    return server_->commandsAfterLogIn(kUser, QStringLiteral("imap"));
  }
  // The commands sent, without their tags.
  QStringList untagged() const {
    // Takes everything after the first blank: "A7 UID MOVE 1 x" becomes "UID MOVE 1 x". On the
    // result contains() compares whole commands, while filter() with a string finds it anywhere in
    // a command.
    QStringList result;
    for (const QString& command : commands()) result << command.section(QLatin1Char(' '), 1);
    return result;
  }

  std::unique_ptr<DovecotServer> server_;
  QStringList created_;
};

// Lists twice in the same session, once here and once in importAll, and passes all three messages
// to Imported, which with Keep must change nothing on the server.
TEST_F(ImapSessionDovecot, ListsInUidOrderAndFetchesTheExactBytesWithoutSettingSeen) {
  start();
  auto imap = session(After::Keep);
  imap->Connect();
  EXPECT_TRUE(imap->Offers("MOVE"));
  const QList<TMailboxEntry> listed = imap->List();
  ASSERT_EQ(listed.size(), 3);
  for (qsizetype i = 0; i < listed.size(); ++i) {
    // UIDs in a new folder start at 1 and grow with each delivery, so the message at index 0 has
    // UID 1.
    EXPECT_EQ(listed[i].id, i + 1);
    EXPECT_EQ(listed[i].size, samples()[i].size());
  }
  EXPECT_EQ(importAll(*imap, 3), samples());
  imap->Disconnect();
  EXPECT_FALSE(imap->Connected());

  // Kept: all there, none seen; the folder was only examined.
  const auto inbox = server_->folder(kUser, QStringLiteral("INBOX"));
  EXPECT_EQ(bytesOf(inbox), samples());
  // "S" is the letter Maildir uses for \Seen.
  for (const auto& message : inbox) EXPECT_FALSE(message.flags.contains(QLatin1Char('S')));
  EXPECT_TRUE(untagged().contains(QStringLiteral("EXAMINE INBOX")));
  EXPECT_TRUE(created_.isEmpty());
}

// Imports two of three messages, then opens a second session for the one left over, to cover both
// a target that must be created and one that is already there.
TEST_F(ImapSessionDovecot, MovesEachImportedMessageWithMoveAndCreatesTheTargetOnce) {
  start();
  auto imap = session(After::Move, kArchive);
  imap->Connect();
  importAll(*imap, 2);
  imap->Disconnect();

  // Dovecot's Maildir++ delimiter is ".", the settings write "/".
  const QString target = QString::fromLatin1(imapFolderName(QString(kArchive).replace('/', '.')));
  EXPECT_EQ(bytesOf(server_->folder(kUser, target)), samples().mid(0, 2));
  EXPECT_EQ(bytesOf(server_->folder(kUser, QStringLiteral("INBOX"))), samples().mid(2));
  // The handler gets the readable name with "/", not the encoded name that goes over the wire.
  EXPECT_EQ(created_, QStringList{kArchive});
  const QStringList sent = untagged();
  // One CREATE is enough for a name of two levels; the upper folder is not asked for separately.
  EXPECT_EQ(sent.filter(QStringLiteral("CREATE")).size(), 1);
  EXPECT_TRUE(sent.contains(QStringLiteral("UID MOVE 1 \"%1\"").arg(target)))
      << sent.join('\n').toStdString();
  EXPECT_TRUE(sent.filter(QStringLiteral("UID COPY")).isEmpty());
  // Moving changes the folder, so it has to be opened with SELECT; EXAMINE would open it
  // read-only.
  EXPECT_TRUE(sent.contains(QStringLiteral("SELECT INBOX")));

  // A second run finds the folder there.
  created_.clear();
  // INBOX now holds one message, so importing one empties it and the target ends up with the three
  // samples in their first order.
  auto again = session(After::Move, kArchive);
  again->Connect();
  importAll(*again, 1);
  again->Disconnect();
  EXPECT_TRUE(created_.isEmpty());
  EXPECT_EQ(bytesOf(server_->folder(kUser, target)), samples());
  EXPECT_TRUE(server_->folder(kUser, QStringLiteral("INBOX")).isEmpty());
}

struct WithoutMove {
  const char* name;
  QString capability;
  QString expunge;  // the one expunge sent, at the end of the session
};
// GoogleTest finds this by its name and prints the case with it in failures, instead of dumping
// the bytes of the struct.
void PrintTo(const WithoutMove& server, std::ostream* out) {
  *out << server.name;
}

// WithParamInterface adds the parameter alone. TestWithParam would bring in a second
// ::testing::Test beside the one the fixture already has.
class ImapWithoutMove : public ImapSessionDovecot,
                        public ::testing::WithParamInterface<WithoutMove> {};

// Without MOVE an import takes three steps: UID COPY to the target, UID STORE to mark the original
// deleted, and an expunge that is put off until the session ends.
TEST_P(ImapWithoutMove, CopiesMarksAndExpunges) {
  start(GetParam().capability);
  auto imap = session(After::Move, QStringLiteral("Archivio"));
  imap->Connect();
  EXPECT_FALSE(imap->Offers("MOVE"));
  importAll(*imap, 2);
  // Before the end of the session the first one is copied and marked, not expunged yet: with
  // UIDPLUS the expunge goes in one batch, without it at the end.
  const auto before = server_->folder(kUser, QStringLiteral("INBOX"));
  // An ASSERT, because the next line reads before[0].
  ASSERT_EQ(before.size(), 3);
  // "T" is the letter Maildir uses for \Deleted. Only the first message is looked at here; the
  // second is judged after Disconnect.
  EXPECT_TRUE(before[0].flags.contains(QLatin1Char('T')));
  imap->Disconnect();

  EXPECT_EQ(bytesOf(server_->folder(kUser, QStringLiteral("Archivio"))), samples().mid(0, 2));
  EXPECT_EQ(bytesOf(server_->folder(kUser, QStringLiteral("INBOX"))), samples().mid(2));
  const QStringList sent = untagged();
  EXPECT_TRUE(sent.filter(QStringLiteral("MOVE")).isEmpty());
  EXPECT_EQ(sent.filter(QStringLiteral("UID COPY")).size(), 2);
  EXPECT_EQ(sent.filter(QStringLiteral("UID STORE")).size(), 2);
  // The filter finds "UID EXPUNGE 1:2" as well as "EXPUNGE", so a list of one element shows that a
  // single expunge of either kind was sent.
  EXPECT_EQ(sent.filter(QStringLiteral("EXPUNGE")), QStringList{GetParam().expunge});
}

// UIDPLUS is what allows an expunge by UID: the two messages marked, 1 and 2, go as the range 1:2.
// Without it there is only the plain EXPUNGE, which names no messages.
INSTANTIATE_TEST_SUITE_P(Servers, ImapWithoutMove,
                         ::testing::Values(WithoutMove{"uidplus",
                                                       QStringLiteral("IMAP4rev1 UIDPLUS"),
                                                       QStringLiteral("UID EXPUNGE 1:2")},
                                           WithoutMove{"neither", QStringLiteral("IMAP4rev1"),
                                                       QStringLiteral("EXPUNGE")}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImapSessionDovecot, DeletesEachImportedMessage) {
  start();
  auto imap = session(After::Delete);
  imap->Connect();
  importAll(*imap, 2);
  imap->Disconnect();
  EXPECT_EQ(bytesOf(server_->folder(kUser, QStringLiteral("INBOX"))), samples().mid(2));
  EXPECT_FALSE(untagged().filter(QStringLiteral("UID EXPUNGE")).isEmpty());
}

// Without UIDPLUS the expunge waits for Disconnect. Drop sends neither that nor LOGOUT, so the
// message stays in INBOX, still marked.
TEST_F(ImapSessionDovecot, ADroppedSessionLeavesTheDeletionsThatWereNotExpunged) {
  start(QStringLiteral("IMAP4rev1"));
  auto imap = session(After::Delete);
  imap->Connect();
  importAll(*imap, 1);
  imap->Drop();
  const auto inbox = server_->folder(kUser, QStringLiteral("INBOX"));
  ASSERT_EQ(inbox.size(), 3);
  EXPECT_TRUE(inbox[0].flags.contains(QLatin1Char('T')));
  EXPECT_FALSE(untagged().contains(QStringLiteral("LOGOUT")));
}

// A check: whatever is set for after the import, the folder is only examined, so that \Recent
// (which a session that selects the folder takes) stays for the next session, nothing is marked,
// and the target folder is judged, not created.
TEST_F(ImapSessionDovecot, AReadOnlySessionChangesNothingWhateverIsSetForAfterTheImport) {
  start();
  const QStringList flags = server_->imapFlags(kUser, kPassword);
  // If \Recent were missing from the start, finding the flags unchanged at the end would say
  // nothing about it.
  ASSERT_EQ(flags, QStringList(3, QStringLiteral("\\Recent")));
  for (const After after : {After::Move, After::Delete}) {
    TMailboxSettings settings = settingsFor(after, kArchive);
    settings.readOnly = true;
    auto imap = std::make_unique<TImapSession>(settings);
    imap->Connect();
    EXPECT_EQ(imap->List().size(), 3);
    // With Delete there is no target to judge, although the settings still name one.
    EXPECT_EQ(imap->Target().state, after == After::Move
                                        ? TImapSession::TargetFolder::State::Missing
                                        : TImapSession::TargetFolder::State::None);
    imap->Disconnect();
  }
  EXPECT_EQ(server_->imapFlags(kUser, kPassword), flags);
  // Asks for the upper level of the name, which would be there if the target had been created.
  EXPECT_FALSE(server_->hasFolder(kUser, QStringLiteral("Posta importata")));
  const QStringList sent = untagged();
  // The "^" ties the words to the start of the command, so that a folder name or an argument
  // cannot match.
  EXPECT_EQ(sent.filter(QRegularExpression(QStringLiteral("^(SELECT|CREATE|UID STORE|UID MOVE|"
                                                          "UID COPY|EXPUNGE|UID EXPUNGE)"))),
            QStringList())
      << sent.join('\n').toStdString();
  // One for each of the two sessions, and count() compares the whole command.
  EXPECT_EQ(sent.count(QStringLiteral("EXAMINE INBOX")), 2);
  EXPECT_TRUE(created_.isEmpty());
}

// A server whose user's folders live under "INBOX." (as Courier and Cyrus lay them out): the
// target folder named as the settings write it goes there, created when the session opens.
TEST_F(ImapSessionDovecot, TheTargetFolderGoesUnderThePersonalNamespace) {
  // Built by hand because start() has no parameter for the namespace prefix.
  server_ = std::make_unique<DovecotServer>(std::nullopt, QString(), std::nullopt,
                                            QStringLiteral("INBOX."));
  server_->addUser(kUser, kPassword);
  for (const QByteArray& message : samples()) server_->deliver(kUser, message);
  // Both spellings lead to the same folder. The first pass creates it and moves one message, the
  // second finds it and moves the next, which is why created_ holds one name and the folder two
  // messages.
  for (const QString& configured :
       {QStringLiteral("Importati"), QStringLiteral("INBOX/Importati")}) {
    auto imap = session(After::Move, configured);
    imap->Connect();
    EXPECT_EQ(imap->Target().name, QStringLiteral("INBOX.Importati"));
    importAll(*imap, 1);
    imap->Disconnect();
  }
  EXPECT_EQ(created_, QStringList{QStringLiteral("INBOX.Importati")});
  // Asked for without "INBOX.": the prefix belongs to the names IMAP shows, not to the name this
  // helper takes.
  EXPECT_EQ(bytesOf(server_->folder(kUser, QStringLiteral("Importati"))), samples().mid(0, 2));
  EXPECT_EQ(bytesOf(server_->folder(kUser, QStringLiteral("INBOX"))), samples().mid(2));
}

TEST_F(ImapSessionDovecot, ImportsFromAnotherFolderNamedInPlainText) {
  server_ = std::make_unique<DovecotServer>();
  server_->addUser(kUser, kPassword);
  const QString folder = QStringLiteral("Fornitori & clienti/Perché");
  // The name becomes "Fornitori &- clienti.Perch&AOk-": the delimiter is changed first, then the
  // ampersand and the accented letter are encoded.
  const QString wire = QString::fromLatin1(imapFolderName(QString(folder).replace('/', '.')));
  server_->deliver(kUser, samples()[1], wire);
  TMailboxSettings settings = settingsFor(After::Keep);
  settings.folder = folder;
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  EXPECT_EQ(importAll(*imap, 0), QList<QByteArray>{samples()[1]});
  imap->Disconnect();
}

TEST_F(ImapSessionDovecot, AnEmptyFolderListsNothing) {
  server_ = std::make_unique<DovecotServer>();
  server_->addUser(kUser, kPassword);
  // Puts a message in another folder, so that an empty list shows that the listing keeps to the
  // folder opened.
  server_->deliver(kUser, samples()[0], QStringLiteral("Vuota"));
  TMailboxSettings settings = settingsFor(After::Keep);
  settings.folder = QStringLiteral("INBOX");
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  EXPECT_TRUE(imap->List().isEmpty());
  imap->Disconnect();
}

// Connect itself must throw, and the message must name the folder in the readable form of the
// settings.
TEST_F(ImapSessionDovecot, AFolderThatIsNotThereIsRefusedByName) {
  start();
  TMailboxSettings missingSettings = settingsFor(After::Move, QStringLiteral("Archivio"));
  missingSettings.folder = QStringLiteral("Inesistente");
  auto missing = std::make_unique<TImapSession>(missingSettings);
  try {
    missing->Connect();
    FAIL() << "selected a folder that does not exist";
  } catch (const EMailboxError& error) {
    EXPECT_TRUE(error.message().contains(QStringLiteral("cannot open the folder Inesistente")))
        << error.what();
  }
}

TEST_F(ImapSessionDovecot, AMessageOverTheLimitIsNotFetched) {
  start();
  TMailboxSettings settings = settingsFor(After::Delete);
  // One byte less than the size of the first message, the smallest excess there can be.
  settings.maxMessageSize = samples()[0].size() - 1;
  auto imap = std::make_unique<TImapSession>(settings);
  imap->Connect();
  const auto listed = imap->List();
  QByteArray raw;
  EXPECT_EQ(imap->Retrieve(listed[0], raw), TImapSession::Retrieval::TooLarge);
  EXPECT_TRUE(raw.isEmpty());
  imap->Disconnect();
  // The size from the listing is enough to decide, so no command asks for a body.
  EXPECT_TRUE(untagged().filter(QStringLiteral("BODY")).isEmpty());
}

TEST_F(ImapSessionDovecot, AMessageGoneMeanwhileIsRefused) {
  start();
  auto imap = session(After::Delete);
  imap->Connect();
  QByteArray raw;
  // UID 99 was not given to any message. A server answers such a UID FETCH with OK and no data,
  // which must count as a refusal of this message and not as the end of the session.
  EXPECT_EQ(imap->Retrieve({99, 100, QString()}, raw), TImapSession::Retrieval::Refused);
  imap->Disconnect();
}

}  // namespace
