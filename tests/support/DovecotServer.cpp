#include "tests/support/DovecotServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/LoopbackPort.h"

extern char** environ;

namespace {

struct Account {
  QString name;
  uid_t uid;
  gid_t gid;
};

Account account(const char* name) {
  const passwd* entry = ::getpwnam(name);
  if (entry == nullptr)
    throw std::runtime_error(std::string("no user ") + name + " on this machine");
  return {QString::fromLocal8Bit(entry->pw_name), entry->pw_uid, entry->pw_gid};
}

Account currentAccount() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) throw std::runtime_error("the current user has no name");
  return {QString::fromLocal8Bit(entry->pw_name), entry->pw_uid, entry->pw_gid};
}

QString groupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  if (entry == nullptr) throw std::runtime_error("a group without a name");
  return QString::fromLocal8Bit(entry->gr_name);
}

void own(const QString& path, uid_t uid, gid_t gid, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  if (::chown(name.constData(), uid, gid) != 0 || ::chmod(name.constData(), mode) != 0)
    throw std::runtime_error("cannot set the owner of " + path.toStdString());
}

void makeDirectory(const QString& path, uid_t uid, gid_t gid) {
  if (!QDir().mkpath(path)) throw std::runtime_error("cannot create " + path.toStdString());
  own(path, uid, gid, 0700);
}

// True when a POP3 greeting comes from the port.
bool answers(quint16 port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool greeted = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    pollfd entry{fd, POLLIN, 0};
    char buffer[3] = {};
    greeted = ::poll(&entry, 1, 2000) > 0 && ::recv(fd, buffer, 3, MSG_WAITALL) == 3 &&
              QByteArray(buffer, 3) == "+OK";
  }
  ::close(fd);
  return greeted;
}

QString dovecotBinary() {
  return QFile::exists(QStringLiteral("/usr/sbin/dovecot")) ? QStringLiteral("/usr/sbin/dovecot")
                                                            : QStringLiteral("dovecot");
}

// The leading number of a Maildir file name: the delivery sequence of our own names.
qint64 deliveryKey(const QString& name) {
  return name.section(QLatin1Char('.'), 0, 0).toLongLong();
}

}  // namespace

DovecotServer::DovecotServer(std::optional<Tls> tls) : tls_(std::move(tls)) {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
  folder_ = dir_.path();
  const bool root = ::geteuid() == 0;
  const Account internal = root ? account("dovecot") : currentAccount();
  mailUid_ = internal.uid;
  mailGid_ = internal.gid;
  internalUid_ = internal.uid;
  internalGid_ = internal.gid;
  // Dovecot's processes, running as other users, must reach the files inside.
  own(folder_, ::geteuid(), ::getegid(), 0755);
  makeDirectory(folder_ + QStringLiteral("/mail"), mailUid_, mailGid_);
  QFile users(folder_ + QStringLiteral("/users"));
  if (!users.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the users file");
  users.close();
  own(users.fileName(), internalUid_, internalGid_, 0600);

  QString failure;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(failure)) return;
  }
  throw std::runtime_error("Dovecot did not start: " + failure.toStdString());
}

DovecotServer::~DovecotServer() {
  stop();
}

