#include "tests/support/ConnectProxy.h"

#include <QFile>
#include <stdexcept>

ConnectProxy::ConnectProxy() {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
  const QString interpreter = QFile::exists(QStringLiteral("/usr/bin/python3"))
                                  ? QStringLiteral("/usr/bin/python3")
                                  : QStringLiteral("python3");
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(interpreter, {QStringLiteral(VELARIN_SOURCE_DIR "/tests/support/connect-proxy.py"),
                               dir_.filePath(QStringLiteral("tunnels.log"))});
  if (!process_.waitForStarted(10000)) throw std::runtime_error("python3 did not start");
  QByteArray line;
  while (!line.endsWith('\n') && process_.waitForReadyRead(15000)) line += process_.readLine();
  if (!line.startsWith("PORT="))
    throw std::runtime_error("the proxy did not start: " + line.toStdString());
  port_ = line.mid(5).trimmed().toUShort();
}

ConnectProxy::~ConnectProxy() {
  if (process_.state() != QProcess::NotRunning) {
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished();
    }
  }
}

QString ConnectProxy::url() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

QStringList ConnectProxy::tunnels() const {
  QFile file(dir_.filePath(QStringLiteral("tunnels.log")));
  QStringList targets;
  if (!file.open(QIODevice::ReadOnly)) return targets;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts))
    if (line.startsWith(QLatin1String("open "))) targets << line.mid(5);
  return targets;
}
