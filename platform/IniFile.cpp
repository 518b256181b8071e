#include "platform/IniFile.h"

#include <QFile>
#include <QSaveFile>

#include "platform/CodePage.h"
#include "platform/Errors.h"
#include "platform/SettingsText.h"

namespace {

// The text of the file, or nothing when it is missing or unreadable.
QString readText(const QString& fileName, bool* readable = nullptr) {
  QFile file(fileName);
  const bool opened = file.open(QIODevice::ReadOnly);
  if (readable != nullptr) *readable = opened || !file.exists();
  return opened ? fromAnsi(file.readAll()) : QString();
}

QString withoutQuotes(const QString& value) {
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
      value.back() == value.front())
    return value.mid(1, value.size() - 2);
  return value;
}

// Sets the key line in the lines of a file: the first line of that key in the first section of
// that name is replaced; otherwise the line goes after the last non-empty line of the section;
// a missing section is appended with the key.
void setKeyLine(QStringList& lines, const QString& section, const QString& key,
                const QString& value) {
  qsizetype header = -1;
  for (qsizetype i = 0; i < lines.size() && header < 0; ++i) {
    const IniLine line = classifyIniLine(lines.at(i));
    if (line.kind == IniLine::Kind::Section && sameIniName(line.name, section)) header = i;
  }
  if (header < 0) {
    lines.append(u'[' + section + u']');
    lines.append(key + u'=' + value);
    return;
  }
  qsizetype lastUsed = header;  // last non-empty line of the section
  for (qsizetype i = header + 1; i < lines.size(); ++i) {
    const IniLine line = classifyIniLine(lines.at(i));
    if (line.kind == IniLine::Kind::Section) break;
    if (line.kind == IniLine::Kind::Key && sameIniName(line.name, key)) {
      lines[i] = line.name + u'=' + value;
      return;
    }
    if (!lines.at(i).trimmed().isEmpty()) lastUsed = i;
  }
  lines.insert(lastUsed + 1, key + u'=' + value);
}

// Overwrites an existing file with bytes; false when it is missing or cannot be written.
bool writeInPlace(const QString& fileName, const QByteArray& bytes) {
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::ExistingOnly))
    return false;
  const bool written = file.write(bytes) == bytes.size() && file.flush();
  file.close();
  return written && file.error() == QFileDevice::NoError;
}

int digitValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  return -1;
}

}  // namespace

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const TSettingsText text = TSettingsText::Parse(readText(fileName_));
  const QString value =
      text.HasKey(section, key) ? withoutQuotes(text.ReadString(section, key, def)) : def;
  return value.left(kMaxValueLength);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  QString text = ReadString(section, key, QString());
  if (text.size() > 2 && text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
    text = u'$' + text.mid(2);
  return StrToIntDef(text, def);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  const QString error = QStringLiteral("Unable to write to %1").arg(fileName_);
  try {
    checkIniEntry(section, key, value);
  } catch (const Exception&) {
    throw EInOutError(error);
  }
  bool readable = true;
  QStringList lines = splitIniLines(readText(fileName_, &readable));
  if (!readable) throw EInOutError(error);  // rewriting would lose the lines we cannot read
  setKeyLine(lines, section, key, value);

  QByteArray bytes;
  for (const QString& line : lines) bytes += toAnsi(line) + "\r\n";
  QSaveFile file(fileName_);
  if (file.open(QIODevice::WriteOnly)) {
    if (file.write(bytes) != bytes.size() || !file.commit()) throw EInOutError(error);
    return;
  }
  // No temporary file can be made beside it (a folder where users may change files but not
  // add any): a file that exists and can be written is written in place.
  if (!writeInPlace(fileName_, bytes)) throw EInOutError(error);
}

bool TryStrToInt(const QString& text, int& value) {
  qsizetype i = 0;
  while (i < text.size() && text.at(i) == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-')) {
    negative = text.at(i) == u'-';
    ++i;
  }
  int base = 10;
  if (i < text.size() && (text.at(i) == u'$' || text.at(i) == u'x' || text.at(i) == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text.at(i) == u'0' &&
             (text.at(i + 1) == u'x' || text.at(i + 1) == u'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return false;
  quint64 magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = digitValue(text.at(i));
    if (digit < 0 || digit >= base) return false;
    magnitude = magnitude * base + digit;
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  if (base == 16) {
    const auto bits = static_cast<quint32>(magnitude);
    value = static_cast<int>(negative ? 0u - bits : bits);
    return true;
  }
  if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
  value = static_cast<int>(negative ? -static_cast<qint64>(magnitude) : magnitude);
  return true;
}

int StrToIntDef(const QString& text, int def) {
  int value = 0;
  return TryStrToInt(text, value) ? value : def;
}

int StrToInt(const QString& text) {
  int value = 0;
  if (!TryStrToInt(text, value))
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  return value;
}
