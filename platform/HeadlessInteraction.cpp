/*
 * Writes message boxes and log lines as single lines to one stream. Boxes pass through writeBox,
 * log lines come directly, and both end in writeLine, which flattens the text and flushes. Whether
 * lines get a priority prefix is settled once, at construction, by isJournalStream.
 */
#include "platform/HeadlessInteraction.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QRegularExpression>

bool isHeadlessEnvironment() {
  // Only the exact value 1 counts, and it wins even when a display is set.
  if (qEnvironmentVariable("VELARIN_HEADLESS") == QLatin1String("1")) return true;
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return false;
#else
  // A variable set to an empty text counts as not set.
  return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

namespace {

// The syslog priority prefix that the journal reads at the start of a line.
QByteArray journalPriority(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "<3>";
    case Severity::Warning:
      return "<4>";
    case Severity::Info:
      break;
  }
  return "<6>";
}

}  // namespace

bool isJournalStream(std::FILE* out) {
  const QByteArray stream = qgetenv("JOURNAL_STREAM");
  const qsizetype colon = stream.indexOf(':');
  // Refuses a missing colon (-1) as well as an empty device (0).
  if (colon <= 0) return false;
  bool deviceOk = false;
  bool inodeOk = false;
  const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
  const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
  struct stat status {};
  // Child processes inherit the variable even when their output is redirected, so its presence
  // proves nothing: "8:1234" counts only if the stream itself is on device 8 with inode 1234. The
  // fstat must come before the reads of status.
  return deviceOk && inodeOk && ::fstat(::fileno(out), &status) == 0 &&
         static_cast<qulonglong>(status.st_dev) == device &&
         static_cast<qulonglong>(status.st_ino) == inode;
}

void HeadlessInteraction::ShowMessage(const QString& text, const QString& detail) {
  writeBox(text, detail, Severity::Warning);
}

void HeadlessInteraction::ShowErrorMessage(const QString& text, const QString& detail) {
  writeBox(text, detail, Severity::Error);
}

void HeadlessInteraction::ShowError(const QString& text, const QString& detail) {
  writeBox(errorBoxText(text), detail, Severity::Error);
}

void HeadlessInteraction::writeBox(const QString& text, const QString& detail, Severity severity) {
  writeLine(text, severity);
  // The detail repeats the severity because the journal takes a priority for each line.
  if (!detail.isEmpty()) writeLine(detail, severity);
}

void HeadlessInteraction::LogLine(const QString& line, Severity severity) {
  writeLine(line, severity);
}

void HeadlessInteraction::ExecDialog(QDialog&) {
  // Nobody can answer: the dialog closes without a button, which every caller treats as
  // cancelled.
}

void HeadlessInteraction::writeLine(const QString& text, Severity severity) {
  // One line per message: the line breaks of a multi-line text become blanks.
  static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
  QString line = text;
  // The pattern tries \r\n before its single characters, so "a\r\nb" becomes "a b" with one blank.
  line.replace(lineBreaks, QStringLiteral(" "));
  QByteArray bytes = priorities_ ? journalPriority(severity) : QByteArray();
  bytes += line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
  // Flushed at once, so that a buffered stream does not keep the line back if the process ends
  // abruptly.
  std::fflush(out_);
}
