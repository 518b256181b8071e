#pragma once
// A test server written in Python (one of tests/support/*.py, the standard library only) run as
// a child process: it is started by the constructor, prints "PORT=<n>" once it listens on a free
// loopback port, and is terminated by the destructor.
#include <QProcess>
#include <QString>
#include <QStringList>

class PythonServer {
 public:
  // script: its file name in tests/support; arguments follow it. Raises std::runtime_error when
  // the server does not start.
  PythonServer(const QString& script, const QStringList& arguments);
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  quint16 port() const { return port_; }

 private:
  QProcess process_;
  quint16 port_ = 0;
};
