// What a stopped start-up says, and what a check says when all is well: the real executable,
// in check mode, run for each way a first installation goes wrong. Each stop keeps its own
// line and adds a line of its own after it that names the file or database and the system's
// or the engine's reason; the check's last line names what it verified, or where it stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <functional>

#include "platform/FolderAccess.h"
#include "platform/IniFile.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;

QString quoted(const QString& text) {
  return QRegularExpression::escape(text);
}

void setMode(const QString& path, mode_t mode) {
  ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
}

// The cases of the table below spoil the installation through the fixture's members.
class StartupReasons : public ::testing::Test {
 public:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
    settings.porta = QString::number(dovecot.port());
    scenario->applySettings(settings);
    scenario->addBaseFolder(1, scenario->mailFolder());
    // A lock folder of the run's own: bound by permissions, the run may not be able to write
    // the machine's (/tmp/firebird belongs to the firebird account once its server has run).
    ASSERT_TRUE(QDir().mkdir(dir.file("fblock")));
    scenario->environment = {{"FIREBIRD_LOCK", dir.file("fblock")}};
  }
  // Permissions taken away by a case are given back, so the folder can be removed.
  void TearDown() override {
    for (const QString& path : {scenario->mailFolder(), scenario->companyPath(),
                                scenario->registryPath(), parameterFile(), dir.file("lock")})
      if (QFileInfo::exists(path)) ::chmod(QFile::encodeName(path).constData(), 0755);
  }

  QString parameterFile() const { return scenario->binFolder() + "ParametriVelarin.ini"; }
  void setParameter(const QString& key, const QString& value) {
    TIniFile(parameterFile()).WriteString("CONFIG", key, value);
  }
  // The steps a check verifies before the mailbox, as its summary lists them.
  QString stepsBeforeTheMailbox() const {
    return "file dei parametri " + parameterFile() +
           ", nessun'altra esecuzione per l'utente e la ditta, registro utenti " +
           scenario->registryPath() + ", database della ditta DEMO (" + scenario->companyPath() +
           "), impostazioni dell'utente 1 (tabelle OPERATOR e VELARIN)";
  }
  QString mailbox() const { return "accesso alla casella mario su 127.0.0.1:" + settings.porta; }
  QString mailFolderStep() const {
    return "cartella della posta " + scenario->mailFolder() + " scrivibile dall'utente " +
           currentAccount();
  }
  // Not given: "stato" beside the program, made by the first run that needs it.
  QString stateFolderStep() const {
    return "cartella di stato " + scenario->binFolder() +
           "stato (accanto al programma) scrivibile dall'utente " + currentAccount() +
           " e da nessun altro";
  }
  void expectMailboxUntouched() {
    EXPECT_EQ(dovecot.messages("mario").size(), 1);
    EXPECT_EQ(QDir(scenario->mailFolder()).entryList(QDir::Files | QDir::Hidden), QStringList());
  }

  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

struct ReasonCase {
  const char* name;
  // Spoils the installation; the run is bound by permissions, as an account of its own is.
  std::function<void(StartupReasons&)> spoil;
  // What standard error holds, whole: a regular expression built from the installation.
  std::function<QString(StartupReasons&)> expected;
  bool needsRoot = false;  // gives a file to another account
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
  *os << c.name;
}

class StopReasons : public StartupReasons, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(StopReasons, NameWhatFailedWhereAndWhyThenWhatTheCheckVerified) {
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "chown needs root";
  GetParam().spoil(*this);
  scenario->boundByPermissions = true;
  const RunResult result = scenario->run({"--controllo"});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  const QRegularExpression expected('^' + GetParam().expected(*this) + "\\n$");
  EXPECT_TRUE(expected.match(result.standardError).hasMatch())
      << "standard error:\n"
      << result.standardError.toStdString() << "\nexpected:\n"
      << expected.pattern().toStdString();
  EXPECT_FALSE(result.standardError.contains("masterkey"));
  expectMailboxUntouched();
}

// What a database of another account says: the file, the account, the reason and the way out.
QString anotherAccountsFile(const QString& file) {
  return "user " + quoted(currentAccount()) + " cannot read and write the database file " +
         quoted(file) +
         " \\(Permission denied\\): it belongs to user [^ ,]+, group [^ ,]+, mode 0600; "
         "chown " +
         quoted(currentAccount()) + " " + quoted(file);
}

