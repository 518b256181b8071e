/*
 * Runs a throw-away Dovecot through a shell script and otherwise works on the server's files: mail
 * is planted as Maildir files, and results are read back from the same folders, the server log and
 * the raw protocol logs. The constructor settles who owns the mail, then starts the server and
 * takes its ports from the script's output; the destructor stops it. What the methods share is the
 * temporary folder, the mail owner's ids and a delivery counter that gives messages their order. A
 * user has to be added before a client can log in, while delivery makes the Maildir it needs by
 * itself. Readers may run while sessions are still at work, so some of them retry or wait.
 */
#include "tests/support/DovecotServer.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

namespace {

struct Account {
  QString name;
  uid_t uid;
  gid_t gid;
};

// getpwnam() returns a pointer to storage that the next lookup may overwrite, so the name and ids
// are copied out before returning.
Account account(const char* name) {
  const passwd* entry = ::getpwnam(name);
  if (entry == nullptr)
    throw std::runtime_error(std::string("no user ") + name + " on this machine");
  return {QString::fromLocal8Bit(entry->pw_name), entry->pw_uid, entry->pw_gid};
}

// Looks up the effective user, not the real one, because files made by this process belong to the
// effective user.
Account currentAccount() {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr) throw std::runtime_error("the current user has no name");
  return {QString::fromLocal8Bit(entry->pw_name), entry->pw_uid, entry->pw_gid};
}

// An unprivileged process cannot give a file to another user, so outside root this works because
// the ids are the process's own. A failure of either call throws, since a wrong owner would later
// show up as a puzzling server error.
void own(const QString& path, uid_t uid, gid_t gid, mode_t mode) {
  const QByteArray name = QFile::encodeName(path);
  if (::chown(name.constData(), uid, gid) != 0 || ::chmod(name.constData(), mode) != 0)
    throw std::runtime_error("cannot set the owner of " + path.toStdString());
}

// mkpath() also succeeds on a folder that is already there, so repeated calls do no harm. Owner
// and mode are set on the last level alone, not on parents created on the way; makeMaildir()
// therefore goes from the outer folder to the inner ones.
void makeDirectory(const QString& path, uid_t uid, gid_t gid) {
  if (!QDir().mkpath(path)) throw std::runtime_error("cannot create " + path.toStdString());
  own(path, uid, gid, 0700);
}

// The leading number of a Maildir file name: the delivery sequence of our own names.
qint64 deliveryKey(const QString& name) {
  // "1700000003.M3P812.velarin:2,S" gives 1700000003, whatever flags follow. A name that does not
  // start with a number gives 0 and sorts before our own.
  return name.section(QLatin1Char('.'), 0, 0).toLongLong();
}

}  // namespace

DovecotServer::DovecotServer(std::optional<Tls> tls, QString imapCapability,
                             std::optional<OAuth2> oauth2, QString namespacePrefix)
    : tls_(std::move(tls)),
      oauth2_(std::move(oauth2)),
      imapCapability_(std::move(imapCapability)),
      namespacePrefix_(std::move(namespacePrefix)) {
  if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
  folder_ = dir_.path();
  // The owner is resolved before the server starts, so a missing account fails before any process
  // runs, and deliveries can rely on both ids being set.
  const Account internal = ::geteuid() == 0 ? account("dovecot") : currentAccount();
  mailUid_ = internal.uid;
  mailGid_ = internal.gid;
  start();
}

DovecotServer::~DovecotServer() {
  stop();
}

