/*
 * Turns octal text into a mask and applies it to the process.
 */
#include "platform/FileMask.h"

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

std::optional<unsigned> parseFileMask(const QString& text) {
  const QString digits = text.trimmed();
  if (digits.isEmpty() || digits.size() > 4) return std::nullopt;
  unsigned mask = 0;
  for (const QChar c : digits) {
    if (c < u'0' || c > u'7') return std::nullopt;
    // "027" runs through 0, 2 and 2 * 8 + 7 = 23, which is octal 027.
    mask = mask * 8 + static_cast<unsigned>(c.unicode() - u'0');
  }
  // Four digits can reach 07777; the bits above the permissions are refused.
  if (mask > 0777) return std::nullopt;
  return mask;
}

void setFileMask(unsigned mask) {
#ifndef Q_OS_WIN
  ::umask(static_cast<mode_t>(mask));
#else
  (void)mask;  // Windows files take the folder's permissions
#endif
}
