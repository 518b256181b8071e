/*
 * Plays written transcripts against a real client over loopback TCP. The constructor turns each
 * transcript into steps, opens the socket and starts a thread, which accepts one connection per
 * transcript, in order, and plays its steps until they run out or one fails. Failures, received
 * lines and the connection count pass to the test's thread under one mutex. A byte written to the
 * stop pipe ends the thread's polls when the server is destroyed; finish instead waits for the
 * conversations to end and returns the failures.
 */
#include "tests/support/ScriptedServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

// Long enough for any client under test, short enough that a test never hangs.
constexpr int kWaitMs = 15000;

// send may take part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL turns a
// closed connection into an error return instead of a SIGPIPE that could end the test process.
bool sendAll(int fd, const char* data, qsizetype size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

// Reverses escaped: \x41 gives "A" and a doubled backslash gives one. A backslash at the very end
// stays; before a character with no meaning here it is dropped.
QByteArray unescaped(const QByteArray& text) {
  QByteArray bytes;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char next = text[++i];
    if (next == 'r')
      bytes += '\r';
    else if (next == 'n')
      bytes += '\n';
    else if (next == 't')
      bytes += '\t';
    else if (next == '0')
      bytes += '\0';
    else if (next == 'x' && i + 2 < text.size()) {
      bytes += char(text.mid(i + 1, 2).toInt(nullptr, 16));
      i += 2;
    } else
      bytes += next;
  }
  return bytes;
}

}  // namespace

ScriptedServer::ScriptedServer(const QString& transcript)
    : ScriptedServer(QStringList{transcript}) {}

ScriptedServer::ScriptedServer(const QStringList& transcripts) {
  // Parsed before the socket is opened, so a bad transcript raises with no descriptor to close.
  for (const QString& transcript : transcripts) conversations_.push_back(parse(transcript));
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which lets the system choose a free one; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
      ::listen(listenFd_, 4) < 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) < 0 ||
      ::pipe2(stopPipe_, O_CLOEXEC) < 0) {
    // A throwing constructor gets no destructor call, so the socket is closed here.
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("cannot open the scripted server's socket");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
  // After finish the thread is already joined. Otherwise the byte wakes it, and since the byte is
  // not read out, later polls see it too. The descriptors are closed after the join because the
  // thread uses them.
  if (thread_.joinable()) {
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
  }
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
}

ScriptedServer::Conversation ScriptedServer::parse(const QString& transcript) {
  Conversation steps;
  for (QString line : transcript.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'))) continue;
    if (trimmed == QLatin1String("S.")) {
      steps.push_back({Step::Kind::Close, {}});
      continue;
    }
    if (trimmed == QLatin1String("C.")) {
      steps.push_back({Step::Kind::ExpectClose, {}});
      continue;
    }
    const QString tag = trimmed.left(2);
    // The text starts after the tag and one blank; trailing blanks belong to it.
    const qsizetype start = line.indexOf(tag) + 3;
    // A bare "S:" is shorter than start and sends an empty line.
    const QByteArray text = start <= line.size() ? line.mid(start).toUtf8() : QByteArray();
    if (tag == QLatin1String("S%")) {
      steps.push_back({Step::Kind::SendRaw, unescaped(text)});
    } else if (tag == QLatin1String("S/")) {
      steps.push_back({Step::Kind::SendSlowly, unescaped(text)});
    } else if (tag == QLatin1String("S*")) {
      steps.push_back({Step::Kind::SendForever, text + "\r\n"});
    } else if (tag == QLatin1String("T:") || tag == QLatin1String("P:")) {
      // "T: 20 abc" sends "abc" and a line end with 20 ms after each byte; "P: 500" waits 500 ms.
      const qsizetype blank = text.indexOf(' ');
      const int ms = (blank < 0 ? text : text.left(blank)).toInt();
      if (tag == QLatin1String("P:"))
        steps.push_back({Step::Kind::Pause, {}, ms});
      else
        steps.push_back({Step::Kind::Trickle, text.mid(blank + 1) + "\r\n", ms});
    } else if (tag == QLatin1String("S:")) {
      steps.push_back({Step::Kind::Send, text + "\r\n"});
    } else if (tag == QLatin1String("S~")) {
      steps.push_back({Step::Kind::SendSlowly, text + "\r\n"});
    } else if (tag == QLatin1String("S<")) {
      steps.push_back({Step::Kind::SendRaw, text});
    } else if (tag == QLatin1String("C:")) {
      steps.push_back({Step::Kind::Expect, text});
    } else {
      throw std::invalid_argument("bad transcript line: " + line.toStdString());
    }
  }
  return steps;
}

void ScriptedServer::fail(const QString& what) {
  std::lock_guard lock(mutex_);
  failures_ << what;
}

void ScriptedServer::run() {
  for (size_t i = 0; i < conversations_.size(); ++i) {
    pollfd entries[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    const int ready = ::poll(entries, 2, kWaitMs);
    // A stop request ends the thread without a failure; running out of time is recorded.
    if (ready <= 0 || (entries[1].revents & POLLIN) != 0) {
      if (ready == 0)
        fail(QStringLiteral("conversation %1: the client never connected").arg(i + 1));
      return;
    }
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      fail(QStringLiteral("accept failed"));
      return;
    }
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    // Keeps Nagle's algorithm from holding back the small writes of the byte-by-byte steps.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    play(fd, conversations_[i], static_cast<int>(i) + 1);
    ::close(fd);
  }
}