// The one way a private Dovecot starts and stops, for the tests as for the demo and the
// benchmarks: scripts/dovecot.sh, which lays out the folder, fills in the configuration template
// and picks the ports.
QString DovecotServer::runScript(const QStringList& arguments, bool& ok) const {
  QProcess script;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Values inherited from the caller's shell would otherwise configure a server whose test asked
  // for none of this. Each of these four comes back below when its option is given.
  environment.remove(QStringLiteral("DOVECOT_PORT"));
  environment.remove(QStringLiteral("DOVECOT_OAUTH2_KEY"));
  environment.remove(QStringLiteral("DOVECOT_IMAP_CAPABILITY"));
  environment.remove(QStringLiteral("DOVECOT_NAMESPACE_PREFIX"));
  if (!namespacePrefix_.isEmpty())
    environment.insert(QStringLiteral("DOVECOT_NAMESPACE_PREFIX"), namespacePrefix_);
  if (tls_) {
    environment.insert(QStringLiteral("DOVECOT_TLS_CERT"), tls_->certificate);
    environment.insert(QStringLiteral("DOVECOT_TLS_KEY"), tls_->key);
  }
  if (!imapCapability_.isEmpty())
    environment.insert(QStringLiteral("DOVECOT_IMAP_CAPABILITY"), imapCapability_);
  if (oauth2_) {
    environment.insert(QStringLiteral("DOVECOT_OAUTH2_KEY"), QString::fromLatin1(oauth2_->key));
    environment.insert(QStringLiteral("DOVECOT_OAUTH2_MECHANISMS"), oauth2_->mechanisms);
  }
  script.setProcessEnvironment(environment);
  script.start(QStringLiteral("bash"),
               QStringList{QStringLiteral(VELARIN_SOURCE_DIR "/scripts/dovecot.sh")} + arguments);
  // The exit status and code mean something only once the process has finished, so the wait comes
  // first. It also returns false when bash cannot be started, or when 90 seconds pass.
  ok = script.waitForFinished(90000) && script.exitStatus() == QProcess::NormalExit &&
       script.exitCode() == 0;
  // After a timeout the script still runs: it is killed and waited for before its output is read.
  // A script that never started is already NotRunning and skips this.
  if (!ok && script.state() != QProcess::NotRunning) {
    script.kill();
    script.waitForFinished();
  }
  // Standard error is added on failure alone, so start() parses plain standard output, while an
  // exception's text carries the reason.
  return QString::fromUtf8(script.readAllStandardOutput()) +
         (ok ? QString() : QString::fromUtf8(script.readAllStandardError()));
}

void DovecotServer::start() {
  bool ok = false;
  const QString output = runScript({QStringLiteral("start"), folder_}, ok);
  if (!ok) throw std::runtime_error("Dovecot did not start: " + output.toStdString());
  // The script reports "KEY=value" lines: "DOVECOT_PORT=40123" sets port_ to 40123. Other lines
  // are ignored. toUShort() gives 0 for text that is no number or exceeds 65535, which the check
  // below treats as a missing port.
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    const QString value = line.section(QLatin1Char('='), 1);
    if (line.startsWith(QLatin1String("DOVECOT_PORT="))) port_ = value.toUShort();
    if (line.startsWith(QLatin1String("DOVECOT_TLS_PORT="))) tlsPort_ = value.toUShort();
    if (line.startsWith(QLatin1String("DOVECOT_IMAP_PORT="))) imapPort_ = value.toUShort();
    if (line.startsWith(QLatin1String("DOVECOT_IMAPS_PORT="))) imapsPort_ = value.toUShort();
  }
  started_ = true;
  // The implicit TLS ports are required only if TLS was asked for; without it they may stay 0.
  if (port_ == 0 || imapPort_ == 0 || (tls_ && (tlsPort_ == 0 || imapsPort_ == 0)))
    throw std::runtime_error("dovecot.sh gave no ports: " + output.toStdString());
}

void DovecotServer::stop() {
  // Makes a second call, or one without a successful start, do nothing. The script's result is not
  // looked at below, so a stop that fails passes silently.
  if (!started_) return;
  bool ok = false;
  runScript({QStringLiteral("stop"), folder_}, ok);
  started_ = false;
}

