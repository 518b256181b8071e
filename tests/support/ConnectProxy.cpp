/*
 * Starts the proxy script with a log in a temporary folder, and reads the tunnels back from that
 * log.
 */
#include "tests/support/ConnectProxy.h"

#include <QFile>
#include <stdexcept>

ConnectProxy::ConnectProxy() {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
  server_.emplace(QStringLiteral("connect-proxy.py"),
                  QStringList{dir_.filePath(QStringLiteral("tunnels.log"))});
}

QString ConnectProxy::url() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(server_->port());
}

QStringList ConnectProxy::tunnels() const {
  QFile file(dir_.filePath(QStringLiteral("tunnels.log")));
  QStringList targets;
  // A log that cannot be opened counts as no tunnels.
  if (!file.open(QIODevice::ReadOnly)) return targets;
  // "open host:443" gives "host:443"; lines of other kinds are skipped.
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
    if (line.startsWith(QLatin1String("open "))) targets << line.mid(5);
  return targets;
}
