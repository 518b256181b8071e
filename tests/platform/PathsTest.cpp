// Folder and file-name handling with either separator.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "platform/Paths.h"

namespace {

// Runs each file name of a table, with its separator, through both extract functions; the folder
// part keeps its final separator, so the two parts joined give the input back. The tests after it
// add a final separator and find the running program from its own folder.
struct SplitCase {
  const char* fileName;
  char separator;
  const char* folder;
  const char* name;
};

class PathSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(PathSplit, CutsAtTheLastSeparator) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(extractFilePath(c.fileName, QChar(c.separator)), c.folder);
  EXPECT_EQ(extractFileName(c.fileName, QChar(c.separator)), c.name);
}

// With a backslash as separator a drive's colon also ends the folder, so C:archivio.fdb splits
// after "C:". With a slash, colon and backslash are ordinary characters of a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathSplit,
    testing::Values(SplitCase{"C:\\Dati\\archivio.fdb", '\\', "C:\\Dati\\", "archivio.fdb"},
                    SplitCase{"\\\\SRV\\C\\Dati\\archivio.fdb", '\\', "\\\\SRV\\C\\Dati\\",
                              "archivio.fdb"},
                    SplitCase{"C:archivio.fdb", '\\', "C:", "archivio.fdb"},
                    SplitCase{"archivio.fdb", '\\', "", "archivio.fdb"},
                    SplitCase{"C:\\Dati\\", '\\', "C:\\Dati\\", ""},
                    SplitCase{"/srv/dati/archivio.fdb", '/', "/srv/dati/", "archivio.fdb"},
                    SplitCase{"/srv/a:b/archivio.fdb", '/', "/srv/a:b/", "archivio.fdb"},
                    SplitCase{"/srv/dati\\archivio.fdb", '/', "/srv/", "dati\\archivio.fdb"}));

TEST(Paths, FinalSeparatorIsAddedOnce) {
  EXPECT_EQ(includeTrailingSeparator("C:\\Dati", u'\\'), "C:\\Dati\\");
  EXPECT_EQ(includeTrailingSeparator("C:\\Dati\\", u'\\'), "C:\\Dati\\");
  EXPECT_EQ(includeTrailingSeparator("/srv/dati", u'/'), "/srv/dati/");
  EXPECT_EQ(includeTrailingSeparator("/srv/dati/", u'/'), "/srv/dati/");
  // The final backslash is no separator here, so a slash is still added.
  EXPECT_EQ(includeTrailingSeparator("/srv/dati\\", u'/'), "/srv/dati\\/");
}

TEST(Paths, ExecutableFolderHoldsTheRunningProgram) {
  const QString folder = executableFolder();
  ASSERT_TRUE(folder.endsWith(pathSeparator()));
  // Joined without a separator between them, which is why the folder must end with one.
  const QFileInfo program(folder + extractFileName(executableFile()));
  EXPECT_TRUE(program.isFile());
  EXPECT_TRUE(program.isExecutable());
  // Tied to the name of the test program; renaming that program means changing this line.
  EXPECT_EQ(program.fileName(), "platform_tests");
}

}  // namespace