QString DovecotServer::log() const {
  QString text;
  // A file that is missing or unreadable counts as empty, so this works before the server has
  // written anything. The two texts are joined one after the other, not merged by time.
  for (const char* name : {"/dovecot.log", "/dovecot.out"}) {
    QFile file(folder_ + QLatin1String(name));
    if (file.open(QIODevice::ReadOnly)) text += QString::fromUtf8(file.readAll());
  }
  return text;
}

void DovecotServer::addUser(const QString& user, const QString& password) {
  // A passwd-file has one user per line with fields split by ':', so such a character would shift
  // the fields or begin another entry.
  for (const QString& value : {user, password}) {
    if (value.contains(QLatin1Char(':')) || value.contains(QLatin1Char('\n')) ||
        value.contains(QLatin1Char('\r')))
      throw std::invalid_argument("a passwd-file value cannot hold ':' or a line break");
  }
  QFile users(folder_ + QStringLiteral("/users"));
  if (!users.open(QIODevice::Append)) throw std::runtime_error("cannot write the users file");
  // User "anna" with password "secret" becomes "anna:{PLAIN}secret"; the prefix tells Dovecot that
  // the password is not hashed. Appending keeps the users added earlier.
  users.write((user + QStringLiteral(":{PLAIN}") + password + QLatin1Char('\n')).toUtf8());
  // commandsAfterLogIn() reads the session logs from here. Dovecot does not create a missing raw
  // log folder, and its mail process must be able to write into this one.
  makeDirectory(folder_ + QStringLiteral("/rawlog/") + user, mailUid_, mailGid_);
}

// Maildir++: INBOX is the user's Maildir, another folder ".Name" in it, with "." between the
// levels of a hierarchy.
QString DovecotServer::maildir(const QString& user, const QString& folder) const {
  const QString inbox = folder_ + QStringLiteral("/mail/") + user;
  // IMAP treats the name INBOX without regard to case, so "Inbox" maps to the same Maildir.
  if (folder.compare(QLatin1String("INBOX"), Qt::CaseInsensitive) == 0) return inbox;
  // For user "anna", "Work/2024" becomes "mail/anna/.Work.2024". The name is copied first because
  // replace() changes the string it is called on.
  return inbox + QStringLiteral("/.") + QString(folder).replace(QLatin1Char('/'), QLatin1Char('.'));
}

void DovecotServer::makeMaildir(const QString& user, const QString& folder) const {
  // The user's own Maildir first: a folder lies inside it.
  for (const QString& box : {maildir(user), maildir(user, folder)})
    for (const char* sub : {"", "/cur", "/new", "/tmp"})
      makeDirectory(box + QLatin1String(sub), mailUid_, mailGid_);
  // An empty "maildirfolder" file marks a Maildir++ subfolder; the user's own Maildir gets none.
  // Comparing paths rather than names also recognises "inbox" in any case.
  if (maildir(user, folder) != maildir(user)) {
    const QString mark = maildir(user, folder) + QStringLiteral("/maildirfolder");
    QFile file(mark);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot mark a Maildir folder");
    file.close();
    own(mark, mailUid_, mailGid_, 0600);
  }
}

void DovecotServer::deliver(const QString& user, const QByteArray& message, const QString& folder) {
  makeMaildir(user, folder);
  // Dovecot numbers new messages in the order of the time in their names: our sequence.
  ++delivered_;
  // The third delivery by process 812 is named "1700000003.M3P812.velarin". The counter makes
  // names unique within this server, and deliveryKey() reads the leading number back as the order.
  const QString name = QStringLiteral("%1.M%2P%3.velarin")
                           .arg(1700000000 + delivered_)
                           .arg(delivered_)
                           .arg(::getpid());
  // Maildir delivery writes into tmp/ and renames into new/, so the server never picks up a
  // half-written message.
  const QString temporary = maildir(user, folder) + QStringLiteral("/tmp/") + name;
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size())
    throw std::runtime_error("cannot write a message into the Maildir");
  file.close();
  // The owner is set before the rename: once in new/, the file may be opened by the server at any
  // moment.
  own(temporary, mailUid_, mailGid_, 0600);
  if (!QFile::rename(temporary, maildir(user, folder) + QStringLiteral("/new/") + name))
    throw std::runtime_error("cannot move a message into new/");
}

