/*
 * Makes a folder name fit to splice into the session's UID MOVE and UID COPY commands.
 */
#include "mail/imap/ImapLibetpan.h"

#include <algorithm>

namespace imapwire {

QByteArray astring(const QByteArray& text) {
  // Empty text must go out as "", or the argument would vanish.
  const bool atom = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (atom) return text;
  QByteArray quoted = "\"";
  for (const char c : text) {
    // Unescaped, a quote would end the string early: a"b becomes "a\"b".
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace imapwire
