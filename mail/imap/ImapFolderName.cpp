#include "mail/imap/ImapFolderName.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool printable(char16_t unit) {
  return unit >= 0x20 && unit <= 0x7E;
}

int alphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == ',') return 63;
  return -1;
}

// The UTF-16 code units of a run, big-endian, in modified base64 without padding.
void appendRun(QByteArray& out, const char16_t* units, qsizetype count) {
  quint32 bits = 0;
  int held = 0;
  for (qsizetype i = 0; i < count; ++i) {
    bits = (bits << 16) | units[i];
    held += 16;
    while (held >= 6) {
      held -= 6;
      out += kAlphabet[(bits >> held) & 0x3F];
    }
  }
  if (held > 0) out += kAlphabet[(bits << (6 - held)) & 0x3F];
}

// Decodes one base64 run into text; false when it is not a valid run.
bool decodeRun(const QByteArray& run, QString& text) {
  quint32 bits = 0;
  int held = 0;
  const qsizetype start = text.size();
  for (const char c : run) {
    const int value = alphabetIndex(c);
    if (value < 0) return false;
    bits = (bits << 6) | quint32(value);
    held += 6;
    if (held >= 16) {
      held -= 16;
      text += QChar(char16_t((bits >> held) & 0xFFFF));
    }
  }
  // What is left over must be padding of zero bits, shorter than one base64 digit.
  if (held >= 6 || (bits & ((1u << held) - 1)) != 0) return false;
  if (text.size() == start) return false;
  // A run must not encode what could have been written as itself.
  for (qsizetype i = start; i < text.size(); ++i)
    if (printable(text[i].unicode())) return false;
  return true;
}

}  // namespace

QByteArray imapFolderName(const QString& name) {
  QByteArray out;
  out.reserve(name.size() + 8);
  const char16_t* units = reinterpret_cast<const char16_t*>(name.utf16());
  qsizetype i = 0;
  while (i < name.size()) {
    if (units[i] == u'&') {
      out += "&-";
      ++i;
    } else if (printable(units[i])) {
      out += char(units[i]);
      ++i;
    } else {
      qsizetype end = i;
      while (end < name.size() && !printable(units[end])) ++end;
      out += '&';
      appendRun(out, units + i, end - i);
      out += '-';
      i = end;
    }
  }
  return out;
}

std::optional<QString> imapFolderNameText(const QByteArray& wire) {
  QString text;
  qsizetype i = 0;
  bool afterRun = false;
  while (i < wire.size()) {
    const char c = wire[i];
    if (!printable(static_cast<unsigned char>(c))) return std::nullopt;
    if (c != '&') {
      text += QLatin1Char(c);
      ++i;
      afterRun = false;
      continue;
    }
    const qsizetype end = wire.indexOf('-', i + 1);
    if (end < 0) return std::nullopt;
    if (end == i + 1) {
      text += QLatin1Char('&');
      afterRun = false;
    } else {
      // Two runs in a row are one run written badly.
      if (afterRun || !decodeRun(wire.mid(i + 1, end - i - 1), text)) return std::nullopt;
      afterRun = true;
    }
    i = end + 1;
  }
  return text;
}
