#pragma once
// A whole installation in one folder, for running the real executable: the executable copied
// into bin/ with its ParametriVelarin.ini, an embedded user registry and company database in
// data/, the mail folder mail/, and the settings row that points the import at a mailbox.
// Every database handle of the scenario is closed before the program runs, because an
// embedded database file is open in one process at a time.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

#include "db/IBDatabase.h"

struct ImportSettings {
  bool operatore = true;         // an OPERATOR row for the user
  bool rigaImpostazioni = true;  // a VELARIN row for the user
  bool destinatario = true;      // the VELARIN row names an existing operator
  QString percorsoMail;          // empty: the scenario's mail/ folder
  int linea = 3;
  QString cliFor = "C";
  QString codiceCliFor = "C001";
  int colore = 255;
  QString nonCancellareMessaggi = "-1";
  QString host = "127.0.0.1";
  QString porta;  // text, as stored
  QString account = "mario";
  QString password = "segreta";
  // Further keys of section "CONFIG" of the parameter file.
  QList<QPair<QString, QString>> parametri;
};

struct RunResult {
  int exitCode = -1;
  bool finished = false;
  QString standardError;
  QString standardOutput;
};

class ImportScenario {
 public:
  static constexpr int kUtente = 1;
  static constexpr int kDestinatario = 2;

  // Lays out the folders under root and creates both databases (registry through the
  // parameter store's own initialisation).
  explicit ImportScenario(const QString& root);
  // An installation laid out before, for checks.
  enum Existing { existing };
  ImportScenario(Existing, const QString& root) : root_(root) {}

  const QString& root() const { return root_; }
  QString binFolder() const { return root_ + "/bin/"; }
  QString mailFolder() const { return root_ + "/mail/"; }
  QString companyPath() const { return root_ + "/data/ditta.fdb"; }
  QString registryPath() const { return root_ + "/data/utenti.fdb"; }

  // Operators, the settings row, customers and suppliers.
  void applySettings(const ImportSettings& settings);
  // A base folder assigned to a situation ("CONTATTI" for the mail import).
  void addBaseFolder(int id, const QString& folder, const QString& situazione = "CONTATTI");
  // Sets a counter of the company database to value.
  void setCounter(const QString& name, int value);
  // Runs one statement on the company database and commits.
  void exec(const QString& sql);
  // Fills the contact log with count entries of earlier years (codes 1 to count, several lines,
  // days spread over ten years up to 15 January 2024) in one statement, and sets the contact
  // counter to count, as an installation that has used the log for years.
  void fillContactLog(int count);
  // Makes the installation reach both databases through the Firebird server `server` ("host"
  // or "host/port"): the parameter file names it beside the registry's path, and the user's
  // "Archivio" becomes server:path. The scenario's own checks keep opening the files directly,
  // so they must wait until the server has let go of them.
  void useServer(const QString& server);

  // Runs the program headless with the arguments; the working folder is root.
  RunResult run(const QStringList& arguments = {}, int timeoutMs = 180000) const;
  // The same in two steps, for runs that overlap.
  std::unique_ptr<QProcess> start(const QStringList& arguments = {}) const;
  static RunResult finish(QProcess& process, int timeoutMs = 180000);
  // Runs as a systemd service does: JOURNAL_STREAM names the program's standard error.
  bool asService = false;
  // Runs the program bound by file permissions, as an account of its own would be: as root, it
  // gives up every capability (setpriv), so a folder or file that the permissions close to it
  // is closed to it too.
  bool boundByPermissions = false;
  // Bounds the program's data memory (RLIMIT_DATA, bytes; 0: no bound), for a run that a fault
  // could make grow without end: it then fails instead of taking the machine's memory.
  qint64 memoryLimit = 0;
  // Variables set for the program (FIREBIRD_LOCK, ...), besides the test's own environment.
  QList<QPair<QByteArray, QString>> environment;
  // Runs the program as cron's "env -i" would: none of the test's environment, only PATH, the
  // headless switch and `environment`.
  bool cleanEnvironment = false;
  // The umask the program starts with (-1: the test's own).
  int startMask = -1;

  // The company database, for checks; close it (reset) before the next run.
  std::unique_ptr<TIBDatabase> openCompany() const;
  // The rows of a query on the company database, each as its columns' texts joined by "|".
  QStringList rows(const QString& sql) const;
  // The .eml files in the mail folder, sorted by name.
  QStringList emlFiles() const;

 private:
  QString root_;
};

// The executable built with the tests.
QString velarinExecutable();

// Standard error of a run without its warning that the mailbox password went in plain text
// (every run against a plain-text mailbox writes it once), and how many such warnings it held.
QString withoutPlainTextWarning(const QString& standardError, int* warnings = nullptr);
