#pragma once
// The user interaction of a run with a display: Qt message boxes and modal dialogs. The
// message log is the main form's own text box, so log lines need nothing more here.
#include "platform/UserInteraction.h"

class QtInteraction : public UserInteraction {
 public:
  void ShowMessage(const QString& text, const QString& detail = QString()) override;
  void ShowErrorMessage(const QString& text, const QString& detail = QString()) override;
  void ShowError(const QString& text, const QString& detail = QString()) override;
  void LogLine(const QString&, Severity) override {}
  bool CanShowDialogs() const override { return true; }
  void ExecDialog(QDialog& dialog) override;
};
