// Initialisation files on disk: reading with defaults, integer rules, writing in place.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <thread>

#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "tests/support/TestDatabase.h"

namespace {

// Puts exact bytes into a temporary folder, reads or writes them through TIniFile, then compares
// the values or the whole file byte for byte. The early tests cover lookup and number rules, the
// later ones how a write changes the file or fails. The last fixture closes its folder to new
// files and runs each write on a thread that has given up root's power over permissions, so the
// files must be in place before the folder is locked. A file that cannot be opened reads as
// "<missing>", which keeps it apart from an empty one.
QByteArray readBytes(const QString& fileName) {
  QFile file(fileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Replaces the file's whole content; the bytes are on disk on return, because the QFile closes as
// it goes out of scope. A failed ASSERT_TRUE leaves this helper but not the test that called it.
void writeBytes(const QString& fileName, const QByteArray& bytes) {
  QFile file(fileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

class IniFileTest : public testing::Test {
 protected:
  TempDir dir;
  // Built from dir, and members are initialised in the order they are declared, so dir must stay
  // above it.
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
  // A key that is present but empty gives the empty text, not the default.
  EXPECT_EQ(ini.ReadString("CONFIG", "Vuoto", "def"), "");
  // One pair of matching quotes is taken off, and the backslash before the closing quote is an
  // ordinary character, not an escape: "E:\Dati\" gives E:\Dati\.
  EXPECT_EQ(ini.ReadString("CONFIG", "Citato", "def"), "E:\\Dati\\");
  EXPECT_EQ(ini.ReadString("CONFIG", "Apice", "def"), "x");
  // An opening quote without its partner is part of the value.
  EXPECT_EQ(ini.ReadString("CONFIG", "Mezzo", "def"), "\"x");
  // Alias stands under the second [CONFIG], which is ignored because [config] came first and case
  // does not count in section names.
  EXPECT_EQ(ini.ReadString("CONFIG", "Alias", "def"), "def");
}

TEST_F(IniFileTest, ReadsTheAnsiCodePageAndCutsLongValues) {
  // \xEC is the single byte for ì in Windows-1252. Followed by a line end it is not valid UTF-8,
  // so a reader that took the file for UTF-8 would fail here.
  writeBytes(fileName, "[CONFIG]\r\nCitta=Forl\xEC\r\nLungo=" + QByteArray(3000, 'x') + "\r\n");
  const TIniFile ini(fileName);
  EXPECT_EQ(ini.ReadString("CONFIG", "Citta", ""), QString::fromUtf8("Forlì"));
  // The 3000 characters come back as their first 2047; a value that is too long is cut, not
  // replaced by the default.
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
  // -99 is the default passed in, and no case has it as its text, so an expected -99 means that
  // the text was not accepted as an integer.
  EXPECT_EQ(TIniFile(dir.file("p.ini")).ReadInteger("CONFIG", "Utente", -99), GetParam().expected);
}

// Hexadecimal is taken as a 32-bit pattern, so 0xFFFFFFFF is -1, while 0x100000000 needs a 33rd
// bit and gives the default. Decimal must fit the signed range: 2147483648 is one too many. A
// number followed by anything else, as in "12abc" or "1 2", is refused whole, not read up to the
// first bad character.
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
  // Caught by hand rather than with EXPECT_THROW because the message is checked too. An exception
  // of another type passes the handler and fails the test.
  try {
    StrToInt("abc");
    FAIL() << "no conversion error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.message(), "'abc' is not a valid integer value");
  }
}

TEST_F(IniFileTest, WritingCreatesTheFileInTheAnsiCodePageWithCrLf) {
  TIniFile ini(fileName);
  // The file does not exist yet: this write makes both it and the section, and the next one adds
  // its key below.
  ini.WriteString("CONFIG", "Nome Server", QString::fromUtf8("Forlì"));
  ini.WriteString("CONFIG", "Lettera Disco Server", "E");
  EXPECT_EQ(readBytes(fileName), "[CONFIG]\r\nNome Server=Forl\xEC\r\nLettera Disco Server=E\r\n");
  EXPECT_EQ(ini.ReadString("CONFIG", "Nome Server", ""), QString::fromUtf8("Forlì"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"dati.ini"});  // no temp file left
}

TEST_F(IniFileTest, WritingKeepsEveryOtherLine) {
  // The text has bare LF line ends, while the expected result has CR LF throughout, so a write
  // also changes the ends of lines it otherwise keeps.
  writeBytes(fileName,
             "; settings of the database\nOrfana=1\n[Altro]\nk=1\n\n[config]\nAlias=ARCH\n"
             "; server\nnome server=OLD\nPercorsoDatabase=D:\\Dati\n\n[Fine]\nz=0\n[CONFIG]\n"
             "Lettera Disco Server=Z\n");
  TIniFile ini(fileName);
  ini.WriteString("CONFIG", "Nome Server", "SRV");         // replaced where it stands
  // The key exists under the second [CONFIG], but that section is ignored, so a new line goes into
  // the first one, ahead of the blank line before [Fine]. The Z further down stays, and the read
  // at the end gives E.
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
  // Written as it is, this value would put a second line, Alias=evil, into the section, to be read
  // later as a key of its own.
  EXPECT_THROW(ini.WriteString("CONFIG", "Nome Server", "X\r\nAlias=evil"), EInOutError);
  EXPECT_EQ(readBytes(fileName), "[CONFIG]\r\nNome Server=SRV\r\n");
}

// A dati.ini that may be changed in a folder where no new file may be made (0555). Root
// passes over folder permissions, so the writes run on a thread of their own that gives up
// that power: capabilities belong to each thread, and the test's other threads keep theirs.
class ReadOnlyFolder : public testing::Test {
 protected:
  // The file itself is not made here, so that each test can choose whether it exists before the
  // folder is locked.
  void SetUp() override {
    folder = dir.file("cartella");
    fileName = folder + "/dati.ini";
    ASSERT_TRUE(QDir().mkdir(folder));
  }
  // Entries can be deleted only from a folder that can be written to, so the mode is put back
  // before dir is destroyed. TearDown runs after a failed assertion as well.
  void TearDown() override { ::chmod(QFile::encodeName(folder).constData(), 0755); }

  // Call it after the test's files are written: mode 0555 lets the folder be listed and entered,
  // but no entry can be added, renamed or removed.
  void lockFolder() { ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0); }

  // Runs work as a process that folder permissions bind; false when this thread cannot give
  // up the capabilities that pass over them.
  static bool asBoundByPermissions(const std::function<void()>& work) {
    // Set on the other thread and read here without a lock, which is sound because join() comes
    // before the read.
    bool bound = false;
    std::thread thread([&] {
      // A pid of 0 means the calling thread. Version 3 of the interface carries each set as two
      // 32-bit halves, hence the array of two below.
      __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
      __user_cap_data_struct data[2] = {};
      if (::syscall(SYS_capget, &header, data) != 0) return;
      // These three have numbers below 32, so they all lie in data[0]. Clearing the effective bits
      // is enough, since those are what the kernel checks; for an ordinary account they are
      // already clear and nothing changes.
      for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[0].effective &= ~(1u << capability);
      if (::syscall(SYS_capset, &header, data) != 0) return;
      bound = true;
      // An exception that left the thread's function would end the whole program, so work must
      // catch what it expects to be thrown.
      work();
    });
    thread.join();
    return bound;
  }

  // Writes a key as a process bound by permissions; the error text, empty on success.
  QString write(const QString& value) {
    QString failure;
    const bool bound = asBoundByPermissions([&] {
      try {
        TIniFile(fileName).WriteString("CONFIG", "Nome Server", value);
      } catch (const EInOutError& error) {
        failure = error.message();
      }
    });
    // Without this failure, work that never ran would return an empty text and look like a
    // successful write.
    if (!bound) ADD_FAILURE() << "cannot give up the capabilities that pass over permissions";
    return failure;
  }

  TempDir dir;
  QString folder;
  QString fileName;
};

TEST_F(ReadOnlyFolder, AWritableFileIsWrittenInPlace) {
  writeBytes(fileName, "[CONFIG]\r\nNome Server=OLD\r\nAlias=ARCH\r\n");
  lockFolder();
  // No temporary file can be made beside dati.ini here, so success means that the existing file
  // itself was written to.
  EXPECT_EQ(write("SRV"), "");
  EXPECT_EQ(readBytes(fileName), "[CONFIG]\r\nNome Server=SRV\r\nAlias=ARCH\r\n");
  // Hidden files are listed too, so a leftover whose name begins with a dot would show.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"dati.ini"});
}

TEST_F(ReadOnlyFolder, AMissingFileCannotBeMade) {
  lockFolder();
  EXPECT_EQ(write("SRV"), "Unable to write to " + fileName);
  EXPECT_FALSE(QFile::exists(fileName));
}

TEST_F(ReadOnlyFolder, AReadOnlyFileStaysAsItWas) {
  writeBytes(fileName, "[CONFIG]\r\nNome Server=OLD\r\n");
  // Without CAP_DAC_OVERRIDE the missing write bit binds the file's owner as well.
  ASSERT_EQ(::chmod(QFile::encodeName(fileName).constData(), 0444), 0);
  lockFolder();
  EXPECT_EQ(write("SRV"), "Unable to write to " + fileName);
  EXPECT_EQ(readBytes(fileName), "[CONFIG]\r\nNome Server=OLD\r\n");
}

}  // namespace
