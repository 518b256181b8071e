// Text to and from the ANSI code page (Windows-1252): the code page's own characters, the
// best fits Windows substitutes for the others, and '?' where it has none.
#include <gtest/gtest.h>

#include "platform/CodePage.h"

namespace {

struct Conversion {
  const char* name;
  const char16_t* text;
  QByteArray bytes;
};
void PrintTo(const Conversion& conversion, std::ostream* out) {
  *out << conversion.name;
}

// Windows-1252 for the test, whatever VELARIN_ANSI_CODEPAGE says.
class CodePage1252Test : public testing::Test {
 protected:
  void SetUp() override { setAnsiCodePage(QStringLiteral("windows-1252")); }
  void TearDown() override { setAnsiCodePage(previous_); }

 private:
  QString previous_ = ansiCodePage();
};

class CodePage1252 : public CodePage1252Test, public testing::WithParamInterface<Conversion> {};

TEST_P(CodePage1252, WritesWhatTheWindowsConversionWrites) {
  EXPECT_EQ(toAnsi(QString::fromUtf16(GetParam().text)), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodePage1252,
    testing::Values(Conversion{"Ascii", u"Fattura 12/B", "Fattura 12/B"},
                    Conversion{"Latin1Range", u"città àèìòù", "citt\xE0 \xE0\xE8\xEC\xF2\xF9"},
                    Conversion{"WindowsSpecials", u"€ “x” – Š", "\x80 \x93x\x94 \x96 \x8A"},
                    // Best fit: letters lose their marks, symbols become their look-alikes.
                    Conversion{"PolishLetters", u"Łukasz Kraków Źródło ćma",
                               "Lukasz Krak\xF3w Zr\xF3"
                               "dlo cma"},
                    Conversion{"CzechLetters", u"Čeněk Dvořák", "Cenek Dvor\xE1k"},
                    Conversion{"Symbols", u"−5 ∞ Ａ", "-5 8 A"},
                    Conversion{"GreekSmallAlpha", u"α", "a"},
                    // No best fit: the default character.
                    Conversion{"NoBestFit", u"中 ש ≠ Α", "? ? ? ?"},
                    Conversion{"C1ControlsOutsideThePage", u"\u0080\u0081", "?\x81"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodePage1252Test, ReadsBackWhatTheCodePageHolds) {
  const QString text = QString::fromUtf8("città € “x” – Š");
  EXPECT_EQ(fromAnsi(toAnsi(text)), text);
  EXPECT_EQ(fromAnsi("Lukasz"), QStringLiteral("Lukasz"));
}

}  // namespace
