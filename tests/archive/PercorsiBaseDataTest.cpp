// Whether a path lies under a base folder, and its partial path below it.
#include <gtest/gtest.h>

#include "archive/PercorsiBaseData.h"

namespace {

struct PathCase {
  const char* percorso;
  const char* path;
  bool isRoot;
  const char* parziale;
};

// Written with the backslash, as on the installation's workstations.
const PathCase kPathCases[] = {
    // The rules' own examples.
    {"D:\\Doc", "d:\\doc\\Mail\\2024\\", true, "Mail\\2024"},
    {"D:\\Doc\\", "D:\\Doc\\Mail", true, "Mail"},
    {"D:\\Doc", "D:\\DOC\\", true, ""},
    {"D:\\Doc\\", "D:\\Doc", false, ""},
    {"D:\\Doc", "E:\\Posta\\", false, ""},
    {"", "E:\\Posta\\Mail\\", true, ""},
    {"", "", true, ""},
    // A folder whose name only begins with the base folder's name does not lie under it.
    {"D:\\Doc", "D:\\Documenti\\Mail", false, ""},
    {"D:\\Doc", "D:\\Documenti", false, ""},
    // The base folder itself, with and without separators.
    {"D:\\Doc", "D:\\Doc", true, ""},
    {"D:\\Doc\\", "d:\\doc\\", true, ""},
    // Only one trailing separator goes; a doubled one inside is kept as it stands.
    {"D:\\Doc", "D:\\Doc\\Mail\\\\", true, "Mail\\"},
    {"D:\\Doc", "D:\\Doc\\\\Mail\\", true, "\\Mail"},
    // The partial path keeps the caller's letter case.
    {"\\\\SERVER\\Archivio", "\\\\server\\ARCHIVIO\\Posta In Arrivo\\", true, "Posta In Arrivo"},
    {"D:\\", "D:\\Mail\\", true, "Mail"},
    {"D:\\Doc\\Mail", "D:\\Doc\\", false, ""},
    // Accented letters match across letter case.
    {"D:\\Società", "d:\\SOCIETÀ\\Mail", true, "Mail"},
};

QString withSeparator(const char* text, QChar separator) {
  return QString::fromUtf8(text).replace(QLatin1Char('\\'), separator);
}

void checkCases(QChar separator, bool useDefault) {
  for (const PathCase& entry : kPathCases) {
    TPercorsiBaseData folder;
    folder.SetPercorso(withSeparator(entry.percorso, separator));
    const QString path = withSeparator(entry.path, separator);
    const bool isRoot = useDefault ? folder.IsRoot(path) : folder.IsRoot(path, separator);
    const QString parziale =
        useDefault ? folder.GetPercorsoParziale(path) : folder.GetPercorsoParziale(path, separator);
    EXPECT_EQ(isRoot, entry.isRoot) << entry.percorso << " | " << entry.path;
    EXPECT_EQ(parziale, withSeparator(entry.parziale, separator))
        << entry.percorso << " | " << entry.path;
  }
}

TEST(PercorsiBasePaths, BackslashCases) {
  checkCases(QLatin1Char('\\'), false);
}

TEST(PercorsiBasePaths, SameCasesWithThePlatformSeparatorByDefault) {
  checkCases(QDir::separator(), true);
}

TEST(PercorsiBasePaths, OnlyTheGivenSeparatorSeparatesFolders) {
  TPercorsiBaseData folder;
  folder.SetPercorso(QStringLiteral("D:\\Doc"));
  // With the backslash as separator a slash is an ordinary character, and the reverse.
  EXPECT_FALSE(folder.IsRoot(QStringLiteral("D:\\Doc/Mail"), QLatin1Char('\\')));
  EXPECT_TRUE(folder.IsRoot(QStringLiteral("D:\\Doc\\Mail/2024"), QLatin1Char('\\')));
  EXPECT_EQ(folder.GetPercorsoParziale(QStringLiteral("D:\\Doc\\Mail/2024/"), QLatin1Char('\\')),
            QStringLiteral("Mail/2024/"));
  EXPECT_FALSE(folder.IsRoot(QStringLiteral("D:\\Doc\\Mail"), QLatin1Char('/')));
}

TEST(PercorsiBasePaths, UpperCaseThatChangesLengthStillFindsThePartialPath) {
  // Upper case turns the sharp s into two letters; the partial path starts after the folder
  // name as it stands in the path, not after as many characters as the base folder has.
  TPercorsiBaseData folder;
  folder.SetPercorso(QString::fromUtf8("/srv/Straße"));
  EXPECT_TRUE(folder.IsRoot(QStringLiteral("/srv/STRASSE/Mail/"), QLatin1Char('/')));
  EXPECT_EQ(folder.GetPercorsoParziale(QStringLiteral("/srv/STRASSE/Mail/"), QLatin1Char('/')),
            QStringLiteral("Mail"));
  EXPECT_EQ(folder.GetPercorsoParziale(QStringLiteral("/srv/strasse"), QLatin1Char('/')),
            QString());
  EXPECT_FALSE(folder.IsRoot(QStringLiteral("/srv/STRASSEN/Mail/"), QLatin1Char('/')));

  folder.SetPercorso(QStringLiteral("/srv/STRASSE"));
  EXPECT_EQ(folder.GetPercorsoParziale(QString::fromUtf8("/srv/straße/Mail/"), QLatin1Char('/')),
            QStringLiteral("Mail"));
}

}  // namespace
