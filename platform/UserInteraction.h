#pragma once
// How the system talks to the user: modal message boxes, the application's error box, the
// message log and modal dialogs. Core code uses only this interface, through the process-wide
// current instance; the program entry installs the Qt one when a display is present, and the
// headless one (standard error, dialogs cancelled) otherwise. Tests install a recording one.
#include <QString>
#include <memory>

class QDialog;

// How much a message-log line matters: a headless run under systemd tells the journal (syslog
// priorities error 3, warning 4, information 6).
enum class Severity { Info, Warning, Error };

class UserInteraction {
 public:
  virtual ~UserInteraction();

  // Every box may carry a detail (which file or database, and the system's reason): it follows
  // the box's text as a line of its own, so the text stays exactly as it is. A window shows it
  // below the text in the same box; a headless run writes it on the next line.

  // A modal message box with the text and an OK button.
  virtual void ShowMessage(const QString& text, const QString& detail = QString()) = 0;
  // A modal error message box (error icon, OK button) with the text as given.
  virtual void ShowErrorMessage(const QString& text, const QString& detail = QString()) = 0;
  // The application's error box for a failure: errorBoxText(text), error icon, OK button.
  virtual void ShowError(const QString& text, const QString& detail = QString()) = 0;
  // A line was appended to the main form's message log: Error for a line that stops the run,
  // Warning for one that leaves something undone, Info for the rest.
  virtual void LogLine(const QString& line, Severity severity) = 0;

  // false when no window can be shown: a dialog then counts as cancelled and is not created.
  virtual bool CanShowDialogs() const = 0;
  // Shows the dialog modally and returns when it is closed.
  virtual void ExecDialog(QDialog& dialog) = 0;
};

// The text of the application's error box: a full stop is appended when the last character's
// code is above that of the full stop.
QString errorBoxText(const QString& message);

// The current instance (headless until another is installed).
UserInteraction& userInteraction();
void setUserInteraction(std::unique_ptr<UserInteraction> interaction);
// Installs interaction and hands back the one it replaces (to restore it later).
std::unique_ptr<UserInteraction> exchangeUserInteraction(
    std::unique_ptr<UserInteraction> interaction);
