// Program entry: the application object, the main form whose creation runs the whole job, the
// message loop while the window is open, and the exit code (1001 in every outcome).
//
// A console program that writes nothing to standard output. Without a display, with one that
// cannot be opened, or with VELARIN_HEADLESS=1 it runs headless: message boxes and message-log
// lines go to standard error, the server dialog counts as cancelled, and the process ends after
// the run instead of leaving the window open.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <memory>

#include "app/CommandLine.h"
#include "app/Sincro.h"
#include "db/AttachmentPool.h"
#include "platform/Display.h"
#include "platform/FileMask.h"
#include "platform/HeadlessInteraction.h"
#include "platform/QtInteraction.h"

namespace {

// Qt's remarks while it sets up the offscreen platform (a missing XDG_RUNTIME_DIR and the
// like) would mix with the run's own lines on standard error; critical messages still pass.
void quietSetUp(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char* argv[]) {
  // Private by default whatever started the program (cron and shells leave 0022): its files
  // hold mail. MascheraPermessi of the parameter file may loosen it once the file is read.
  setFileMask(kDefaultFileMask);
  // A connection reset while TLS writes to it must be a failed write, not the end of the process
  // (OpenSSL writes to the socket with write(); cron does not ignore SIGPIPE as systemd does).
  std::signal(SIGPIPE, SIG_IGN);
  // --version and --help answer on standard output before anything is read, opened or shown.
  if (const auto information = informativeOutput(argc, argv)) return printInformation(*information);
  SetCommandLine(argc, argv);
  // A display that cannot be opened (a stale DISPLAY) means headless too, with the reason said.
  const QString noDisplay = isHeadlessEnvironment() ? QString() : unusableDisplay();
  const bool headless = isHeadlessEnvironment() || !noDisplay.isEmpty();
  QtMessageHandler previousHandler = nullptr;
  if (headless) {
    qputenv("QT_QPA_PLATFORM", "offscreen");  // widgets exist, nothing is shown
    previousHandler = qInstallMessageHandler(quietSetUp);
  }
  // The toolkit sees only the program's name: every argument is the program's own, and no
  // toolkit option (-platform, -display, ...) changes where or how it runs.
  int toolkitArgc = 1;
  QApplication application(toolkitArgc, argv);
  if (headless) qInstallMessageHandler(previousHandler);
  QApplication::setApplicationName(QStringLiteral("Velarin"));
  if (headless)
    setUserInteraction(std::make_unique<HeadlessInteraction>());
  else
    setUserInteraction(std::make_unique<QtInteraction>());
  if (!noDisplay.isEmpty()) userInteraction().ShowMessage(noDisplay);

  // Every counter value of the import opens the user registry and the company database anew:
  // the pool keeps those attachments open for the run (VELARIN_ATTACHMENT_POOL=0: off).
  AttachmentPool::instance().setEnabled(qEnvironmentVariable("VELARIN_ATTACHMENT_POOL") != "0");
  {
    TSincroForm form;
    form.Crea();
    if (!headless && !ApplicazioneTerminata()) {
      form.show();
      application.exec();
    }
  }
  AttachmentPool::instance().clear();
  return ExitCode();
}
