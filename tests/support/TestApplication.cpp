/*
 * Hands out one shared QApplication, built on the first call unless one already exists.
 */
#include "tests/support/TestApplication.h"

#include <QApplication>

QApplication& testApplication() {
  // QApplication keeps references to argc and argv, so they must outlive it.
  static int argc = 1;
  static char name[] = "velarin-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);  // lives until the process ends
  }();
  return *application;
}
