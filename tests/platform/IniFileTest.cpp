// Initialisation files on disk: reading with defaults, integer rules, writing in place.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "tests/support/TestDatabase.h"

namespace {

QByteArray readBytes(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& fileName, const QByteArray& bytes) {
  QFile file(fileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class IniFileTest : public testing::Test {
 protected:
  TempDir dir;
  QString fileName = dir.file("dati.ini");
};

TEST_F(IniFileTest, MissingFileReadsAsDefaults) {
  const TIniFile ini(fileName);
  EXPECT_EQ(ini.ReadString("CONFIG", "Nome Server", "def"), "def");
  EXPECT_EQ(ini.ReadInteger("CONFIG", "Utente", 7), 7);
}

TEST_F(IniFileTest, ReadsByTheRulesOfInitialisationText) {
  writeBytes(fileName,
             "Nome Server=orphan\r\n[config]\r\n  Nome Server = SRV  \r\nVuoto=\r\n"
             "Citato=\"E:\\Dati\\\"\r\nApice='x'\r\nMezzo=\"x\r\n[CONFIG]\r\nAlias=lost\r\n");
  const TIniFile ini(fileName);
  EXPECT_EQ(ini.ReadString("CONFIG", "NOME SERVER", "def"), "SRV");
  EXPECT_EQ(ini.ReadString("CONFIG", "Vuoto", "def"), "");
  EXPECT_EQ(ini.ReadString("CONFIG", "Citato", "def"), "E:\\Dati\\");
  EXPECT_EQ(ini.ReadString("CONFIG", "Apice", "def"), "x");
  EXPECT_EQ(ini.ReadString("CONFIG", "Mezzo", "def"), "\"x");
  EXPECT_EQ(ini.ReadString("CONFIG", "Alias", "def"), "def");
}

TEST_F(IniFileTest, ReadsTheAnsiCodePageAndCutsLongValues) {
  writeBytes(fileName, "[CONFIG]\r\nCitta=Forl\xEC\r\nLungo=" + QByteArray(3000, 'x') + "\r\n");
  const TIniFile ini(fileName);
  EXPECT_EQ(ini.ReadString("CONFIG", "Citta", ""), QString::fromUtf8("Forlì"));
  EXPECT_EQ(ini.ReadString("CONFIG", "Lungo", ""), QString(2047, u'x'));
}

struct IntegerCase {
  const char* text;
  int expected;
};

class IniFileInteger : public testing::TestWithParam<IntegerCase> {};

TEST_P(IniFileInteger, FollowsThePlatformsIntegerRules) {
  TempDir dir;
  writeBytes(dir.file("p.ini"), QByteArray("[CONFIG]\r\nUtente=") + GetParam().text + "\r\n");
  EXPECT_EQ(TIniFile(dir.file("p.ini")).ReadInteger("CONFIG", "Utente", -99), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IniFileInteger,
    testing::Values(IntegerCase{"12", 12}, IntegerCase{"-5", -5}, IntegerCase{"+5", 5},
                    IntegerCase{"0x1A", 26}, IntegerCase{"0X1a", 26}, IntegerCase{"$10", 16},
                    IntegerCase{"0xFFFFFFFF", -1}, IntegerCase{"2147483647", 2147483647},
                    IntegerCase{"-2147483648", -2147483647 - 1}, IntegerCase{"2147483648", -99},
                    IntegerCase{"0x100000000", -99}, IntegerCase{"abc", -99},
                    IntegerCase{"12abc", -99}, IntegerCase{"0x", -99}, IntegerCase{"1 2", -99},
                    IntegerCase{"", -99}));

TEST(StrToInt, RaisesTheConversionErrorForText) {
  EXPECT_EQ(StrToInt("42"), 42);
  try {
    StrToInt("abc");
    FAIL() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), "'abc' is not a valid integer value");
  }
}

TEST_F(IniFileTest, WritingCreatesTheFileInTheAnsiCodePageWithCrLf) {
  TIniFile ini(fileName);
  ini.WriteString("CONFIG", "Nome Server", QString::fromUtf8("Forlì"));
  ini.WriteString("CONFIG", "Lettera Disco Server", "E");
  EXPECT_EQ(readBytes(fileName), "[CONFIG]\r\nNome Server=Forl\xEC\r\nLettera Disco Server=E\r\n");
  EXPECT_EQ(ini.ReadString("CONFIG", "Nome Server", ""), QString::fromUtf8("Forlì"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"dati.ini"});  // no temp file left
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLine) {
  writeBytes(fileName,
             "; settings of the database\nOrfana=1\n[Altro]\nk=1\n\n[config]\nAlias=ARCH\n"
             "; server\nnome server=OLD\nPercorsoDatabase=D:\\Dati\n\n[Fine]\nz=0\n[CONFIG]\n"
             "Lettera Disco Server=Z\n");
  TIniFile ini(fileName);
  ini.WriteString("CONFIG", "Nome Server", "SRV");         // replaced where it stands
  ini.WriteString("CONFIG", "Lettera Disco Server", "E");  // after the last line of the section
  ini.WriteString("Nuova", "k", "v");                      // new section at the end
  EXPECT_EQ(readBytes(fileName),
            "; settings of the database\r\nOrfana=1\r\n[Altro]\r\nk=1\r\n\r\n[config]\r\n"
            "Alias=ARCH\r\n; server\r\nnome server=SRV\r\nPercorsoDatabase=D:\\Dati\r\n"
            "Lettera Disco Server=E\r\n\r\n[Fine]\r\nz=0\r\n[CONFIG]\r\n"
            "Lettera Disco Server=Z\r\n[Nuova]\r\nk=v\r\n");
  EXPECT_EQ(ini.ReadString("CONFIG", "Lettera Disco Server", ""), "E");
}

TEST_F(IniFileTest, WriteFailureNamesTheFile) {
  TIniFile ini(dir.file("missing-folder/dati.ini"));
  try {
    ini.WriteString("CONFIG", "Nome Server", "SRV");
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.message(), "Unable to write to " + dir.file("missing-folder/dati.ini"));
  }
}

TEST_F(IniFileTest, AValueThatWouldAddLinesIsNotWritten) {
  writeBytes(fileName, "[CONFIG]\r\nNome Server=SRV\r\n");
  TIniFile ini(fileName);
  EXPECT_THROW(ini.WriteString("CONFIG", "Nome Server", "X\r\nAlias=evil"), EInOutError);
  EXPECT_EQ(readBytes(fileName), "[CONFIG]\r\nNome Server=SRV\r\n");
}

}  // namespace
