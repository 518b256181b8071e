/*
 * Shows messages in modal boxes and runs dialogs, each call returning only once the window has
 * been closed. The message methods share showBox and differ in the icon and, for ShowError, in the
 * text first passing through errorBoxText.
 */
#include "platform/QtInteraction.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace {

QString applicationTitle() {
  const QString name = QApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Velarin") : name;
}

// The detail goes below the text, in the box's informative text: the text stays as it is.
void showBox(QMessageBox::Icon icon, const QString& text, const QString& detail) {
  // The active window, if there is one, becomes the parent, so the box stays above it.
  QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
  if (!detail.isEmpty()) box.setInformativeText(detail);
  box.exec();
}

}  // namespace

void QtInteraction::ShowMessage(const QString& text, const QString& detail) {
  showBox(QMessageBox::NoIcon, text, detail);
}

void QtInteraction::ShowErrorMessage(const QString& text, const QString& detail) {
  showBox(QMessageBox::Critical, text, detail);
}

void QtInteraction::ShowError(const QString& text, const QString& detail) {
  showBox(QMessageBox::Critical, errorBoxText(text), detail);
}

void QtInteraction::ExecDialog(QDialog& dialog) {
  dialog.exec();
}