bool DovecotServer::start(QString& failure) {
  const bool root = ::geteuid() == 0;
  const Account login = root ? account("dovenull") : currentAccount();
  const Account internal = root ? account("dovecot") : currentAccount();
  port_ = freeLoopbackPort();
  tlsPort_ = tls_ ? freeLoopbackPort() : 0;
  const QString ssl = tls_ ? QStringLiteral(
                                 "ssl = yes\nssl_cert = <%1\nssl_key = <%2\n"
                                 "ssl_min_protocol = TLSv1.2")
                                 .arg(tls_->certificate, tls_->key)
                           : QStringLiteral("ssl = no");
  QFile templateFile(QStringLiteral(VELARIN_SOURCE_DIR "/scripts/dovecot.conf.in"));
  if (!templateFile.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read scripts/dovecot.conf.in");
  QString config = QString::fromUtf8(templateFile.readAll());
  config.replace(QStringLiteral("@DIR@"), folder_)
      .replace(QStringLiteral("@PORT@"), QString::number(port_))
      .replace(QStringLiteral("@POP3S_PORT@"), QString::number(tlsPort_))
      .replace(QStringLiteral("@SSL@"), ssl)
      .replace(QStringLiteral("@LOGIN_USER@"), login.name)
      .replace(QStringLiteral("@INTERNAL_USER@"), internal.name)
      .replace(QStringLiteral("@INTERNAL_GROUP@"), groupName(internal.gid))
      .replace(QStringLiteral("@MAIL_USER@"), QString::number(mailUid_))
      .replace(QStringLiteral("@MAIL_GROUP@"), QString::number(mailGid_));
  // The raw protocol log of each session after its log-in, for the tests' transcripts.
  config += QStringLiteral("rawlog_dir = %1/rawlog/%u\n").arg(folder_);
  const QString configPath = folder_ + QStringLiteral("/dovecot.conf");
  QFile configFile(configPath);
  if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config.toUtf8()) < 0)
    throw std::runtime_error("cannot write the Dovecot configuration");
  configFile.close();

  const QByteArray binary = QFile::encodeName(dovecotBinary());
  const QByteArray configArg = QFile::encodeName(configPath);
  const QByteArray output = QFile::encodeName(folder_ + QStringLiteral("/dovecot.out"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(binary.constData()), const_cast<char*>("-F"),
                  const_cast<char*>("-c"), const_cast<char*>(configArg.constData()), nullptr};
  const int spawned = ::posix_spawnp(&pid_, binary.constData(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot run dovecot (is dovecot-core installed?)");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure = log();
      return false;
    }
    if (answers(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  failure = QStringLiteral("no greeting on port %1\n").arg(port_) + log();
  return false;
}

void DovecotServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

QString DovecotServer::log() const {
  QString text;
  for (const char* name : {"/dovecot.log", "/dovecot.out"}) {
    QFile file(folder_ + QLatin1String(name));
    if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
  }
  return text;
}

void DovecotServer::addUser(const QString& user, const QString& password) {
  for (const QString& value : {user, password}) {
    if (value.contains(QLatin1Char(':')) || value.contains(QLatin1Char('\n')) ||
        value.contains(QLatin1Char('\r')))
      throw std::invalid_argument("a passwd-file value cannot hold ':' or a line break");
  }
  QFile users(folder_ + QStringLiteral("/users"));
  if (!users.open(QIODevice::Append)) throw std::runtime_error("cannot write the users file");
  users.write((user + QStringLiteral(":{PLAIN}") + password + QLatin1Char('\n')).toUtf8());
  makeDirectory(folder_ + QStringLiteral("/rawlog"), mailUid_, mailGid_);
  makeDirectory(folder_ + QStringLiteral("/rawlog/") + user, mailUid_, mailGid_);
}

QString DovecotServer::maildir(const QString& user) const {
  return folder_ + QStringLiteral("/mail/") + user;
}

void DovecotServer::makeMaildir(const QString& user) const {
  for (const char* sub : {"", "/cur", "/new", "/tmp"})
    makeDirectory(maildir(user) + QLatin1String(sub), mailUid_, mailGid_);
}

void DovecotServer::deliver(const QString& user, const QByteArray& message) {
  makeMaildir(user);
  // Dovecot numbers new messages in the order of the time in their names: our sequence.
  ++delivered_;
  const QString name = QStringLiteral("%1.M%2P%3.velarin")
                           .arg(1700000000 + delivered_)
                           .arg(delivered_)
                           .arg(::getpid());
  const QString temporary = maildir(user) + QStringLiteral("/tmp/") + name;
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
    throw std::runtime_error("cannot write a message into the Maildir");
  file.close();
  own(temporary, mailUid_, mailGid_, 0600);
  if (!QFile::rename(temporary, maildir(user) + QStringLiteral("/new/") + name))
    throw std::runtime_error("cannot move a message into new/");
}

QList<QByteArray> DovecotServer::messages(const QString& user) const {
  QStringList paths;
  for (const char* sub : {"/new", "/cur"}) {
    const QDir dir(maildir(user) + QLatin1String(sub));
    for (const QString& name : dir.entryList(QDir::Files)) paths << dir.filePath(name);
  }
  std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) {
    return deliveryKey(QFileInfo(a).fileName()) < deliveryKey(QFileInfo(b).fileName());
  });
  QList<QByteArray> result;
  for (const QString& path : paths) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      throw std::runtime_error("cannot read " + path.toStdString());
    result << file.readAll();
  }
  return result;
}

QStringList DovecotServer::commandsAfterLogIn(const QString& user) const {
  // A session's log is complete once the server has logged its end: wait for every log-in of
  // the user to have ended (a client that has just gone may not have been noticed yet).
  const QString logIn = QStringLiteral("Login: user=<%1>").arg(user);
  const QString ended = QStringLiteral("pop3(%1)").arg(user);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    const QString text = log();
    qsizetype sessions = text.count(logIn), ends = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (line.contains(ended) && line.contains(QLatin1String("Disconnected"))) ++ends;
    if (ends >= sessions) break;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("a session of " + user.toStdString() + " did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One "<time>.<pid>.<n>.in" file per session, each line "<seconds>.<micro> <command>".
  const QDir dir(folder_ + QStringLiteral("/rawlog/") + user);
  QStringList commands;
  for (const QString& name : dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
      throw std::runtime_error("cannot read " + file.fileName().toStdString());
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (!line.trimmed().isEmpty())
        commands << QString::fromUtf8(line.mid(line.indexOf(' ') + 1)).trimmed();
    }
  }
  return commands;
}
