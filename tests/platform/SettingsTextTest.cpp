// The settings text: a user's initialisation-file text held in memory.
#include <gtest/gtest.h>

#include "platform/Errors.h"
#include "platform/SettingsText.h"

namespace {

// Parses text into a TSettingsText and checks what it finds, then how it changes and writes the
// text out again; no file on disk is involved. The table covers lookup, one row for each rule. The
// later tests compare the whole of ToText, which writes CR LF line ends and a blank line after
// each section, and so rebuilds the text instead of keeping its lines as TIniFile does.
struct ReadCase {
  const char* what;
  QString text;
  QString section;
  QString key;
  QString expected;  // "<def>" when the default comes back
};

// GoogleTest finds this by its name and prints the row's title in place of its raw contents.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.what;
}

class SettingsTextRead : public testing::TestWithParam<ReadCase> {};

TEST_P(SettingsTextRead, FindsTheValueByTheRulesOfTheText) {
  const ReadCase& c = GetParam();
  // No row uses this as a value, so an absent key cannot be mistaken for one that is present and
  // empty.
  const QString def = QStringLiteral("<def>");
  EXPECT_EQ(TSettingsText::Parse(c.text).ReadString(c.section, c.key, def), c.expected);
}

const QString kArchivio = QStringLiteral("C:\\Dati\\archivio.fdb");

// A repeated header hides its lines until a header with a new name: in "[a] k=1 [A] j=2 k=3" j is
// absent and k is 1. An unclosed header such as "[b" starts nothing, so the k=1 after it still
// belongs to a. LF CR counts as a line end followed by an empty line, which is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsTextRead,
    testing::Values(
        ReadCase{"LF CR between header and key", "[query_esterno]\n\rArchivio=" + kArchivio,
                 "query_esterno", "Archivio", kArchivio},
        ReadCase{"section and key in capitals", "[query_esterno]\n\rArchivio=" + kArchivio,
                 "QUERY_ESTERNO", "ARCHIVIO", kArchivio},
        ReadCase{"CR LF line ends", "[a]\r\nk=1\r\nj=2\r\n", "a", "j", "2"},
        ReadCase{"lone CR line ends", "[a]\rk=1\rj=2", "a", "j", "2"},
        ReadCase{"lone LF line ends", "[a]\nk=1\nj=2", "a", "k", "1"},
        ReadCase{"blanks around =", "[a]\nArchivio = X", "a", "Archivio", "X"},
        ReadCase{"blanks and tabs around the line and the header", "\t [ a ] \t\n \tk\t=\tv \t",
                 "a", "k", "v"},
        ReadCase{"blanks inside the key name", "[CONFIG]\nNome Server=SRV", "config", "nome server",
                 "SRV"},
        ReadCase{"= inside the value", "[a]\nk=b=c", "a", "k", "b=c"},
        ReadCase{"present key with an empty value", "[a]\nk=\nj=1", "a", "k", ""},
        ReadCase{"absent key", "[a]\nj=1", "a", "k", "<def>"},
        ReadCase{"absent section", "[a]\nk=1", "b", "k", "<def>"},
        ReadCase{"comment line", "[a]\n;k=1\n  ; j=2", "a", "k", "<def>"},
        ReadCase{"comment line in front of a key", "[a]\n;k=1\nk=2", "a", "k", "2"},
        ReadCase{"key line before the first section", "k=1\n[a]\nj=2", "a", "k", "<def>"},
        ReadCase{"repeated section: its keys are ignored", "[a]\nk=1\n[A]\nj=2\nk=3", "a", "j",
                 "<def>"},
        ReadCase{"repeated section: the first one's value counts", "[a]\nk=1\n[A]\nk=3", "a", "k",
                 "1"},
        ReadCase{"section after a repeated one counts again", "[a]\n[a]\n[b]\nk=1", "b", "k", "1"},
        ReadCase{"repeated key: the first counts", "[a]\nk=1\nK=2", "a", "k", "1"},
        ReadCase{"line without = is no key", "[a]\nk\nk=2", "a", "k", "2"},
        ReadCase{"unclosed header is no section", "[a]\n[b\nk=1", "a", "k", "1"},
        ReadCase{"empty text", "", "a", "k", "<def>"}));

TEST(SettingsText, ListsSectionsInTextOrderWithoutRepeats) {
  const auto text = TSettingsText::Parse("x=1\r\n[Alfa]\r\n[Beta<INATTIVA>]\r\n[alfa]\r\n[Gamma]");
  // [alfa] repeats [Alfa] and is dropped, and the first spelling is kept. The part in angle
  // brackets belongs to the name.
  EXPECT_EQ(text.Sections(), QStringList({"Alfa", "Beta<INATTIVA>", "Gamma"}));
  EXPECT_TRUE(text.HasSection("GAMMA"));
  // x stands before the first header, so it belongs to no section.
  EXPECT_FALSE(text.HasKey("Alfa", "x"));
}

TEST(SettingsText, AddingAKeyToTheFirstUsersTextGivesFourLines) {
  auto text = TSettingsText::Parse("[query_esterno]\n\rArchivio=" + kArchivio);
  text.WriteString("query_esterno", "Email", "x");
  // The four lines are the header, the old key, the new key and the blank line that closes the
  // section.
  EXPECT_EQ(text.ToText(), "[query_esterno]\r\nArchivio=" + kArchivio + "\r\nEmail=x\r\n\r\n");
}

TEST(SettingsText, WritingKeepsPlacesAndAddsMissingOnesAtTheEnd) {
  auto text = TSettingsText::Parse("[a]\nk=1\nj=2\n[b]\nm=3");
  text.WriteString("A", "K", "9");  // existing key keeps its place and spelling
  text.WriteString("b", "n", "4");  // missing key at the end of its section
  text.WriteString("c", "p", "5");  // missing section after the last one
  EXPECT_EQ(text.ToText(), "[a]\r\nk=9\r\nj=2\r\n\r\n[b]\r\nm=3\r\nn=4\r\n\r\n[c]\r\np=5\r\n\r\n");
}

TEST(SettingsText, RewritingDropsWhatTheRulesIgnore) {
  const auto text = TSettingsText::Parse(
      "orphan=1\r\n; comment\r\n\r\n[a]\r\n  k  =  v  \r\n\r\n[A]\r\nlost=1\r\n[b]\r\n");
  // [b] has no keys but keeps its header, while the repeated [A] goes together with its key.
  EXPECT_EQ(text.ToText(), "[a]\r\nk=v\r\n\r\n[b]\r\n\r\n");
}

TEST(SettingsText, RefusesEntriesThatWouldNotReadBackTheSame) {
  auto text = TSettingsText::Parse("[a]\nk=1");
  // Written out, this value would read back as k=1 and a new section b with a key of its own.
  EXPECT_THROW(text.WriteString("a", "k", "1\r\n[b]\r\nArchivio=X"), Exception);
  // The line would be k=j=1, which reads back as key k with the value j=1, because the first =
  // divides it.
  EXPECT_THROW(text.WriteString("a", "k=j", "1"), Exception);
  EXPECT_THROW(text.WriteString("a\nb", "k", "1"), Exception);
  EXPECT_THROW(text.WriteString("a", "", "1"), Exception);
  // A line that begins with a semicolon reads back as a comment, so the key would be lost.
  EXPECT_THROW(text.WriteString("a", ";k", "1"), Exception);
  EXPECT_EQ(text.ToText(), "[a]\r\nk=1\r\n\r\n");  // nothing changed
}

}  // namespace
