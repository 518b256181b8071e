/*
 * Builds a throwaway installation below one root folder, runs the real executable in it and
 * collects what the run printed and stored. The constructor lays out folders, parameter file and
 * both databases; settings, base folders and log entries are then written straight into them.
 * start() prepares the child's environment and limits, finish() waits and gathers the result, and
 * run() joins the two. Methods that touch a database open it for the call and let it go on return,
 * so the file is free when the program starts. The handle from openCompany() is the caller's to
 * close.
 */
#include "tests/support/ImportScenario.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "params/OrbIni22.h"
#include "platform/IniFile.h"
#include "tests/support/TestDatabase.h"

#ifndef VELARIN_EXECUTABLE
// Lets the file compile when the build does not pass the program's path.
#define VELARIN_EXECUTABLE ""
#endif

QString velarinExecutable() {
  return QStringLiteral(VELARIN_EXECUTABLE);
}

namespace {

// Fixed regional settings and time zone for the program and for the test process alike, so
// what the run writes can be predicted.
const char* const kTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";
const char* const kLocale = "it_IT.UTF-8";

// The byte count is compared because a short write, as on a full disk, would otherwise leave a
// truncated file behind and show up later as a puzzling failure of the program.
void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(content) != content.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

void copyExecutable(const QString& target) {
  const QString source = velarinExecutable();
  // A hard link where the file system allows it, a copy otherwise: the program looks for its
  // parameter file beside its own resolved path.
  if (::link(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0 &&
      !QFile::copy(source, target))
    throw std::runtime_error("cannot install " + source.toStdString());
}

// The parameter file of the installation; serverLine is empty or a "Nome Server" line.
void writeParameterFile(const QString& path, const QString& registry, const QString& serverLine) {
  // Both texts go into one arg() call, which replaces %2 and %3 together: a path that itself
  // contains "%3" stays as it is. In two chained calls the second would replace it. serverLine
  // brings its own line end, so when it is empty nothing follows the path.
  writeFile(path, QStringLiteral("[CONFIG]\r\nUtente=%1\r\nDitta=DEMO\r\nPercorsoDatabase=%2\r\n%3")
                      .arg(ImportScenario::kUtente)
                      .arg(registry, serverLine)
                      .toUtf8());
}

// Points the user's settings text of the registry at the company database.
void setArchivio(const QString& registry, const QString& archivio) {
  // Declared in the order database, transaction, statement, so they are destroyed in reverse and
  // the database is released last.
  auto database = openDatabase(registry);
  auto transaction = CreaTransazione(*database, 0);
  TIBSQL update;
  update.SetDatabase(database.get());
  update.SetTransaction(transaction.get());
  // Replaces the whole text, not just the "Archivio" line. An UPDATE that matches no row is not an
  // error, so the user must already exist when this runs.
  update.SQL() << "UPDATE UTENTI SET TILBORA = :TESTO WHERE CODICE = :CODICE";
  update.ParamByName("TESTO").SetAsString("[DEMO]\r\nArchivio=" + archivio + "\r\n");
  update.ParamByName("CODICE").SetAsInteger(ImportScenario::kUtente);
  update.ExecQuery();
  transaction->Commit();
}

}  // namespace

ImportScenario::ImportScenario(const QString& root) : root_(root) {
  // The zone is a complete POSIX rule, one hour ahead of UTC and two in summer, so it needs no
  // zone files: noon on 15 January is 11:00 UTC. tzset() makes the C library take the new value at
  // once. This changes the whole test process, and the constructor for an existing installation
  // does not do it.
  qputenv("TZ", kTimeZone);
  ::tzset();
  for (const char* sub : {"bin", "mail", "data"}) QDir(root_).mkpath(sub);
  copyExecutable(binFolder() + "Velarin");
  writeParameterFile(binFolder() + "ParametriVelarin.ini", registryPath(), QString());
  {
    // The inner block closes the company database before the parameter store below is given its
    // path.
    auto company = createDatabase(companyPath());
    applyCompanySchema(*company);
  }
  // The registry and its first user, as the parameter store creates them; then the company's
  // section with its "Archivio" in the user's settings text.
  TOrbIni22 store(nullptr, binFolder(), "ParametriVelarin.ini");
  // Has to come before setArchivio(), which updates the user's row and cannot create it.
  store.InizializzaQuery(companyPath());
  setArchivio(registryPath(), companyPath());
}

void ImportScenario::useServer(const QString& server) {
  // Rewrites the file from nothing, so keys that applySettings() added from `parametri` are lost.
  // Call useServer() first when a test needs both.
  writeParameterFile(binFolder() + "ParametriVelarin.ini", registryPath(),
                     "Nome Server=" + server + "\r\n");
  setArchivio(registryPath(), server + u':' + companyPath());
}

void ImportScenario::fillContactLog(int count) {
  exec(QStringLiteral(
           "EXECUTE BLOCK AS\n"
           "DECLARE I INTEGER = 0;\n"
           "DECLARE G DATE;\n"
           "DECLARE T TIMESTAMP;\n"
           "BEGIN\n"
           "  WHILE (I < %1) DO BEGIN\n"
           "    I = I + 1;\n"
           "    G = DATEADD(DAY, -MOD(I * 7919, 3653), DATE '2024-01-15');\n"
           "    T = DATEADD(MINUTE, 480 + MOD(I * 37, 600), CAST(G AS TIMESTAMP));\n"
           "    INSERT INTO CONTATT (CODICE, LINEA, DATACONTATTO, ORACONTATTO, OPERATORE, "
           "DESTINATARIO, CODICEDESTPERRAGG, CLIFOR, CODICECLIFOR, TITOLO, NOTE, OP1, OP2, "
           "RAGSOC, COLORE, INIZIOCONTATTO, FINECONTATTO) VALUES (:I, MOD(:I, 7) + 1, :G, "
           "LPAD(EXTRACT(HOUR FROM :T), 2, '0') || ':' || LPAD(EXTRACT(MINUTE FROM :T), 2, '0'), "
           "'Mario Rossi', 'Segreteria', '2', 'C', 'C' || LPAD(MOD(:I, 500), 3, '0'), "
           "'Richiesta n. ' || :I || ' - consegna e fattura', "
           "'Buongiorno,' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'in merito all''ordine ' || :I || "
           "' vi chiediamo conferma della consegna e della fattura.' || ASCII_CHAR(13) || "
           "ASCII_CHAR(10) || 'Cordiali saluti' || ASCII_CHAR(13) || ASCII_CHAR(10), "
           "1, 1, 'Cliente ' || MOD(:I, 500), 255, :T, :T);\n"
           "  END\n"
           "END")
           .arg(count));
  // The entries took their codes from the loop, not from the sequence, so the sequence must be
  // moved to match them.
  setCounter("CODICECONTATTCOUNTER", count);
}

void ImportScenario::exec(const QString& sql) {
  auto company = openDatabase(companyPath());
  execSql(*company, sql);
}

// Both tables are emptied and refilled in one transaction, so a later call replaces the earlier
// settings instead of adding rows. The parameter file works differently: keys written by an
// earlier call stay unless they are written again.
void ImportScenario::applySettings(const ImportSettings& s) {
  auto company = openDatabase(companyPath());
  auto transaction = CreaTransazione(*company, 0);
  auto statement = [&](const QString& sql, const QList<QPair<QString, QVariant>>& values) {
    TIBSQL sqlStatement;
    sqlStatement.SetDatabase(company.get());
    sqlStatement.SetTransaction(transaction.get());
    sqlStatement.SQL() << sql;
    for (const auto& [name, value] : values) {
      // In Qt 6 a QVariant holding a null QString is not itself null. Callers that want NULL in
      // the column therefore pass an empty QVariant(), as the settings row does for "NC" and "P";
      // a null string passed directly would reach SetAsString.
      if (value.isNull())
        sqlStatement.ParamByName(name).Clear();
      else if (value.typeId() == QMetaType::Int)
        sqlStatement.ParamByName(name).SetAsInteger(value.toInt());
      else
        sqlStatement.ParamByName(name).SetAsString(value.toString());
    }
    sqlStatement.ExecQuery();
  };
  statement("DELETE FROM OPERATOR", {});
  statement("DELETE FROM VELARIN", {});
  if (s.operatore)
    statement("INSERT INTO OPERATOR (CODICE, DESCRIZIONE) VALUES (:C, :D)",
              {{"C", kUtente}, {"D", "Mario Rossi"}});
  // Inserted whatever the settings say. With codes 1 and 2 the only ones in the table, the 99 used
  // below for a missing recipient matches no operator.
  statement("INSERT INTO OPERATOR (CODICE, DESCRIZIONE) VALUES (:C, :D)",
            {{"C", kDestinatario}, {"D", QString::fromUtf8("Segreteria – Ufficio")}});
  // percorsoMail is tested with isNull(), so an unset path becomes the mail/ folder while a set
  // but empty string ("") is stored as it is.
  if (s.rigaImpostazioni) {
    statement(
        "INSERT INTO VELARIN (CODICEUTENTE, PERCORSOMAIL, LINEACONTPOSTA, DESTINATARIO, CLIFOR, "
        "CODICECLIFOR, COLORE, NONCANCELLAREMESSAGGI, POP3, PORTAPOP3, NOMEACCOUNT, PAROLACHIAVE) "
        "VALUES (:U, :PM, :L, :D, :CF, :CCF, :COL, :NC, :H, :P, :A, :PW)",
        {{"U", kUtente},
         {"PM", s.percorsoMail.isNull() ? mailFolder() : s.percorsoMail},
         {"L", s.linea},
         {"D", s.destinatario ? kDestinatario : 99},
         {"CF", s.cliFor},
         {"CCF", s.codiceCliFor},
         {"COL", s.colore},
         {"NC", s.nonCancellareMessaggi.isNull() ? QVariant() : QVariant(s.nonCancellareMessaggi)},
         {"H", s.host},
         {"P", s.porta.isNull() ? QVariant() : QVariant(s.porta)},
         {"A", s.account},
         {"PW", s.password}});
  }
  // Committed before the parameter file is touched; if a statement above throws, neither the rows
  // nor the file's keys are changed.
  transaction->Commit();
  TIniFile parametri(binFolder() + "ParametriVelarin.ini");
  for (const auto& [chiave, valore] : s.parametri)
    parametri.WriteString(QStringLiteral("CONFIG"), chiave, valore);
}

void ImportScenario::addBaseFolder(int id, const QString& folder, const QString& situazione) {
  auto company = openDatabase(companyPath());
  // The folder goes into the SQL text as a literal, so its apostrophes are doubled: d'Arco becomes
  // d''Arco. It is also filled in last, so a "%1" within the path is not replaced by the id.
  execSql(*company, QStringLiteral("INSERT INTO PERCORSIBASE (ID, DESCRIZIONE, PERCORSO, SCANNER) "
                                   "VALUES (%1, 'Base %1', '%2', 0)")
                        .arg(id)
                        .arg(QString(folder).replace("'", "''")));
  execSql(*company,
          QStringLiteral("INSERT INTO PERCORSIBASESITUAZIONI (IDPERCORSO, NOMESITUAZIONE) "
                         "VALUES (%1, '%2')")
              .arg(id)
              .arg(situazione));
}

void ImportScenario::setCounter(const QString& name, int value) {
  auto company = openDatabase(companyPath());
  execSql(*company, QStringLiteral("ALTER SEQUENCE %1 RESTART WITH %2").arg(name).arg(value));
}

RunResult ImportScenario::run(const QStringList& arguments, int timeoutMs) const {
  // The temporary that owns the process lives until the end of the full expression, so finish()
  // works on a live object and the process object is destroyed after the result is built.
  return finish(*start(arguments), timeoutMs);
}

std::unique_ptr<QProcess> ImportScenario::start(const QStringList& arguments) const {
  auto process = std::make_unique<QProcess>();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("VELARIN_HEADLESS", "1");
  environment.remove("DISPLAY");
  environment.remove("WAYLAND_DISPLAY");
  environment.insert("LC_ALL", kLocale);
  environment.insert("TZ", kTimeZone);
  // A test run that is itself started by systemd may carry this variable; the program must see it
  // only when asService sets it for its own standard error.
  environment.remove("JOURNAL_STREAM");
  // Applied last, so a test's own variables win over the fixed ones above.
  for (const auto& [name, value] : this->environment)
    environment.insert(QString::fromLatin1(name), value);
  process->setProcessEnvironment(environment);
  process->setWorkingDirectory(root_);
  // As cron starts it: SIGPIPE as the system sets it, whatever this process ignores.
  process->setChildProcessModifier([limit = memoryLimit, mask = startMask] {
    ::signal(SIGPIPE, SIG_DFL);
    // Runs in the child between fork and exec, where only simple system calls are fit to use.
    // Umask and limits survive the exec and so reach the program through env, setpriv or sh too.
    // Values are captured by copy because the process object keeps the function.
    if (mask >= 0) ::umask(static_cast<mode_t>(mask));
    if (limit > 0) {
      const rlimit bound{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      ::setrlimit(RLIMIT_DATA, &bound);
    }
  });
  // The first matching mode wins: cleanEnvironment, then boundByPermissions when running as root,
  // then asService. Under "env -i" the environment prepared above reaches env but not the program,
  // so the locale and time zone are absent unless `environment` names them.
  if (cleanEnvironment) {
    QStringList assignments{"-i", "PATH=/usr/bin:/bin", "VELARIN_HEADLESS=1"};
    for (const auto& [name, value] : this->environment)
      assignments << QString::fromLatin1(name) + '=' + value;
    process->start("env", assignments + QStringList{binFolder() + "Velarin"} + arguments);
  } else if (boundByPermissions && ::geteuid() == 0)
    process->start("setpriv", QStringList{"--inh-caps=-all", "--bounding-set=-all", "--",
                                          binFolder() + "Velarin"} +
                                  arguments);
  else if (asService)
    process->start("/bin/sh",
                   QStringList{"-c",
                               "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) && export "
                               "JOURNAL_STREAM && exec \"$0\" \"$@\"",
                               binFolder() + "Velarin"} +
                       arguments);
  else
    process->start(binFolder() + "Velarin", arguments);
  // Closes the program's standard input, so a read from it meets the end of input instead of
  // waiting for the timeout.
  process->closeWriteChannel();
  return process;
}

RunResult ImportScenario::finish(QProcess& process, int timeoutMs) {
  RunResult result;
  // Waiting also drains both output pipes into the process object, so a program that writes a lot
  // does not block on a full pipe.
  result.finished = process.waitForFinished(timeoutMs);
  if (!result.finished) {
    process.kill();
    process.waitForFinished();
  }
  // -1 stands for death by a signal. A run killed here for its timeout has `finished` false as
  // well, while a program that crashed by itself in time has `finished` true.
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.standardError = QString::fromUtf8(process.readAllStandardError());
  result.standardOutput = QString::fromUtf8(process.readAllStandardOutput());
  if (qEnvironmentVariableIsSet("VELARIN_TEST_VERBOSE"))
    std::fprintf(stderr, "[program exit %d]\n%s\n", result.exitCode,
                 qPrintable(result.standardError));
  return result;
}

std::unique_ptr<TIBDatabase> ImportScenario::openCompany() const {
  return openDatabase(companyPath());
}

QStringList ImportScenario::rows(const QString& sql) const {
  auto company = openCompany();
  return queryRows(*company, sql);
}

QStringList ImportScenario::emlFiles() const {
  return QDir(mailFolder()).entryList({"*.eml"}, QDir::Files, QDir::Name);
}

QString withoutPlainTextWarning(const QString& standardError, int* warnings) {
  QStringList kept;
  int count = 0;
  // Empty parts are kept by split(), so the remaining text keeps its line ends: "a\nwarning\nb\n"
  // becomes "a\nb\n" with a count of 1.
  for (const QString& line : standardError.split(QLatin1Char('\n'))) {
    if (line.contains(
            QStringLiteral("la password della casella di posta è stata inviata in chiaro")))
      ++count;
    else
      kept << line;
  }
  if (warnings) *warnings = count;
  return kept.join(QLatin1Char('\n'));
}
