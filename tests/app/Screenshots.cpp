// Saves what the user sees, for the documentation: the main window after a run that stopped on
// a missing setting, and the server-location dialog as ChiediPosizioneServer shows it.
// Run under a display (Xvfb):  xvfb-run -a velarin_screenshots <folder>
#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <memory>

#include "app/Sincro.h"
#include "db/ServerLocation.h"
#include "platform/HeadlessInteraction.h"

namespace {

bool save(QWidget& window, const QString& fileName) {
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  QTest::qWait(200);  // let the first paint finish
  return window.grab().save(fileName, "PNG");
}

// Shows the dialog, photographs it and closes it as the Cancel button would.
class Photographer : public HeadlessInteraction {
 public:
  explicit Photographer(QString fileName) : fileName_(std::move(fileName)) {}
  bool CanShowDialogs() const override { return true; }
  void ExecDialog(QDialog& dialog) override {
    dialog.show();
    saved = save(dialog, fileName_);
    dialog.reject();
  }
  bool saved = false;

 private:
  QString fileName_;
};

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Velarin"));
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");

  TSincroForm form;
  form.AggiungiLog(QStringLiteral("Errore impostare campo PERCORSOMAIL tabella VELARIN"));
  form.show();
  const bool mainSaved = save(form, folder + QStringLiteral("/main-window.png"));
  form.hide();

  auto photographer = std::make_unique<Photographer>(folder + QStringLiteral("/server-dialog.png"));
  Photographer* camera = photographer.get();
  setUserInteraction(std::move(photographer));
  QTemporaryDir databaseFolder;
  ChiediPosizioneServer(databaseFolder.path() + QStringLiteral("/"), nullptr);

  if (!mainSaved || !camera->saved) {
    std::fprintf(stderr, "screenshots not saved\n");
    return 1;
  }
  return 0;
}