QList<QByteArray> DovecotServer::messages(const QString& user) const {
  QStringList paths;
  // A message moves from new/ to cur/ when a session takes notice of it, so both are searched.
  // Listing one after the other can put a later message first, hence the sort by delivery key.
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
    // Unlike folder(), this does not retry: a file renamed by a session between listing and
    // reading ends in an exception.
    if (!file.open(QIODevice::ReadOnly))
      throw std::runtime_error("cannot read " + path.toStdString());
    result << file.readAll();
  }
  return result;
}

bool DovecotServer::hasFolder(const QString& user, const QString& name) const {
  // The answer rests on cur/ being on disk, for INBOX too: it is false until something has made
  // that Maildir.
  return QFileInfo(maildir(user, name) + QStringLiteral("/cur")).isDir();
}

QList<DovecotServer::Stored> DovecotServer::folder(const QString& user, const QString& name) const {
  // A session still at work renames a message's file when its flags change: a file gone between
  // the listing and its reading is looked for again under its new name.
  for (int attempt = 0;; ++attempt) {
    // An empty folder is a valid result and returns at once; only nullopt leads to another try.
    // That makes up to 21 reads with 20 pauses between them, about one second in all.
    if (std::optional<QList<Stored>> stored = readFolder(user, name)) return *stored;
    if (attempt == 20) throw std::runtime_error("cannot read the folder " + name.toStdString());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<QList<DovecotServer::Stored>> DovecotServer::readFolder(const QString& user,
                                                                      const QString& name) const {
  // dovecot-uidlist: a header line, then "<uid> [fields] :<base name>" for each message.
  const QString box = maildir(user, name);
  // Maps base names to UIDs: "7 :1700000003.M3P812.velarin" gives that name UID 7. The header has
  // no " :" and is skipped. Without the file the map stays empty and delivery order decides.
  QHash<QString, qint64> uids;
  QFile list(box + QStringLiteral("/dovecot-uidlist"));
  if (list.open(QIODevice::ReadOnly)) {
    for (const QByteArray& line : list.readAll().split('\n')) {
      const qsizetype colon = line.indexOf(" :");
      if (colon < 0) continue;
      uids.insert(QString::fromUtf8(line.mid(colon + 2)),
                  line.left(line.indexOf(' ')).toLongLong());
    }
  }
  // Holds the path rather than the bytes, so messages are sorted first and read afterwards.
  struct Entry {
    qint64 uid;
    QString path;
    QString flags;
  };
  QList<Entry> entries;
  for (const char* sub : {"/new", "/cur"}) {
    const QDir dir(box + QLatin1String(sub));
    for (const QString& file : dir.entryList(QDir::Files)) {
      // "1700000003.M3P812.velarin:2,S" splits into the base name and the flags "S". The base
      // stays the same when flags change, so it can be looked up in the UID map; a file without
      // ":2," has no flags.
      const QString base = file.section(QLatin1Char(':'), 0, 0);
      const QString flags =
          file.contains(QLatin1String(":2,")) ? file.section(QLatin1String(":2,"), 1) : QString();
      // A message the server has not numbered yet comes after those it has, in delivery order.
      const qint64 uid =
          uids.value(base, std::numeric_limits<qint64>::max() / 2 + deliveryKey(base));
      // IMAP UIDs have 32 bits, so half the qint64 range lies far above them and still leaves room
      // to add the delivery key without overflow.
      entries.append({uid, dir.filePath(file), flags});
    }
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
  QList<Stored> result;
  for (const Entry& entry : entries) {
    QFile file(entry.path);
    // Giving up the whole listing lets folder() start afresh with the new names instead of
    // returning a list with a gap.
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    result.append({file.readAll(), entry.flags});
  }
  return result;
}

QStringList DovecotServer::commandsAfterLogIn(const QString& user, const QString& protocol) const {
  // A session's log is complete once the server has logged its end: wait for every log-in of
  // the user to have ended (a client that has just gone may not have been noticed yet).
  const QString logIn = QStringLiteral("Login: user=<%1>").arg(user);
  const QString ended = QStringLiteral("%1(%2)").arg(protocol, user);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  for (;;) {
    // The log is read anew in each round, and the deadline is checked after counting, so a session
    // that ends during the last pause still counts. With no log-in at all the loop ends at once.
    const QString text = log();
    qsizetype sessions = text.count(logIn), ends = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
      if (line.contains(ended) && (line.contains(QLatin1String("Disconnected")) ||
                                   line.contains(QLatin1String("Logged out"))))
        ++ends;
    if (ends >= sessions) break;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("a session of " + user.toStdString() + " did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One "<time>.<pid>.<n>.in" file per session, each line "<seconds>.<micro> <command>".
  const QDir dir(folder_ + QStringLiteral("/rawlog/") + user);
  QStringList commands;
  // File names begin with the time, so sorting by name puts the sessions in order.
  for (const QString& name : dir.entryList({QStringLiteral("*.in")}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadOnly))
      throw std::runtime_error("cannot read " + file.fileName().toStdString());
    for (const QByteArray& line : file.readAll().split('\n')) {
      // "1700000123.456789 RETR 1" with its carriage return becomes "RETR 1". A line without a
      // space is kept whole, as indexOf() then gives -1 and mid() starts at 0.
      if (!line.trimmed().isEmpty())
        commands << QString::fromUtf8(line.mid(line.indexOf(' ') + 1)).trimmed();
    }
  }
  return commands;
}

QStringList DovecotServer::imapFlags(const QString& user, const QString& password,
                                     const QString& folder) const {
  // Backslashes are doubled before quotes are escaped; the other way round, the backslashes added
  // for the quotes would be doubled too.
  const auto quoted = [](const QString& text) {
    return '"' + text.toUtf8().replace('\\', "\\\\").replace('"', "\\\"") + '"';
  };
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), imapPort_);
  if (!socket.waitForConnected(10000)) throw std::runtime_error("cannot reach Dovecot's IMAP");
  // All four commands go out in one write; their tags a to d tell the answers apart, and the
  // answer to d marks the end of reading.
  socket.write("a LOGIN " + quoted(user) + ' ' + quoted(password) + "\r\nb EXAMINE " +
               quoted(folder) + "\r\nc FETCH 1:* (FLAGS)\r\nd LOGOUT\r\n");
  QByteArray answer;
  while (!answer.contains("\r\nd OK") && socket.waitForReadyRead(10000)) answer += socket.readAll();
  // EXAMINE cannot succeed without a log-in, so its OK vouches for both. The loop above also ends
  // on a closed connection or ten silent seconds, and what came by then is shown in the error.
  if (!answer.contains("\r\nb OK")) throw std::runtime_error("Dovecot: " + answer.toStdString());
  QStringList flags;
  // "* 1 FETCH (FLAGS (\Seen \Recent))" yields "\Seen \Recent". A message without flags yields an
  // empty string, so positions in the list still match the messages.
  static const QRegularExpression fetched(
      QStringLiteral("^\\* \\d+ FETCH \\(FLAGS \\(([^)]*)\\)\\)"));
  for (const QByteArray& line : answer.split('\n')) {
    const QRegularExpressionMatch match = fetched.match(QString::fromUtf8(line));
    if (match.hasMatch()) flags << match.captured(1);
  }
  return flags;
}
