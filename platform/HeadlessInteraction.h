#pragma once
// The user interaction of a run without a display (cron, systemd timers, CI): every message
// box and message-log line becomes one line on standard error, and dialogs count as cancelled.
#include <QString>
#include <cstdio>

#include "platform/UserInteraction.h"

// true when no window can be shown: VELARIN_HEADLESS=1, or (outside Windows and macOS)
// neither DISPLAY nor WAYLAND_DISPLAY is set.
bool isHeadlessEnvironment();

class HeadlessInteraction : public UserInteraction {
 public:
  // Lines go to `out` (standard error unless given).
  explicit HeadlessInteraction(std::FILE* out = stderr) : out_(out) {}

  void ShowMessage(const QString& text) override;
  void ShowErrorMessage(const QString& text) override;
  void ShowError(const QString& text) override;
  void LogLine(const QString& line) override;
  bool CanShowDialogs() const override { return false; }
  void ExecDialog(QDialog& dialog) override;

 private:
  void writeLine(const QString& text);

  std::FILE* out_;
};
