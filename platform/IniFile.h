#pragma once
// A Windows initialisation file on disk, in the ANSI code page. Every read opens the file
// again, so a value written by another program is seen at once; a missing or unreadable file
// reads as empty. Lines follow the rules of the settings text (platform/SettingsText.h); as
// the Windows reader does, a value enclosed in a pair of single or double quotes loses them,
// and values are cut to 2047 characters.
#include <QString>

class TIniFile {
 public:
  static constexpr int kMaxValueLength = 2047;

  explicit TIniFile(QString fileName);
  const QString& FileName() const { return fileName_; }

  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  // The value read by the platform's integer rules (StrToIntDef); a value of more than two
  // characters beginning with "0x" or "0X" is hexadecimal.
  int ReadInteger(const QString& section, const QString& key, int def) const;
  // Sets key in section, keeping every other line of the file: an existing key keeps its
  // place, a missing key goes after the last line of its section, a missing section is added
  // at the end. The file is written to a temporary file that replaces it, so a crash never
  // leaves half a file; where no temporary file can be made beside it (a folder in which no
  // new file may be created), an existing writable file is written in place. Raises
  // EInOutError "Unable to write to <file>" on failure.
  void WriteString(const QString& section, const QString& key, const QString& value);

 private:
  QString fileName_;
};

// The platform's integer rules: leading blanks, an optional sign, then decimal digits, or a
// hexadecimal number after "$", "x" or "0x" (any case); nothing may follow. Decimal values must
// fit 32 bits; hexadecimal ones may use all 32 bits (so $FFFFFFFF is -1).
bool TryStrToInt(const QString& text, int& value);
int StrToIntDef(const QString& text, int def);
// Raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(const QString& text);
