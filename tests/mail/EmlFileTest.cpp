// The .eml file of a message: the bytes as the server sent them, dots doubled where a line begins
// with one, a final "." line; and back again. (Replacing and failing: InternetMessageTest.)
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "mail/message/EmlFile.h"
#include "tests/support/SampleMessages.h"

namespace {

struct EmlCase {
  const char* name;
  QByteArray raw;
  QByteArray file;
};
void PrintTo(const EmlCase& eml, std::ostream* out) {
  *out << eml.name;
}

class EmlFileFormat : public ::testing::TestWithParam<EmlCase> {};

TEST_P(EmlFileFormat, HoldsTheBytesAndGivesThemBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath("1.eml");
  writeEmlFile(path, GetParam().raw);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray saved = file.readAll();
  EXPECT_EQ(saved, GetParam().file);
  EXPECT_EQ(emlFileSize(GetParam().raw), saved.size());
  if (GetParam().raw.isEmpty() || GetParam().raw.endsWith('\n')) {
    EXPECT_EQ(undoDotStuffing(saved), GetParam().raw);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmlFileFormat,
    ::testing::Values(EmlCase{"Empty", "", ".\r\n"},
                      EmlCase{"Lines", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
                      EmlCase{"DotAtTheStart", ".a\r\n", "..a\r\n.\r\n"},
                      EmlCase{"DotLineInside", "a\r\n.\r\n..\r\n", "a\r\n..\r\n...\r\n.\r\n"},
                      // Readers split lines at LF, so a line after a lone LF is one too.
                      EmlCase{"DotAfterALoneLf", "a\n.b\r\n", "a\n..b\r\n.\r\n"},
                      EmlCase{"LoneCrKeptAndNoLineStart", "a\r.b\r\n", "a\r.b\r\n.\r\n"},
                      EmlCase{"NulBytes", QByteArray("a\0\r\n\0.\r\n", 8),
                              QByteArray("a\0\r\n\0.\r\n.\r\n", 11)},
                      EmlCase{"NoFinalLineEnd", "a\r\nb", "a\r\nb\r\n.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
