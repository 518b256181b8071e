#pragma once
// A tunnelling HTTP proxy for tests (tests/support/connect-proxy.py, Python's standard library
// only) on a free loopback port: it answers CONNECT and nothing else, and records every tunnel
// with the bytes it carried, so a test sees what went through it. Started by the constructor,
// stopped by the destructor.
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "tests/support/PythonServer.h"

class ConnectProxy {
 public:
  ConnectProxy();  // raises std::runtime_error when it cannot start

  // "http://127.0.0.1:<port>", as https_proxy names a proxy.
  QString url() const;
  // The targets of the tunnels opened so far, oldest first ("host:port"); each was recorded
  // before its client could send a byte through it.
  QStringList tunnels() const;

 private:
  QTemporaryDir dir_;
  std::optional<PythonServer> server_;  // after dir_: stopped before its folder goes
};
