#pragma once
// A user interaction for tests: records every message box and log line instead of showing it,
// and answers dialogs through a function the test gives (no function: dialogs count as
// cancelled, as in a headless run). InteractionScope installs one for the scope of a test.
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/UserInteraction.h"

class RecordingInteraction : public UserInteraction {
 public:
  enum class Kind { Message, ErrorMessage, Error, Log };
  struct Event {
    Kind kind;
    QString text;
    QString detail;  // the box's detail line, empty when it has none
    bool operator==(const Event&) const = default;
  };

  void ShowMessage(const QString& text, const QString& detail = QString()) override {
    events.push_back({Kind::Message, text, detail});
  }
  void ShowErrorMessage(const QString& text, const QString& detail = QString()) override {
    events.push_back({Kind::ErrorMessage, text, detail});
  }
  void ShowError(const QString& text, const QString& detail = QString()) override {
    events.push_back({Kind::Error, text, detail});
  }
  void LogLine(const QString& line, Severity) override { events.push_back({Kind::Log, line, {}}); }
  bool CanShowDialogs() const override { return static_cast<bool>(answerDialog); }
  void ExecDialog(QDialog& dialog) override {
    ++dialogsShown;
    if (answerDialog) answerDialog(dialog);
  }

  // The texts of the events of one kind, in order.
  std::vector<QString> texts(Kind kind) const;

  std::vector<Event> events;
  // Plays the user's part while the dialog is "shown": fill fields, press a button.
  std::function<void(QDialog&)> answerDialog;
  int dialogsShown = 0;
};

// Installs a RecordingInteraction while it lives and restores the previous interaction.
class InteractionScope {
 public:
  InteractionScope();
  ~InteractionScope();
  InteractionScope(const InteractionScope&) = delete;
  InteractionScope& operator=(const InteractionScope&) = delete;

  RecordingInteraction& operator*() const { return *recording_; }
  RecordingInteraction* operator->() const { return recording_; }

 private:
  RecordingInteraction* recording_;  // owned by the process-wide slot while installed
  std::unique_ptr<UserInteraction> previous_;
};
