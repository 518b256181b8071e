#include "platform/HeadlessInteraction.h"

#include <QByteArray>
#include <QRegularExpression>

bool isHeadlessEnvironment() {
  if (qEnvironmentVariable("VELARIN_HEADLESS") == QLatin1String("1")) return true;
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return false;
#else
  return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#endif
}

void HeadlessInteraction::ShowMessage(const QString& text) {
  writeLine(text);
}

void HeadlessInteraction::ShowErrorMessage(const QString& text) {
  writeLine(text);
}

void HeadlessInteraction::ShowError(const QString& text) {
  writeLine(errorBoxText(text));
}

void HeadlessInteraction::LogLine(const QString& line) {
  writeLine(line);
}

void HeadlessInteraction::ExecDialog(QDialog&) {
  // Nobody can answer: the dialog closes without a button, which every caller treats as
  // cancelled.
}

void HeadlessInteraction::writeLine(const QString& text) {
  // One line per message: the line breaks of a multi-line text become blanks.
  static const QRegularExpression lineBreaks(QStringLiteral("\r\n|\r|\n"));
  QString line = text;
  line.replace(lineBreaks, QStringLiteral(" "));
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
  std::fflush(out_);
}
