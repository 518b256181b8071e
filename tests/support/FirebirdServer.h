#pragma once
// A private Firebird server for the tests of the server path: its own configuration
// (scripts/firebird.conf.in, shared with scripts/firebird-server.sh), folder, loopback port,
// lock folder and security database, where SYSDBA has a random password. It runs as the
// current user, so it reaches the tests' own temporary folders. Started by the constructor,
// stopped and removed by the destructor. The system's server and its password are never used.
//
// Its lock folder is its own: a database file used through it must not be open embedded in
// the test process at the same time.
#include <sys/types.h>

#include <QString>
#include <QTemporaryDir>

class FirebirdServer {
 public:
  // Why no server can run here (the packages are missing), or empty.
  static QString unavailable();

  FirebirdServer();  // raises std::runtime_error with the server's output when it cannot start
  ~FirebirdServer();
  FirebirdServer(const FirebirdServer&) = delete;
  FirebirdServer& operator=(const FirebirdServer&) = delete;

  quint16 port() const { return port_; }
  const QString& folder() const { return folder_; }
  QString user() const { return QStringLiteral("SYSDBA"); }
  const QString& password() const { return password_; }
  pid_t pid() const { return pid_; }
  // The server name clients put in front of a path: "localhost/<port>".
  QString serverName() const;
  // The connection string of a database file through this server.
  QString databaseName(const QString& path) const;
  QString log() const;

 private:
  void prepareFolder();
  void makeSecurityDatabase();
  bool start(QString& failure);
  void stop();

  QTemporaryDir dir_;
  QString folder_;
  QString password_;
  quint16 port_ = 0;
  pid_t pid_ = -1;
};
