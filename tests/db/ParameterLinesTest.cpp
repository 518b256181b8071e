// The parameter lines of a connection: values are kept exactly ("=", edge blanks, quotes), and
// an error names the parameter, never its value.
#include <gtest/gtest.h>

#include "db/IBError.h"
#include "db/ParameterLines.h"

namespace {

struct LineCase {
  const char* name;
  QString line;
  QString parameter;
  QString value;
};
// googletest finds this by the argument's type, so it must stay in the namespace of LineCase.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.name;
}

class ParameterLineCases : public testing::TestWithParam<LineCase> {};

TEST_P(ParameterLineCases, GiveTheNameAndTheValueExactly) {
  const ParameterLine parsed = parseParameterLine(GetParam().line);
  EXPECT_EQ(parsed.name, GetParam().parameter);
  EXPECT_EQ(parsed.value, GetParam().value);
}

// Two forms are read. In name=value the first "=" separates, so "password==x" gives "=x";
// everything after it is kept, quotes and blanks included, and only the name is trimmed. In the
// creation form the name ends at the first blank and is lowercased; enclosing quotes are removed
// and a doubled one inside becomes one, so "a""b""" gives a"b".
INSTANTIATE_TEST_SUITE_P(
    Lines, ParameterLineCases,
    testing::Values(
        LineCase{"Connection", "user_name=SYSDBA", "user_name", "SYSDBA"},
        LineCase{"ConnectionEquals", "password=a=b", "password", "a=b"},
        LineCase{"ConnectionLeadingEquals", "password==x", "password", "=x"},
        LineCase{"ConnectionEdgeBlanks", "password= x ", "password", " x "},
        LineCase{"ConnectionQuote", "password=a\"b", "password", "a\"b"},
        LineCase{"ConnectionEmpty", "password=", "password", ""},
        LineCase{"ConnectionBlanksAroundTheName", "  lc_ctype =NONE", "lc_ctype", "NONE"},
        LineCase{"Creation", "USER \"SYSDBA\"", "user", "SYSDBA"},
        LineCase{"CreationEquals", "PASSWORD \"a=b\"", "password", "a=b"},
        LineCase{"CreationOnlyEquals", "PASSWORD \"=\"", "password", "="},
        LineCase{"CreationEdgeBlanks", "PASSWORD \" x \"", "password", " x "},
        LineCase{"CreationDoubledQuote", "PASSWORD \"a\"\"b\"\"\"", "password", "a\"b\""},
        LineCase{"CreationSingleQuotes", "USER 'x=y'", "user", "x=y"},
        LineCase{"CreationUnquoted", "PAGE_SIZE 4096", "page_size", "4096"},
        LineCase{"CreationWords", "DEFAULT CHARACTER SET WIN1252", "default",
                 "CHARACTER SET WIN1252"}),
    [](const auto& info) { return std::string(info.param.name); });

class QuotedValues : public testing::TestWithParam<QString> {};

// The value "a""b" followed by a quote and a blank already holds a doubled quote: writing must
// escape it so that reading does not shrink it to one.
TEST_P(QuotedValues, ReadBackAsWritten) {
  const QString line = "PASSWORD " + quotedParameterValue(GetParam());
  EXPECT_EQ(parseParameterLine(line).value, GetParam()) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Values, QuotedValues,
                         testing::Values("masterkey", "a=b", " x ", "=", "\"", "a\"\"b\" ", "",
                                         QString::fromUtf8("pässwort ")));

TEST(ParameterLines, AMalformedLineNamesOnlyTheParameter) {
  // In order: a quote left open, text after the closing quote, a value with no name, and an empty
  // name.
  for (const QString line :
       {"PASSWORD \"Zq9secret", "PASSWORD \"Zq9\" secret", "\"Zq9secret\"", "=Zq9secret"}) {
    try {
      parseParameterLine(line);
      // Unlike FAIL, this does not return, so the remaining lines are still tried.
      ADD_FAILURE() << "parsed: " << line.toStdString();
    } catch (const EIBError& error) {
      EXPECT_TRUE(error.message().startsWith("Malformed database parameter")) << error.what();
      // Both halves are checked because the second line separates them. Case is ignored since a
      // value mistaken for the name could appear lowercased.
      EXPECT_FALSE(error.message().contains("Zq9", Qt::CaseInsensitive)) << error.what();
      EXPECT_FALSE(error.message().contains("secret", Qt::CaseInsensitive)) << error.what();
    }
  }
}

}  // namespace
