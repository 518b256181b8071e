#pragma once
// A POP3 session (libetpan's mailpop3 client): log-in with USER and PASS, STAT, RETR, DELE,
// QUIT. Deletions take effect only when the session ends with QUIT (Disconnect); a session
// dropped any other way (Drop, the destructor, a lost connection) deletes nothing.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>

#include "platform/Errors.h"

class TInternetMessage;
class TPop3Transport;
struct mailpop3;

// Failures of the session: the message says what went wrong, with the server's own reply when
// it refused something, and never contains the password.
class EPop3Error : public Exception {
 public:
  using Exception::Exception;
};

class TPop3Session {
 public:
  static constexpr quint16 kDefaultPort = 110;
  static constexpr std::chrono::seconds kDefaultReadTimeout{60};

  TPop3Session() = default;
  ~TPop3Session();  // drops the connection without QUIT
  TPop3Session(const TPop3Session&) = delete;
  TPop3Session& operator=(const TPop3Session&) = delete;

  const QString& Host() const { return host_; }
  void SetHost(const QString& host) { host_ = host; }
  quint16 Port() const { return port_; }
  void SetPort(quint16 port) { port_ = port; }
  const QString& Username() const { return username_; }
  void SetUsername(const QString& username) { username_ = username; }
  void SetPassword(const QString& password) { password_ = password; }
  // Bounds the connect and every single read and write on the connection (at least 1 s).
  std::chrono::seconds ReadTimeout() const { return readTimeout_; }
  void SetReadTimeout(std::chrono::seconds timeout);

  // Opens the connection, reads the greeting, asks for the capabilities (a server without
  // CAPA is fine) and logs in with USER and PASS. Returns only when logged in.
  void Connect();
  bool Connected() const { return pop3_ != nullptr; }
  // Capability lines of the server's CAPA answer (empty when it has none).
  const QStringList& Capabilities() const { return capabilities_; }

  // STAT: the number of messages in the mailbox; a negative reply raises.
  int CheckMessages();
  // RETR n (counted from 1). On a positive reply the message is cleared and filled and the
  // result is true; on a negative one the message is left untouched and the result is false.
  // A broken connection raises.
  bool Retrieve(int number, TInternetMessage& message);
  // The same, giving the retrieved bytes (dot-stuffing undone, CR LF line ends).
  bool RetrieveRaw(int number, QByteArray& raw);
  // DELE n: marks the message; the result tells whether the server accepted it.
  bool Delete(int number);
  // QUIT (a failure of it is swallowed), then close: marked messages are removed.
  void Disconnect();
  // Closes the connection without any further command: marked messages stay.
  void Drop();

  // The server's last reply line ("+OK ..." or "-ERR ..."), for reports.
  const QString& LastReply() const { return lastReply_; }

 private:
  QString where() const;
  QString scrub(QString text) const;
  QString reply(bool positive) const;
  void requireConnected() const;
  [[noreturn]] void lost(const QString& command);
  [[noreturn]] void refused(const QString& command);
  void startCommand();
  void readCapabilities();
  [[noreturn]] void logInFailed();
  void ensureListed();
  void release();

  QString host_;
  quint16 port_ = kDefaultPort;
  QString username_;
  QString password_;
  std::chrono::seconds readTimeout_ = kDefaultReadTimeout;

  mailpop3* pop3_ = nullptr;
  TPop3Transport* transport_ = nullptr;  // owned by the libetpan stream of pop3_
  QStringList capabilities_;
  QString lastReply_;
};
