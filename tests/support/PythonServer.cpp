/*
 * Runs one of the Python test servers as a child process for the lifetime of the object. The
 * constructor returns once the script has printed "PORT=<number>" as its first line, so port() can
 * be used right away.
 */
#include "tests/support/PythonServer.h"

#include <QFile>
#include <stdexcept>

namespace {

// Debian's own interpreter when there is one, not whatever a PATH puts first.
QString python() {
  return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                           : QStringLiteral("python3");
}

}  // namespace

PythonServer::PythonServer(const QString& script, const QStringList& arguments) {
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process_.start(
      python(),
      QStringList{QStringLiteral(VELARIN_SOURCE_DIR "/tests/support/") + script} + arguments);
  if (!process_.waitForStarted(10000)) throw std::runtime_error("python3 did not start");
  // A read may return part of the line, so pieces are joined up to the line end, waiting up to 15
  // seconds for each.
  QByteArray line;
  while (!line.endsWith('\n') && process_.waitForReadyRead(15000)) line += process_.readLine();
  if (!line.startsWith("PORT="))
    throw std::runtime_error(script.toStdString() + " did not start: " + line.toStdString());
  port_ = line.mid(5).trimmed().toUShort();
}

PythonServer::~PythonServer() {
  if (process_.state() == QProcess::NotRunning) return;
  // SIGTERM gives the script five seconds to end by itself before it is killed.
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished();
  }
}