// A database file given to another account, readable and writable by that account alone.
void giveAway(const QString& file) {
  ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
  setMode(file, 0600);
}

// The lines that only follow from a company database that did not open, without a window.
const char* const kAfterTheCompanyDatabase =
    "Ne seguono: Non trovato dati\\.ini; Apertura / creazione del database non riuscita!; No "
    "databases are listed in transaction component QueryAux1\\.Transaction \\(starting it\\)";

INSTANTIATE_TEST_SUITE_P(
    Table, StopReasons,
    ::testing::Values(
        ReasonCase{"MissingParameterFile",
                   [](StartupReasons& t) { ASSERT_TRUE(QFile::remove(t.parameterFile())); },
                   [](StartupReasons& t) {
                     return "File ParametriVelarin\\.ini non esistente!\\n"
                            "Cercato " +
                            quoted(t.parameterFile()) +
                            ", accanto al programma\\n"
                            "Controllo non riuscito: file dei parametri " +
                            quoted(t.parameterFile()) + "; verificati prima: nessuno";
                   }},
        ReasonCase{"UnreadableParameterFile",
                   [](StartupReasons& t) { setMode(t.parameterFile(), 0); },
                   [](StartupReasons& t) {
                     return "File ParametriVelarin\\.ini non esistente!\\n"
                            "Il file " +
                            quoted(t.parameterFile()) + " esiste, ma l'utente " +
                            quoted(currentAccount()) +
                            " non lo può leggere: Permission denied\\n"
                            "Controllo non riuscito: file dei parametri " +
                            quoted(t.parameterFile()) + "; verificati prima: nessuno";
                   }},
        // Every database opened in-process needs Firebird's lock folder.
        ReasonCase{
            "LockFolderNotWritable",
            [](StartupReasons& t) {
              ASSERT_TRUE(QDir().mkdir(t.dir.file("lock")));
              setMode(t.dir.file("lock"), 0555);
              t.scenario->environment = {{"FIREBIRD_LOCK", t.dir.file("lock")}};
            },
            [](StartupReasons& t) {
              const QString registry = quoted(t.scenario->registryPath());
              const QString lock = quoted(t.dir.file("lock"));
              return "Il registro utenti " + registry + ", indicato in " +
                     quoted(t.parameterFile()) +
                     ", non si apre: [^\\n]*Permission denied[^\\n]*; Firebird's lock folder " +
                     lock + " \\(FIREBIRD_LOCK\\) cannot be written by user " +
                     quoted(currentAccount()) +
                     " \\(Permission denied\\): point FIREBIRD_LOCK at a folder the user can "
                     "write\\n"
                     "Ne segue: Database not open: " +
                     registry +
                     " \\(starting a transaction\\)\\n"
                     "Controllo non riuscito: registro utenti " +
                     registry + "; verificati prima: file dei parametri [^\\n]*";
            }},
        ReasonCase{"RegistryInAFolderThatIsNotThere",
                   [](StartupReasons& t) {
                     t.setParameter("PercorsoDatabase", t.dir.file("manca/utenti.fdb"));
                   },
                   [](StartupReasons& t) {
                     const QString registry = quoted(t.dir.file("manca/utenti.fdb"));
                     return "Il registro utenti " + registry + ", indicato in " +
                            quoted(t.parameterFile()) +
                            ", non si apre: opening: [^\\n]*No such file or directory[^\\n]*; "
                            "creating: [^\\n]*No such file or directory[^\\n]*\\n"
                            "Ne segue: Database not open: " +
                            registry +
                            " \\(starting a transaction\\)\\n"
                            "Controllo non riuscito: registro utenti " +
                            registry + "; [^\\n]*";
                   }},
        // A mistyped path in an existing folder: the registry is created there, empty, as the
        // connection layer does; the lookup then fails, and both say which file it is.
        ReasonCase{
            "RegistryPathMistyped",
            [](StartupReasons& t) {
              t.setParameter("PercorsoDatabase", t.dir.file("data/utenit.fdb"));
            },
            [](StartupReasons& t) {
              const QString registry = quoted(t.dir.file("data/utenit.fdb"));
              return "Effettuata creazione data base\\n"
                     "Created " +
                     registry +
                     ", which could not be opened: [^\\n]*No such file or directory\\n"
                     "[^\\n]*Table unknown[^\\n]*UTENTI[^\\n]*\\n"
                     "Lettura del testo delle impostazioni dell'utente 1 \\(UTENTI\\.TILBORA\\) "
                     "dal registro utenti " +
                     registry + ", indicato in " + quoted(t.parameterFile()) +
                     "\\n"
                     "Controllo non riuscito: registro utenti " +
                     registry + "; [^\\n]*";
            }},
        ReasonCase{
            "MissingCompanySection", [](StartupReasons& t) { t.setParameter("Ditta", "DITTA1"); },
            [](StartupReasons& t) {
              return "Nessun database della ditta DITTA1: La sezione \\[DITTA1\\] \\(Ditta in " +
                     quoted(t.parameterFile()) +
                     "\\) manca nel testo delle impostazioni dell'utente 1 \\(UTENTI\\.TILBORA "
                     "del registro utenti " +
                     quoted(t.scenario->registryPath()) +
                     "\\); sezioni presenti: \\[DEMO\\]\\n"
                     "Ne segue: No databases are listed in transaction component "
                     "QueryAux1\\.Transaction \\(starting it\\)\\n"
                     "Controllo non riuscito: database della ditta DITTA1; verificati prima: "
                     "[^\\n]*, registro utenti " +
                     quoted(t.scenario->registryPath());
            }},
        // A database file that does not open names the account and the way out first; that
        // dati.ini names no server, that nobody could be asked for one and the transaction
        // without a database only follow from it: one line after it.
        ReasonCase{"UnreadableCompanyDatabase",
                   [](StartupReasons& t) { setMode(t.scenario->companyPath(), 0); },
                   [](StartupReasons& t) {
                     const QString company = quoted(t.scenario->companyPath());
                     return "Database della ditta DEMO \\(Archivio=" + company +
                            " nel testo delle impostazioni dell'utente\\) non aperto: user " +
                            quoted(currentAccount()) + " cannot read and write the database file " +
                            company + " \\(Permission denied\\): it belongs to user " +
                            quoted(currentAccount()) + ", group [^ ,]+, mode 0000; chmod u\\+rw " +
                            company + "\\n" + kAfterTheCompanyDatabase +
                            "\\n"
                            "Controllo non riuscito: database della ditta DEMO \\(" +
                            company + "\\); [^\\n]*";
                   }},
        ReasonCase{"CompanyDatabaseOfAnotherAccount",
                   [](StartupReasons& t) { giveAway(t.scenario->companyPath()); },
                   [](StartupReasons& t) {
                     const QString company = quoted(t.scenario->companyPath());
                     return "Database della ditta DEMO \\(Archivio=" + company +
                            " nel testo delle impostazioni dell'utente\\) non aperto: " +
                            anotherAccountsFile(t.scenario->companyPath()) + "\\n" +
                            kAfterTheCompanyDatabase +
                            "\\n"
                            "Controllo non riuscito: database della ditta DEMO \\(" +
                            company + "\\); [^\\n]*";
                   },
                   true},
        ReasonCase{"RegistryOfAnotherAccount",
                   [](StartupReasons& t) { giveAway(t.scenario->registryPath()); },
                   [](StartupReasons& t) {
                     const QString registry = quoted(t.scenario->registryPath());
                     return "Il registro utenti " + registry + ", indicato in " +
                            quoted(t.parameterFile()) +
                            ", non si apre: " + anotherAccountsFile(t.scenario->registryPath()) +
                            "\\n"
                            "Ne segue: Database not open: " +
                            registry +
                            " \\(starting a transaction\\)\\n"
                            "Controllo non riuscito: registro utenti " +
                            registry + "; [^\\n]*";
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupReasons, ACheckThatPassesSaysWhatItVerified) {
  const RunResult result = scenario->run({"--controllo"});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  EXPECT_EQ(withoutPlainTextWarning(result.standardError),
            "Controllo completato: verificati " + stepsBeforeTheMailbox() + ", " + mailbox() +
                ", " + mailFolderStep() + ", " + stateFolderStep() + "\n");
  expectMailboxUntouched();
}

// A run (not a check) that stops on a company database of another account: the run log's
// outcome and the status file's text are what failed first, not the transaction that could
// not start after it.
TEST_F(StartupReasons, TheRunLogAndTheStatusFileTellWhatFailedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown needs root";
  setParameter("RegistroEsecuzioni", dir.file("registro.txt"));
  setParameter("FileStato", dir.file("velarin.prom"));
  giveAway(scenario->companyPath());
  scenario->boundByPermissions = true;
  const RunResult result = scenario->run();
  ASSERT_TRUE(result.finished);
  const QString firstLine = result.standardError.section(u'\n', 0, 0);
  EXPECT_TRUE(QRegularExpression('^' + anotherAccountsFile(scenario->companyPath()) + '$')
                  .match(firstLine.section(QStringLiteral(" non aperto: "), 1))
                  .hasMatch())
      << result.standardError.toStdString();

  QFile runLog(dir.file("registro.txt"));
  ASSERT_TRUE(runLog.open(QIODevice::ReadOnly));
  const QString entry = QString::fromUtf8(runLog.readAll()).trimmed();
  EXPECT_TRUE(entry.endsWith("esito: " + firstLine)) << entry.toStdString();
  QFile status(dir.file("velarin.prom"));
  ASSERT_TRUE(status.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(status.readAll());
  EXPECT_TRUE(text.contains(",testo=\"" + firstLine + "\"}")) << text.toStdString();
  EXPECT_FALSE(text.contains("No databases")) << text.toStdString();
  expectMailboxUntouched();
}

// A folder the run would write that the account cannot: the check finds it, names it with the
// system's reason, and writes nothing there (no message is retrieved).
struct FolderCase {
  const char* name;
  std::function<void(StartupReasons&)> spoil;
  std::function<QString(StartupReasons&)> stopLine;
  std::function<QString(StartupReasons&)> failedStep;
  std::function<QString(StartupReasons&)> verifiedAfterTheMailbox;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderReasons : public StartupReasons, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderReasons, TheCheckNamesTheFolderTheAccountCannotWrite) {
  GetParam().spoil(*this);
  scenario->boundByPermissions = true;
  const RunResult result = scenario->run({"--controllo"});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  EXPECT_EQ(withoutPlainTextWarning(result.standardError),
            GetParam().stopLine(*this) + "\nControllo non riuscito: " +
                GetParam().failedStep(*this) + "; verificati prima: " + stepsBeforeTheMailbox() +
                ", " + mailbox() + GetParam().verifiedAfterTheMailbox(*this) + "\n");
  EXPECT_EQ(dovecot.commandsAfterLogIn("mario"), QStringList());
  expectMailboxUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FolderReasons,
    ::testing::Values(
        FolderCase{"MailFolderReadOnly",
                   [](StartupReasons& t) { setMode(t.scenario->mailFolder(), 0555); },
                   [](StartupReasons& t) {
                     return "La cartella della posta " + t.scenario->mailFolder() +
                            " (PERCORSOMAIL della tabella VELARIN) non è scrivibile dall'utente " +
                            currentAccount() + ": Permission denied";
                   },
                   [](StartupReasons& t) { return t.mailFolderStep(); },
                   [](StartupReasons&) { return QString(); }},
        // Not there yet, in a folder where the account cannot make it.
        FolderCase{"StateFolderCannotBeMade",
                   [](StartupReasons& t) {
                     ASSERT_TRUE(QDir().mkdir(t.dir.file("chiusa")));
                     setMode(t.dir.file("chiusa"), 0555);
                     t.setParameter("CartellaStato", t.dir.file("chiusa/stato"));
                   },
                   [](StartupReasons& t) {
                     return "La cartella di stato " + t.dir.file("chiusa/stato") +
                            " (CartellaStato in ParametriVelarin.ini) non c'è e l'utente " +
                            currentAccount() + " non la può creare in " + t.dir.file("chiusa") +
                            ": Permission denied";
                   },
                   [](StartupReasons& t) {
                     return "cartella di stato " + t.dir.file("chiusa/stato") +
                            " (CartellaStato in ParametriVelarin.ini) scrivibile dall'utente " +
                            currentAccount() + " e da nessun altro";
                   },
                   [](StartupReasons& t) { return ", " + t.mailFolderStep(); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
