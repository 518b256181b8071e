#include "tests/support/ImportScenario.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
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

}  // namespace

ImportScenario::ImportScenario(const QString& root) : root_(root) {
  qputenv("TZ", kTimeZone);
  ::tzset();
  for (const char* sub : {"bin", "mail", "data"}) QDir(root_).mkpath(sub);
  copyExecutable(binFolder() + "Velarin");
  writeFile(binFolder() + "ParametriVelarin.ini",
            QStringLiteral("[CONFIG]\r\nUtente=%1\r\nDitta=DEMO\r\nPercorsoDatabase=%2\r\n")
                .arg(kUtente)
                .arg(registryPath())
                .toUtf8());
  {
    auto company = createDatabase(companyPath());
    applyCompanySchema(*company);
  }
  // The registry and its first user, as the parameter store creates them; then the company's
  // section with its "Archivio" in the user's settings text.
  TOrbIni22 store(nullptr, binFolder(), "ParametriVelarin.ini");
  store.InizializzaQuery(companyPath());
  auto registry = openDatabase(registryPath());
  auto transaction = CreaTransazione(*registry, 0);
  TIBSQL update;
  update.SetDatabase(registry.get());
  update.SetTransaction(transaction.get());
  update.SQL() << "UPDATE UTENTI SET TILBORA = :TESTO WHERE CODICE = :CODICE";
  update.ParamByName("TESTO").SetAsString("[DEMO]\r\nArchivio=" + companyPath() + "\r\n");
  update.ParamByName("CODICE").SetAsInteger(kUtente);
  update.ExecQuery();
  transaction->Commit();
}

void ImportScenario::exec(const QString& sql) {
  auto company = openDatabase(companyPath());
  execSql(*company, sql);
}

void ImportScenario::applySettings(const ImportSettings& s) {
  auto company = openDatabase(companyPath());
  auto transaction = CreaTransazione(*company, 0);
  auto statement = [&](const QString& sql, const QList<QPair<QString, QVariant>>& values) {
    TIBSQL sqlStatement;
    sqlStatement.SetDatabase(company.get());
    sqlStatement.SetTransaction(transaction.get());
    sqlStatement.SQL() << sql;
    for (const auto& [name, value] : values) {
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
  statement("INSERT INTO OPERATOR (CODICE, DESCRIZIONE) VALUES (:C, :D)",
            {{"C", kDestinatario}, {"D", QString::fromUtf8("Segreteria – Ufficio")}});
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
  transaction->Commit();
  TIniFile parametri(binFolder() + "ParametriVelarin.ini");
  for (const auto& [chiave, valore] : s.parametri)
    parametri.WriteString(QStringLiteral("CONFIG"), chiave, valore);
}

void ImportScenario::addBaseFolder(int id, const QString& folder, const QString& situazione) {
  auto company = openDatabase(companyPath());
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
  environment.remove("JOURNAL_STREAM");
  process->setProcessEnvironment(environment);
  process->setWorkingDirectory(root_);
  if (asService)
    process->start("/bin/sh",
                   QStringList{"-c",
                               "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) && export "
                               "JOURNAL_STREAM && exec \"$0\" \"$@\"",
                               binFolder() + "Velarin"} +
                       arguments);
  else
    process->start(binFolder() + "Velarin", arguments);
  process->closeWriteChannel();
  return process;
}

RunResult ImportScenario::finish(QProcess& process, int timeoutMs) {
  RunResult result;
  result.finished = process.waitForFinished(timeoutMs);
  if (!result.finished) {
    process.kill();
    process.waitForFinished();
  }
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