// Reads one line (without its line end) from the client; false on close, stop or timeout.
bool ScriptedServer::readLine(int fd, QByteArray& pending, QByteArray& line, int timeoutMs) {
  // pending may already hold further lines when the client sends commands together, so it is
  // searched before the socket is read.
  for (;;) {
    const qsizetype newline = pending.indexOf('\n');
    if (newline >= 0) {
      line = pending.left(newline);
      if (line.endsWith('\r')) line.chop(1);
      pending.remove(0, newline + 1);
      std::function<void(const QByteArray&)> watch;
      {
        std::lock_guard lock(mutex_);
        received_ << line;
        watch = watch_;
      }
      // Called on the server's thread with the mutex released, so the callback may call received
      // or connections, which lock it.
      if (watch) watch(line);
      return true;
    }
    pollfd entries[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(entries, 2, timeoutMs) <= 0 || (entries[1].revents & POLLIN) != 0) {
      // The markers stand in for the line in failure messages, and ExpectClose tells a timeout
      // from a hang-up by them.
      line = "<no answer>";
      return false;
    }
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      line = "<connection closed>";
      return false;
    }
    pending.append(buffer, got);
  }
}

void ScriptedServer::play(int fd, const Conversation& conversation, int index) {
  QByteArray pending;
  for (const Step& step : conversation) {
    QByteArray line;
    switch (step.kind) {
      case Step::Kind::Send:
      case Step::Kind::SendRaw:
        if (!sendAll(fd, step.text.constData(), step.text.size())) return;
        break;
      case Step::Kind::SendSlowly:
        for (char byte : step.text) {
          if (!sendAll(fd, &byte, 1)) return;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        break;
      case Step::Kind::SendForever:
        sendUntilHangUp(fd, step.text);
        return;
      case Step::Kind::Trickle:
        for (char byte : step.text) {
          // stopRequested serves as the delay, one that a stop cuts short.
          if (!sendAll(fd, &byte, 1) || stopRequested(step.milliseconds)) return;
        }
        break;
      case Step::Kind::Pause:
        if (stopRequested(step.milliseconds)) return;
        break;
      case Step::Kind::Close:
        return;
      case Step::Kind::Expect:
        if (!readLine(fd, pending, line, kWaitMs) || line != step.text) {
          fail(QStringLiteral("conversation %1: expected \"%2\", the client sent \"%3\"")
                   .arg(index)
                   .arg(QString::fromUtf8(step.text), QString::fromUtf8(line)));
          // Later steps would no longer match what the client does, so the conversation ends with
          // this one failure.
          return;
        }
        break;
      case Step::Kind::ExpectClose:
        // A hang-up makes readLine return false with the closed marker; a received line or a
        // timeout is a failure.
        if (readLine(fd, pending, line, kWaitMs) || line != "<connection closed>") {
          fail(QStringLiteral("conversation %1: expected the client to hang up, it sent \"%2\"")
                   .arg(index)
                   .arg(QString::fromUtf8(line)));
        }
        return;
    }
  }
}

// Waits up to timeoutMs; true when the server is being stopped.
bool ScriptedServer::stopRequested(int timeoutMs) {
  pollfd entry{stopPipe_[0], POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) > 0;
}

// An endless reply: the text over and over, in large pieces, until the client hangs up (or the
// server is stopped).
bool ScriptedServer::sendUntilHangUp(int fd, const QByteArray& text) {
  // parse adds CR LF to the text, so it is never empty and the filling loop ends.
  QByteArray piece;
  while (piece.size() < 256 * 1024) piece += text;
  for (;;) {
    pollfd entries[2] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(entries, 2, kWaitMs) <= 0 || (entries[1].revents & POLLIN) != 0) return false;
    // MSG_DONTWAIT sends what fits; a blocking send could wait for the whole piece without
    // watching the stop pipe.
    const ssize_t sent = ::send(fd, piece.constData(), static_cast<size_t>(piece.size()),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    // The errors named here mean trying again; others count as the client's hang-up.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
  }
}

QStringList ScriptedServer::finish() {
  // Blocks until the thread has ended, so call it once the client has done its part; a client that
  // never connects costs up to kWaitMs.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return failures_;
}

int ScriptedServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

// Applies to lines read from now on; earlier ones are found in received.
void ScriptedServer::watch(std::function<void(const QByteArray&)> onLine) {
  std::lock_guard lock(mutex_);
  watch_ = std::move(onLine);
}

// Returns a copy, so it can be called while the thread still adds lines.
QList<QByteArray> ScriptedServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Makes bytes fit one transcript line: 0xC3 becomes \xc3, with two digits because unescaped reads
// exactly two. Bytes from 0x7F up are escaped so that the UTF-8 conversion in parse cannot change
// them.
QString ScriptedServer::escaped(const QByteArray& bytes) {
  QString text;
  text.reserve(bytes.size() + bytes.size() / 16);
  for (const char c : bytes) {
    if (c == '\r')
      text += QLatin1String("\\r");
    else if (c == '\n')
      text += QLatin1String("\\n");
    else if (c == '\\')
      text += QLatin1String("\\\\");
    else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
      text += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    else
      text += QLatin1Char(c);
  }
  return text;
}
