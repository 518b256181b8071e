/*
 * Runs a private Firebird 3 server as a child process, with a temporary folder as its root. The
 * folder is laid out once with links to the installed package; each start attempt then takes a new
 * port, writes the configuration, rebuilds the security database and spawns the server. An attempt
 * succeeds when that very process listens on the port. pid_ ties starting and stopping together:
 * it is set back to -1 once the child is gone, so no signal goes to a stale process id.
 */
#include "tests/support/FirebirdServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/LoopbackPort.h"

// POSIX leaves the declaration of environ to the program.
extern char** environ;

namespace {

// posix_spawn() does not search PATH, so the server needs its full path; QProcess does search it
// for isql.
const char* const kServer = "/usr/sbin/firebird";
const char* const kIsql = "isql-fb";

// The package's library folder: plugins, intl, firebird.msg, plugins.conf.
QString firebirdRoot() {
  // Covers multiarch folders such as /usr/lib/x86_64-linux-gnu as well as the plain one. The first
  // candidate with both the engine and the message file wins; an empty result means there is none.
  QStringList candidates;
  for (const QString& arch : QDir(QStringLiteral("/usr/lib")).entryList(QDir::Dirs))
    candidates << QStringLiteral("/usr/lib/%1/firebird/3.0").arg(arch);
  candidates << QStringLiteral("/usr/lib/firebird/3.0");
  for (const QString& candidate : candidates) {
    if (QFile::exists(candidate + QStringLiteral("/plugins/libEngine12.so")) &&
        QFile::exists(candidate + QStringLiteral("/firebird.msg")))
      return candidate;
  }
  return {};
}

// Truncating lets a later start attempt replace the configuration of the one before; a short write
// counts as a failure.
void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(content) != content.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

// Four 32-bit words give 32 hexadecimal digits, each word padded so that 0x2a becomes "0000002a".
// Hex digits need no escaping inside the quoted SQL of makeSecurityDatabase().
QString randomPassword() {
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  QString text;
  for (quint32 word : words) text += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
  return text;
}

// The process environment with the folder's configuration and lock folder.
std::vector<QByteArray> serverEnvironment(const QString& folder) {
  std::vector<QByteArray> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const QByteArray text(*entry);
    // Inherited values are left out: with two entries of one name, which of them counts would
    // depend on the reader.
    if (!text.startsWith("FIREBIRD=") && !text.startsWith("FIREBIRD_LOCK="))
      entries.push_back(text);
  }
  entries.push_back("FIREBIRD=" + QFile::encodeName(folder));
  entries.push_back("FIREBIRD_LOCK=" + QFile::encodeName(folder + QStringLiteral("/lock")));
  return entries;
}

}  // namespace

// An empty text means the server can be used. isql is not looked for here; its absence shows when
// the security database is made.
QString FirebirdServer::unavailable() {
  if (!QFile::exists(QString::fromLatin1(kServer)))
    return QStringLiteral("no Firebird server here (package firebird3.0-server)");
  if (firebirdRoot().isEmpty())
    return QStringLiteral("no Firebird engine here (package firebird3.0-server-core)");
  return {};
}

FirebirdServer::FirebirdServer() {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
  folder_ = dir_.path();
  password_ = randomPassword();
  // Done once, outside the retry loop, because QFile::link() fails when the link already exists.
  prepareFolder();
  QString failure;
  // Another process can take the port between its choice and the server's bind, so an attempt that
  // returns false is repeated with a new one. Exceptions from start() are not retried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start(failure)) return;
  }
  throw std::runtime_error("the Firebird server did not start: " + failure.toStdString());
}

FirebirdServer::~FirebirdServer() {
  stop();
}

QString FirebirdServer::serverName() const {
  return QStringLiteral("localhost/%1").arg(port_);
}

QString FirebirdServer::databaseName(const QString& path) const {
  // Gives a name such as "localhost/40123:/tmp/x/test.fdb".
  return serverName() + QLatin1Char(':') + path;
}

