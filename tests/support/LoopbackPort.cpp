/*
 * Finds a port for a private test server and tells whether that server is really the one behind
 * it. freeLoopbackPort() lets the kernel choose, loopbackPortAccepts() tries a connection, and
 * processListensOn() matches the kernel's socket tables against the descriptors of one process.
 */
#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>

namespace {

sockaddr_in loopback(quint16 port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

quint16 freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 asks the kernel for a free port; getsockname() then reads back which one it chose.
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool loopbackPortAccepts(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  // The kernel completes the handshake for a listening socket, so success does not show that the
  // server has called accept() yet.
  const bool accepted =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

bool processListensOn(pid_t pid, quint16 port) {
  // Inodes of the listening sockets on the port ("st" 0A is LISTEN).
  QSet<QString> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile file{QString::fromLatin1(table)};
    if (!file.open(QIODevice::ReadOnly)) continue;
    file.readLine();  // header
    while (!file.atEnd()) {
      const QList<QByteArray> fields = file.readLine().simplified().split(' ');
      if (fields.size() < 10 || fields[3] != "0A") continue;
      bool ok = false;
      // Addresses are hexadecimal: "0100007F:0BB8" gives 0x0BB8 = 3000. `ok` is needed because a
      // failed conversion yields 0.
      if (fields[1].split(':').value(1).toUInt(&ok, 16) == port && ok)
        inodes.insert(QString::fromLatin1(fields[9]));
    }
  }
  if (inodes.isEmpty()) return false;
  const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
  // Links to sockets point at no real path, so QDir lists them only with the System filter. A
  // folder that cannot be read gives an empty list, and the answer is false.
  for (const QString& name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    char target[64] = {};
    const QByteArray path = QFile::encodeName(descriptors.filePath(name));
    const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
    if (length <= 0) continue;
    const QString text = QString::fromLatin1(target, length);  // "socket:[<inode>]"
    if (text.startsWith(QLatin1String("socket:[")) && inodes.contains(text.mid(8).chopped(1)))
      return true;
  }
  return false;
}
