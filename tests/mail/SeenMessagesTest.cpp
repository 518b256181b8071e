// The memory of the messages seen: a name with its size, kept in the state folder between runs.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "mail/SeenMessages.h"

namespace {

TSeenMessages memoryIn(const QTemporaryDir& root) {
  return TSeenMessages(TStateFolder(root.path()), QStringLiteral("pop3"),
                       QStringLiteral("pop.example.it:110"), QStringLiteral("mario"));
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

}  // namespace
