// The memory of the messages seen: a name with its size, kept in the state folder between runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "mail/SeenMessages.h"
#include "platform/Errors.h"
#include "tests/support/TestFiles.h"

namespace {

TSeenMessages memoryIn(const QTemporaryDir& root, const QString& validity = QString()) {
  return TSeenMessages(TStateFolder(root.path()), QStringLiteral("pop3"),
                       QStringLiteral("pop.example.it:110"), QStringLiteral("mario"), QString(),
                       validity);
}

// The journal lies beside the file, under the file's name with "l" added.
QString journalOf(const TSeenMessages& memory) {
  return memory.filePath() + QLatin1Char('l');
}

// What a later run makes of a message the server lists, after an earlier run remembered another
// (or, with an empty name, wrote the file of an earlier version naming "uid-A" only).
struct Seen {
  const char* name;
  TMailboxEntry remembered;
  TMailboxEntry listed;
  bool seen;
};
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << seen.name;
}

class SeenMessagesTable : public ::testing::TestWithParam<Seen> {};

TEST_P(SeenMessagesTable, KnowsAMessageByItsNameAndSize) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const Seen& c = GetParam();
  if (c.remembered.uid.isEmpty()) {
    QFile file(memoryIn(root).filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"validita": "", "uid": ["uid-A"]})");
  } else {
    memoryIn(root).add(c.remembered);
  }
  const TSeenMessages later = memoryIn(root);
  EXPECT_TRUE(later.damaged().isEmpty()) << qPrintable(later.damaged());
  EXPECT_EQ(later.contains(c.listed), c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SeenMessagesTable,
    ::testing::Values(Seen{"SameNameSameSize", {1, 1200, "uid-A"}, {4, 1200, "uid-A"}, true},
                      // RFC 1939 lets a server give a deleted message's name to a new one.
                      Seen{"SameNameOtherSize", {1, 1200, "uid-A"}, {1, 1300, "uid-A"}, false},
                      Seen{"OtherName", {1, 1200, "uid-A"}, {2, 1200, "uid-B"}, false},
                      // A server that gives no size cannot tell them apart: the name decides.
                      Seen{"SizeNotListed", {1, 1200, "uid-A"}, {1, -1, "uid-A"}, true},
                      Seen{"NoName", {1, 1200, "uid-A"}, {1, 1200, ""}, false},
                      // An earlier version's file: the name decides, as when it was written.
                      Seen{"EarlierFileSameName", {}, {1, 1300, "uid-A"}, true},
                      Seen{"EarlierFileOtherName", {}, {1, 1300, "uid-B"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// At the end of a session that ended well: what the server no longer lists, or lists with
// another size, is forgotten; an earlier version's entry takes the size listed, so that from
// then on a new message under its name is told apart.
TEST(SeenMessages, KeepOnlyForgetsWhatIsGoneAndGivesEarlierEntriesTheirSize) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  {
    QFile file(memoryIn(root).filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"validita": "", "uid": ["uid-A", "uid-B", "uid-C"]})");
  }
  {
    TSeenMessages memory = memoryIn(root);
    memory.add({4, 500, "uid-D"});
    memory.add({5, 600, "uid-E"});
    memory.keepOnly({{1, 1200, "uid-A"}, {2, 1300, "uid-B"}, {4, 500, "uid-D"}, {5, 999, "uid-E"}});
  }
  const TSeenMessages later = memoryIn(root);
  EXPECT_EQ(later.size(), 3);
  EXPECT_TRUE(later.contains({1, 1200, "uid-A"}));
  EXPECT_FALSE(later.contains({1, 1201, "uid-A"}));
  EXPECT_TRUE(later.contains({2, 1300, "uid-B"}));
  EXPECT_FALSE(later.contains({3, 1400, "uid-C"}));  // no longer listed
  EXPECT_TRUE(later.contains({4, 500, "uid-D"}));
  EXPECT_FALSE(later.contains({5, 999, "uid-E"}));  // listed with another size: another message
}

// What a session that stopped before the end (a crash, a lost connection: no keepOnly) leaves
// to the next one: each message it remembered is a line of the journal, read with the file, and
// the file itself is not written again for each message. A crash can damage the last line only:
// such a line is passed over; a damaged line before others was not written by the program, and
// the whole memory counts as absent.
struct Replay {
  const char* name;
  QByteArray file;  // the file an earlier session left (empty: none)
  QList<TMailboxEntry> added;
  QByteArray tail;                  // bytes after the lines, as a crash or someone else left them
  QList<TMailboxEntry> addedAfter;  // by the next session, which stopped too
  QList<TMailboxEntry> seen;
  QList<TMailboxEntry> notSeen;
  bool damaged;
};
void PrintTo(const Replay& replay, std::ostream* out) {
  *out << replay.name;
}

class SeenMessagesReplay : public ::testing::TestWithParam<Replay> {};

TEST_P(SeenMessagesReplay, ReadsTheJournalWithTheFile) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const Replay& c = GetParam();
  const QString file = memoryIn(root).filePath();
  if (!c.file.isEmpty()) writeFile(file, c.file);
  {
    TSeenMessages stopped = memoryIn(root);
    for (const TMailboxEntry& message : c.added) stopped.add(message);
  }
  EXPECT_EQ(fileContent(file), c.file) << "the file was written again";
  if (!c.tail.isEmpty()) {
    QFile journal(journalOf(memoryIn(root)));
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write(c.tail);
  }
  if (!c.addedAfter.isEmpty()) {
    TSeenMessages next = memoryIn(root);
    for (const TMailboxEntry& message : c.addedAfter) next.add(message);
  }

  const TSeenMessages later = memoryIn(root);
  EXPECT_EQ(!later.damaged().isEmpty(), c.damaged) << qPrintable(later.damaged());
  for (const TMailboxEntry& message : c.seen)
    EXPECT_TRUE(later.contains(message)) << qPrintable(message.uid);
  for (const TMailboxEntry& message : c.notSeen)
    EXPECT_FALSE(later.contains(message)) << qPrintable(message.uid);
}

const QByteArray kFileOfF = R"({"validita": "", "messaggi": {"uid-F": 500}})";
const TMailboxEntry kA{1, 1200, "uid-A"};
const TMailboxEntry kB{2, 1300, "uid-B"};
const TMailboxEntry kF{3, 500, "uid-F"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SeenMessagesReplay,
    ::testing::Values(
        Replay{"WithoutAFile", {}, {kA, kB}, {}, {}, {kA, kB}, {{4, 900, "uid-C"}}, false},
        Replay{"OverTheFile", kFileOfF, {kA}, {}, {}, {kA, kF}, {{3, 501, "uid-F"}}, false},
        // An earlier version's file: its names match by name alone, the journal's by size too.
        Replay{"OverAnEarlierFile",
               R"({"validita": "", "uid": ["uid-F"]})",
               {kA},
               {},
               {},
               {kA, {3, 777, "uid-F"}},
               {{1, 1201, "uid-A"}},
               false},
        // The same name again with another size: the later line counts.
        Replay{"LaterLineWins",
               {},
               {kA, {1, 1250, "uid-A"}},
               {},
               {},
               {{1, 1250, "uid-A"}},
               {kA},
               false},
        Replay{"TornLastLine", kFileOfF, {kA}, R"(["uid-B",1300,)", {}, {kA, kF}, {kB}, false},
        // The size reached the disk, the bytes did not.
        Replay{
            "ZerosForTheLastLine", kFileOfF, {kA}, QByteArray(24, '\0'), {}, {kA, kF}, {}, false},
        Replay{"DamagedLastLine", kFileOfF, {kA}, "[\"uid-B\"\n", {}, {kA, kF}, {kB}, false},
        // The next line is not joined to a torn one: the torn one is cut off first.
        Replay{"AddedAfterATornLine", {}, {kA}, R"(["uid-X",9)", {kB}, {kA, kB}, {}, false},
        Replay{"AddedAfterZeros", {}, {kA}, QByteArray(5000, '\0'), {kB}, {kA, kB}, {}, false},
        Replay{"DamagedLineBeforeAnother",
               kFileOfF,
               {kA},
               "[\"uid-X\"\n[\"uid-B\",1300,\"\"]\n",
               {},
               {},
               {kA, kB, kF},
               true},
        // IMAP: lines written under a folder's earlier UIDVALIDITY name other messages.
        Replay{"AnotherValidity",
               {},
               {},
               "[\"uid-B\",1300,\"41\"]\n[\"uid-A\",1200,\"\"]\n",
               {},
               {kA},
               {kB},
               false}),
    [](const auto& info) { return std::string(info.param.name); });

// At the end of a session that ended well the journal is folded into the file and removed when
// the file must change anyway (something forgotten) or the journal has grown to a quarter of the
// file; a few new messages beside a large file stay in the journal, so that a session of a large
// kept mailbox does not write the whole file again for them. Either way the next session knows
// every message.
struct Fold {
  const char* name;
  int inFile;    // messages of the file an earlier session wrote
  int added;     // remembered by this session
  bool oneGone;  // one message of the file is no longer listed
  bool folded;
};
void PrintTo(const Fold& fold, std::ostream* out) {
  *out << fold.name;
}

class SeenMessagesFold : public ::testing::TestWithParam<Fold> {};

TEST_P(SeenMessagesFold, FoldsTheJournalWhenTheFileMustChangeOrItHasGrown) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const Fold& c = GetParam();
  const auto message = [](int n) {
    return TMailboxEntry{n, 1000 + n, QStringLiteral("uid-%1").arg(n)};
  };
  QList<TMailboxEntry> listed;
  for (int n = 1; n <= c.inFile + c.added; ++n) listed << message(n);
  if (c.inFile > 0) {
    TSeenMessages earlier = memoryIn(root);
    for (int n = 1; n <= c.inFile; ++n) earlier.add(message(n));
    earlier.keepOnly(listed.first(c.inFile));
    ASSERT_FALSE(QFile::exists(journalOf(earlier)));
  }
  const QString file = memoryIn(root).filePath();
  const QByteArray before = fileContent(file);

  TSeenMessages memory = memoryIn(root);
  for (int n = c.inFile + 1; n <= c.inFile + c.added; ++n) memory.add(message(n));
  ASSERT_TRUE(QFile::exists(journalOf(memory)));
  if (c.oneGone) listed.removeFirst();
  memory.keepOnly(listed);

  EXPECT_EQ(!QFile::exists(journalOf(memory)), c.folded);
  EXPECT_EQ(fileContent(file) != before, c.folded);
  if (c.folded) {
    struct stat status {};
    ASSERT_EQ(::stat(encoded(file).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  const TSeenMessages later = memoryIn(root);
  EXPECT_TRUE(later.damaged().isEmpty()) << qPrintable(later.damaged());
  EXPECT_EQ(later.size(), listed.size());
  for (const TMailboxEntry& entry : listed)
    EXPECT_TRUE(later.contains(entry)) << qPrintable(entry.uid);
  if (c.oneGone) {
    EXPECT_FALSE(later.contains(message(1)));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeenMessagesFold,
                         ::testing::Values(Fold{"FirstSession", 0, 3, false, true},
                                           Fold{"FewBesideALargeFile", 40, 2, false, false},
                                           Fold{"PastAQuarterOfTheFile", 40, 11, false, true},
                                           Fold{"SomethingForgotten", 40, 2, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal that is not a regular file of the account is neither read nor appended to: the
// memory counts as damaged (a planted list of seen messages would have mail skipped), a message
// cannot be remembered, and what lies there is left as it was, also by the fold.
TEST(SeenMessages, AJournalThatIsALinkIsRefused) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString elsewhere = root.filePath("altrove");
  const QByteArray planted = "[\"uid-A\",1200,\"\"]\n";
  writeFile(elsewhere, planted);
  ASSERT_TRUE(QFile::link(elsewhere, journalOf(memoryIn(root))));

  TSeenMessages memory = memoryIn(root);
  EXPECT_TRUE(memory.damaged().contains("symbolic link")) << qPrintable(memory.damaged());
  EXPECT_FALSE(memory.contains(kA));
  EXPECT_THROW(memory.add(kB), EInOutError);
  memory.keepOnly({kA, kB});
  EXPECT_EQ(fileContent(elsewhere), planted);
  EXPECT_TRUE(QFileInfo(journalOf(memory)).isSymLink());
  EXPECT_FALSE(memoryIn(root).contains(kA));
}

}  // namespace
