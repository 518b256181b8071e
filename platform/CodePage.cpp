/*
 * Converts between UTF-16 text and bytes of the ANSI code page. Both directions read the same
 * process-wide name: Windows-1252 goes through the table here, other names through Qt's
 * converters. Encoding can replace characters, and a substitute does not decode back to the
 * original, so comparing fromAnsi(toAnsi(text)) with text reveals a loss.
 */
#include "platform/CodePage.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <array>

#include "platform/BestFit1252.h"
#include "platform/Errors.h"

namespace {

// Windows-1252 differs from Latin-1 only in 0x80-0x9F; unassigned bytes map to themselves,
// as the Windows conversion functions do.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isCp1252(const QString& name) {
  const QString n = name.toLower();
  return n == "windows-1252" || n == "cp1252" || n == "1252";
}

// The environment is read once, on first use; afterwards only setAnsiCodePage changes the name.
QString& currentCodePage() {
  static QString name = [] {
    const QString env = qEnvironmentVariable("VELARIN_ANSI_CODEPAGE");
    return env.isEmpty() ? QStringLiteral("windows-1252") : env;
  }();
  return name;
}

// As the Windows conversion does it: the character's own byte, else its best fit (Ł -> L),
// else '?'.
char encodeCp1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  // The index is the byte's offset from 0x80: U+2122 is entry 25 and gives 0x99.
  for (size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == c) return static_cast<char>(0x80 + i);
  return bestFit1252(c).value_or('?');
}

}  // namespace

QString ansiCodePage() {
  return currentCodePage();
}

void setAnsiCodePage(const QString& name) {
  // Testing before assigning keeps the old code page when the name is refused.
  if (!isCp1252(name) && !QStringEncoder(name.toLatin1().constData()).isValid())
    throw Exception(QStringLiteral("Unknown code page %1").arg(name));
  currentCodePage() = name;
}

QByteArray toAnsi(QStringView text) {
  const QString& cp = currentCodePage();
  if (!isCp1252(cp)) {
    QStringEncoder encoder(cp.toLatin1().constData());
    return encoder.encode(text);
  }
  // Each UTF-16 unit gives exactly one byte, so the size is known beforehand.
  QByteArray out(text.size(), Qt::Uninitialized);
  char* p = out.data();
  for (QChar c : text) *p++ = encodeCp1252(c.unicode());
  return out;
}

QString fromAnsi(QByteArrayView bytes) {
  const QString& cp = currentCodePage();
  if (!isCp1252(cp)) {
    QStringDecoder decoder(cp.toLatin1().constData());
    return decoder.decode(bytes);
  }
  QString out(bytes.size(), Qt::Uninitialized);
  QChar* p = out.data();
  for (char b : bytes) {
    // Where char is signed, bytes from 0x80 up are negative and would miss the table range without
    // this cast.
    const auto u = static_cast<unsigned char>(b);
    *p++ = QChar(u >= 0x80 && u < 0xA0 ? kCp1252High[u - 0x80] : char16_t(u));
  }
  return out;
}
