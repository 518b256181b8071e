#include "platform/Display.h"

#include <QDir>
#include <QLibraryInfo>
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

// Qt's Wayland platform, when installed, takes a session that names only a Wayland display.
bool waylandInstalled() {
  const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                       QStringLiteral("/platforms"));
  return !platforms.entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty();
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
  if (!windowsGoToX11()) return {};
  if (display.isEmpty()) {
    // A Wayland display alone, which this Qt cannot use: its X11 platform would abort.
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (wayland.isEmpty() || waylandInstalled()) return {};
    return QStringLiteral(
               "Cannot open display \"%1\" (Wayland, and Qt's Wayland platform is not "
               "installed): running without a window")
        .arg(wayland);
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);  // also for a connection in error, as libxcb requires
  if (error == 0) return {};
  return QStringLiteral("Cannot open display \"%1\" (%2): running without a window")
      .arg(display, whyNot(error));
#endif
}