QString FirebirdServer::log() const {
  QFile file(folder_ + QStringLiteral("/firebird.out"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void FirebirdServer::prepareFolder() {
  const QString root = firebirdRoot();
  if (root.isEmpty()) throw std::runtime_error(unavailable().toStdString());
  for (const char* entry : {"plugins", "intl", "firebird.msg", "plugins.conf"}) {
    if (!QFile::link(root + QLatin1Char('/') + QLatin1String(entry),
                     folder_ + QLatin1Char('/') + QLatin1String(entry)))
      throw std::runtime_error(std::string("cannot link ") + entry);
  }
  if (!QDir(folder_).mkpath(QStringLiteral("lock")))
    throw std::runtime_error("cannot create the lock folder");
  writeFile(folder_ + QStringLiteral("/databases.conf"),
            "# No aliases: clients name databases by their path.\n");
}

// The security database with SYSDBA, made embedded with the folder's own configuration.
void FirebirdServer::makeSecurityDatabase() {
  const QString file = folder_ + QStringLiteral("/security.fdb");
  // A failed attempt leaves its database behind, and CREATE DATABASE refuses an existing file.
  QFile::remove(file);
  QProcess isql;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("FIREBIRD"), folder_);
  environment.insert(QStringLiteral("FIREBIRD_LOCK"), folder_ + QStringLiteral("/lock"));
  isql.setProcessEnvironment(environment);
  isql.setProcessChannelMode(QProcess::MergedChannels);
  // With -b isql stops at the first error and exits with a non-zero code, which the check below
  // relies on.
  isql.start(QString::fromLatin1(kIsql), {"-b", "-q", "-user", "SYSDBA"});
  isql.write(QStringLiteral("CREATE DATABASE '%1';\nCREATE USER SYSDBA PASSWORD '%2';\n")
                 .arg(file, password_)
                 .toUtf8());
  // Ends the input; isql would otherwise wait for more statements until the timeout.
  isql.closeWriteChannel();
  if (!isql.waitForFinished(60000) || isql.exitStatus() != QProcess::NormalExit ||
      isql.exitCode() != 0)
    throw std::runtime_error(
        "cannot create the security database (is firebird3.0-utils "
        "installed?): " +
        isql.errorString().toStdString() + " " + isql.readAll().toStdString());
}

bool FirebirdServer::start(QString& failure) {
  port_ = freeLoopbackPort();
  QFile templateFile(QStringLiteral(VELARIN_SOURCE_DIR "/scripts/firebird.conf.in"));
  if (!templateFile.open(QIODevice::ReadOnly))
    throw std::runtime_error("cannot read scripts/firebird.conf.in");
  QString config = QString::fromUtf8(templateFile.readAll());
  config.replace(QStringLiteral("@DIR@"), folder_)
      .replace(QStringLiteral("@PORT@"), QString::number(port_));
  writeFile(folder_ + QStringLiteral("/firebird.conf"), config.toUtf8());
  // Comes after the configuration is written, since isql runs with FIREBIRD set to this folder,
  // and before the server starts, so SYSDBA exists when it does.
  makeSecurityDatabase();

  // envp points into the bytes of these entries, so the vector has to stay alive and unchanged
  // until posix_spawn() returns.
  std::vector<QByteArray> environment = serverEnvironment(folder_);
  std::vector<char*> envp;
  for (QByteArray& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const QByteArray output = QFile::encodeName(folder_ + QStringLiteral("/firebird.out"));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // The actions run in order: descriptor 1 must be open on the file before 2 is made a copy of it.
  // Appending keeps the output of earlier attempts for log().
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  char* argv[] = {const_cast<char*>(kServer), nullptr};
  const int spawned = ::posix_spawn(&pid_, kServer, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn() returns the error number itself, and pid_ is then unspecified; -1 keeps stop()
  // from signalling it.
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot run /usr/sbin/firebird (is firebird3.0-server installed?)");
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // A match means the child has ended and been reaped, so its id may be reused and is forgotten
    // at once.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure = QStringLiteral("the server ended at once (port %1)\n").arg(port_) + log();
      return false;
    }
    // Asks about this process as well as the port: a mere connection test could reach some other
    // program that took the port.
    if (processListensOn(pid_, port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stopped before the log is read, so the message includes what the server wrote while shutting
  // down.
  stop();
  failure = QStringLiteral("nothing listens on port %1\n").arg(port_) + log();
  return false;
}

void FirebirdServer::stop() {
  // kill() with 0 would signal the test's own process group, and with -1 every process it may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A clean shutdown takes a second or two, but right after a refused log-in the server can
  // sit on SIGTERM for many seconds (its delay after failed log-ins); its databases are
  // throw-away, so it is killed after a short wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  int status = 0;
  // waitpid() gives 0 while the child still runs. After SIGKILL the wait blocks, so no zombie is
  // left.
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
