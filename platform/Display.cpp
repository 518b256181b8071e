#include "platform/Display.h"

#include <QtGlobal>

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <xcb/xcb.h>
#endif

namespace {

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// The first platform Qt will try: the one QT_QPA_PLATFORM names first, X11 otherwise.
bool windowsGoToX11() {
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  return platforms.isEmpty() || platforms.section(u';', 0, 0).startsWith(QLatin1String("xcb"));
}

QString whyNot(int error) {
  switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR:
      return QStringLiteral("not a display name");
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return QStringLiteral("no such screen");
    default:
      return QStringLiteral("no X server answers there, or it refuses the connection");
  }
}
#endif

}  // namespace

QString unusableDisplay() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
  return {};
#else
  const QString display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty() || !windowsGoToX11()) return {};
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);  // also for a connection in error, as libxcb requires
  if (error == 0) return {};
  return QStringLiteral("Cannot open display \"%1\" (%2): running without a window")
      .arg(display, whyNot(error));
#endif
}
