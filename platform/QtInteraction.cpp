#include "platform/QtInteraction.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>

namespace {

QString applicationTitle() {
  const QString name = QApplication::applicationName();
  return name.isEmpty() ? QStringLiteral("Velarin") : name;
}

void showBox(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace

void QtInteraction::ShowMessage(const QString& text) {
  showBox(QMessageBox::NoIcon, text);
}

void QtInteraction::ShowErrorMessage(const QString& text) {
  showBox(QMessageBox::Critical, text);
}

void QtInteraction::ShowError(const QString& text) {
  showBox(QMessageBox::Critical, errorBoxText(text));
}

void QtInteraction::ExecDialog(QDialog& dialog) {
  dialog.exec();
}
