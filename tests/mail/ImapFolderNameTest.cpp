// Folder names in modified UTF-7, both ways, with the examples of RFC 3501 and the names an
// Italian office gives its folders.
#include <gtest/gtest.h>

#include "mail/imap/ImapFolderName.h"

namespace {

struct Name {
  const char* name;
  QString text;
  QByteArray wire;
};
void PrintTo(const Name& name, std::ostream* out) {
  *out << name.name;
}

class FolderNames : public ::testing::TestWithParam<Name> {};

TEST_P(FolderNames, EncodeAndDecodeEachOther) {
  const Name& name = GetParam();
  EXPECT_EQ(imapFolderName(name.text), name.wire);
  EXPECT_EQ(imapFolderNameText(name.wire), std::optional<QString>(name.text));
}

INSTANTIATE_TEST_SUITE_P(
    ModifiedUtf7, FolderNames,
    ::testing::Values(
        Name{"plain", QStringLiteral("INBOX"), "INBOX"},
        Name{"blank and slash stay", QStringLiteral("Posta importata/2024"),
             "Posta importata/2024"},
        Name{"ampersand", QStringLiteral("Soci & fornitori"), "Soci &- fornitori"},
        Name{"accented letter", QStringLiteral("Già letti"), "Gi&AOA- letti"},
        Name{"run of three", QStringLiteral("perché però così"), "perch&AOk- per&API- cos&AOw-"},
        // RFC 3501, 5.1.3.
        Name{"rfc example", QStringLiteral("~peter/mail/\u53F0\u5317/\u65E5\u672C\u8A9E"),
             "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        Name{"slash in base64 becomes comma", QStringLiteral("\u53F0"), "&U,A-"},
        Name{"outside the basic plane", QStringLiteral("Posta \U0001F4E7"), "Posta &2D3c5w-"},
        Name{"control character", QStringLiteral("a\tb"), "a&AAk-b"}, Name{"empty", QString(), ""}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST(FolderNameText, RefusesWhatIsNotModifiedUtf7) {
  for (const QByteArray& wire : {QByteArray("Gi&AOA letti"),      // run without its end
                                 QByteArray("Gi\xc3\xa0 letti"),  // raw 8-bit bytes
                                 QByteArray("&AGE-"),             // a run that encodes "a"
                                 QByteArray("&AOA=-"),            // padding
                                 QByteArray("&AOB-"),       // bits left over that are not zero
                                 QByteArray("&AOk-&AOk-"),  // two runs in a row
                                 QByteArray("&A/k-")}) {    // "/" instead of ","
    EXPECT_EQ(imapFolderNameText(wire), std::nullopt) << wire.constData();
  }
}

}  // namespace
