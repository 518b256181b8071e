// Named parameters become positional markers only where the server would see a parameter.
#include <gtest/gtest.h>

#include "db/NamedParameters.h"

namespace {

// The expected result has three parts that must agree: each marker put into the text has one entry
// in markers, and that entry is an index into names. Names are listed once, in order of first use.
struct LexerCase {
  const char* name;
  const char* sql;
  const char* text;  // what the server gets
  QStringList names;
  // For "A = :Id OR B = :ID + :x", :Id becomes name 0, :ID matches it whatever the case and gives
  // 0 again, and :x becomes name 1: the markers are 0, 0, 1.
  std::vector<int> markers;
};

class NamedParameters : public ::testing::TestWithParam<LexerCase> {};

TEST_P(NamedParameters, BecomePositionalMarkersOutsideQuotesAndComments) {
  const LexerCase& c = GetParam();
  const NamedParameterText result = translateNamedParameters(QString::fromUtf8(c.sql));
  EXPECT_EQ(result.text, QString::fromUtf8(c.text));
  // This comparison is case-sensitive, so it also checks that a repeated name keeps the spelling
  // of its first use: "Id", not "ID".
  EXPECT_EQ(result.names, c.names);
  EXPECT_EQ(result.markers, c.markers);
}

// Quotes and comments hide each other's marks, depending on which opened first. The apostrophe of
// "it's" in a line comment opens no string, so :A on the next line is still found; '--' in a
// string starts no comment. A doubled quote leaves the string open, which keeps :NOTAPARAM as
// text. Whatever is left open runs to the end of the statement, untouched and without an error. A
// colon with no name character right after it stays a colon; digits and accented letters count as
// name characters, so :2 and :perché are parameters.
INSTANTIATE_TEST_SUITE_P(
    Table, NamedParameters,
    ::testing::Values(
        LexerCase{"Empty", "", "", {}, {}},
        LexerCase{
            "NoParameters", "SELECT 1 FROM RDB$DATABASE", "SELECT 1 FROM RDB$DATABASE", {}, {}},
        LexerCase{"InOrderOfUse",
                  "INSERT INTO T (A, B) VALUES (:B, :A)",
                  "INSERT INTO T (A, B) VALUES (?, ?)",
                  {"B", "A"},
                  {0, 1}},
        LexerCase{"ANameUsedTwiceInAnyCase",
                  "SELECT * FROM T WHERE A = :Id OR B = :ID + :x",
                  "SELECT * FROM T WHERE A = ? OR B = ? + ?",
                  {"Id", "x"},
                  {0, 0, 1}},
        LexerCase{"NameCharacters",
                  "VALUES (:A_1$,:2,:perché)",
                  "VALUES (?,?,?)",
                  {"A_1$", "2", "perché"},
                  {0, 1, 2}},
        LexerCase{"AtTheVeryEnd", "WHERE A=:A", "WHERE A=?", {"A"}, {0}},
        LexerCase{"InAString",
                  "VALUES ('it''s :NOTAPARAM', :A)",
                  "VALUES ('it''s :NOTAPARAM', ?)",
                  {"A"},
                  {0}},
        LexerCase{"InAQuotedIdentifier",
                  "SELECT \"A:B\" FROM T WHERE C = :C",
                  "SELECT \"A:B\" FROM T WHERE C = ?",
                  {"C"},
                  {0}},
        LexerCase{"AQuoteOfTheOtherKindInAString",
                  "VALUES ('a\"b :X', \"c'd :Y\", :Z)",
                  "VALUES ('a\"b :X', \"c'd :Y\", ?)",
                  {"Z"},
                  {0}},
        LexerCase{"InALineComment",
                  "SELECT A -- it's :NOTE\nFROM T WHERE A = :A",
                  "SELECT A -- it's :NOTE\nFROM T WHERE A = ?",
                  {"A"},
                  {0}},
        LexerCase{"InABlockComment",
                  "SELECT /* :X\n'*/ :Y FROM T",
                  "SELECT /* :X\n'*/ ? FROM T",
                  {"Y"},
                  {0}},
        LexerCase{"CommentMarksInAString",
                  "VALUES ('--', '/*', :A)",
                  "VALUES ('--', '/*', ?)",
                  {"A"},
                  {0}},
        LexerCase{"AStringLeftOpen", "VALUES ('abc :X", "VALUES ('abc :X", {}, {}},
        LexerCase{"ALineCommentAtTheEnd", "SELECT :A -- :X", "SELECT ? -- :X", {"A"}, {0}},
        LexerCase{"ABlockCommentLeftOpen", "SELECT :A /* :X", "SELECT ? /* :X", {"A"}, {0}},
        LexerCase{"MinusAndSlashAlone",
                  "SELECT :A - :B / :C * 2",
                  "SELECT ? - ? / ? * 2",
                  {"A", "B", "C"},
                  {0, 1, 2}},
        LexerCase{"AColonWithoutAName", "SELECT A : B, C:", "SELECT A : B, C:", {}, {}},
        LexerCase{"ADoubleColonAlone", "SELECT A :: B", "SELECT A :: B", {}, {}},
        // The first colon is text; the second one starts a name.
        LexerCase{"ADoubleColonBeforeAName", "SELECT A::B", "SELECT A:?", {"B"}, {0}}),
    [](const ::testing::TestParamInfo<LexerCase>& info) { return std::string(info.param.name); });

}  // namespace
