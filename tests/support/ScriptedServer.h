#pragma once
// A mail server of our own on loopback that follows a written conversation, for the faults a
// real server does not produce: a connection dropped in the middle of a reply, a server that
// sends one byte at a time, negative replies where Dovecot gives positive ones, a server that
// does not answer. It checks that the client sends exactly the expected lines. The protocols'
// own servers (ScriptedPop3Server, ScriptedImapServer) add pieces of their conversations.
//
// A transcript has one step per line:
//   S: text     the server sends text + CR LF
//   S~ text     the same, one byte at a time
//   S< text     the server sends text with no line end
//   S% bytes    the server sends the bytes, written with escapes (\r \n \0 \xHH \\), as they are
//   S/ bytes    the same, one byte at a time
//   S* text     the server sends text + CR LF again and again until the client hangs up
//   T: ms text  the server sends text + CR LF one byte every ms milliseconds
//   P: ms       the server pauses for ms milliseconds
//   C: text     the client must send exactly this line
//   S.          the server closes the connection
//   C.          the client must close the connection without sending anything more
//   # ...       a comment
// When the steps run out the server closes the connection. Several transcripts are played to
// successive connections.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ScriptedServer {
 public:
  explicit ScriptedServer(const QString& transcript);
  explicit ScriptedServer(const QStringList& transcripts);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  quint16 port() const { return port_; }
  // Waits until every conversation has been played (or given up) and returns what departed
  // from the transcripts; empty when the client followed them.
  QStringList finish();
  // Connections accepted so far.
  int connections() const;
  // Every line the clients sent, without line ends, in order.
  QList<QByteArray> received() const;
  // Calls onLine with each line a client sends, on the server's thread, as soon as it arrives
  // and before the server answers it: to look at the world at that very moment.
  void watch(std::function<void(const QByteArray&)> onLine);

  // The bytes written with the escapes of an "S%" step.
  static QString escaped(const QByteArray& bytes);

 private:
  struct Step {
    enum class Kind {
      Send,
      SendSlowly,
      SendRaw,
      SendForever,
      Trickle,
      Pause,
      Expect,
      Close,
      ExpectClose
    } kind;
    QByteArray text;
    int milliseconds = 0;
  };
  using Conversation = std::vector<Step>;
  static Conversation parse(const QString& transcript);
  void run();
  void play(int fd, const Conversation& conversation, int index);
  bool sendUntilHangUp(int fd, const QByteArray& text);
  bool stopRequested(int timeoutMs);
  bool readLine(int fd, QByteArray& pending, QByteArray& line, int timeoutMs);
  void fail(const QString& what);

  std::vector<Conversation> conversations_;
  int listenFd_ = -1;
  int stopPipe_[2] = {-1, -1};
  quint16 port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  QStringList failures_;
  QList<QByteArray> received_;
  std::function<void(const QByteArray&)> watch_;
  int connections_ = 0;
};
