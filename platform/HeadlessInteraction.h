#pragma once
// The user interaction of a run without a display (cron, systemd timers, CI): every message
// box and message-log line becomes one line on standard error (a box's detail one more line,
// right after it), and dialogs count as cancelled.
// When the stream is the systemd journal (JOURNAL_STREAM names its device and inode), each
// line starts with its syslog priority, so the journal keeps severities: <3> the error boxes
// and the message-log lines that stop the run, <4> the plain message boxes (a database
// created, dati.ini missing, a database that could not be opened) and warning lines, <6> the
// other message-log lines.
#include <QString>
#include <cstdio>

#include "platform/UserInteraction.h"

// true when no window can be shown: VELARIN_HEADLESS=1, or (outside Windows and macOS)
// neither DISPLAY nor WAYLAND_DISPLAY is set.
bool isHeadlessEnvironment();

// true when JOURNAL_STREAM ("<device>:<inode>") names the file that out writes to.
bool isJournalStream(std::FILE* out);

class HeadlessInteraction : public UserInteraction {
 public:
  // Lines go to `out` (standard error unless given).
  explicit HeadlessInteraction(std::FILE* out = stderr)
      : out_(out), priorities_(isJournalStream(out)) {}

  void ShowMessage(const QString& text, const QString& detail = QString()) override;
  void ShowErrorMessage(const QString& text, const QString& detail = QString()) override;
  void ShowError(const QString& text, const QString& detail = QString()) override;
  void LogLine(const QString& line, Severity severity) override;
  bool CanShowDialogs() const override { return false; }
  void ExecDialog(QDialog& dialog) override;

 private:
  void writeLine(const QString& text, Severity severity);
  // The box's text, then its detail (when there is one) on a line of its own.
  void writeBox(const QString& text, const QString& detail, Severity severity);

  std::FILE* out_;
  bool priorities_;
};
