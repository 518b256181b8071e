// The main form: the first steps of the creation handler, failures leaving it, the close
// handler, the message log and the log file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#include "app/Sincro.h"
#include "db/AttachmentPool.h"
#include "db/OrbIn2Form.h"
#include "platform/Errors.h"
#include "platform/IniFile.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/RecordingInteraction.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestDatabase.h"

namespace {

using Kind = RecordingInteraction::Kind;

// The form as it runs from a chosen folder, with the start-up that follows the parameter file
// replaced by what each test needs.
class FormUnderTest : public TSincroForm {
 public:
  explicit FormUnderTest(QString executable) : executable_(std::move(executable)) {}

  std::function<void(FormUnderTest&)> startUp = [](FormUnderTest&) {};
  int startUps = 0;

  // The start-up's fields, for the close handler's test.
  std::unique_ptr<TIBDatabase>& database() { return DatabaseKestana; }
  std::unique_ptr<TOrbIni22>& store() { return OrbIni22; }

 protected:
  void ContinuaAvvio() override {
    ++startUps;
    startUp(*this);
  }
  QString PercorsoEseguibile() const override { return executable_; }

 private:
  QString executable_;
};

class SincroForm : public testing::Test {
 protected:
  void SetUp() override {
    testApplication();
    statoApplicazione() = {};
  }
  void createParameterFile() {
    QFile file(dir.file("ParametriVelarin.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  TempDir dir;
  InteractionScope user;
};

TEST_F(SincroForm, MissingParameterFileIsReportedAndTheWindowStaysOpen) {
  FormUnderTest form(dir.file("Velarin"));
  form.Crea();
  EXPECT_EQ(ExitCode(), 1001);
  EXPECT_EQ(user->events,
            (std::vector<RecordingInteraction::Event>{
                {Kind::ErrorMessage, "File ParametriVelarin.ini non esistente!",
                 "Cercato " + dir.file("ParametriVelarin.ini") + ", accanto al programma"}}));
  EXPECT_EQ(form.startUps, 0);
  EXPECT_FALSE(ApplicazioneTerminata());
  EXPECT_TRUE(form.MemoLog->toPlainText().isEmpty());
}

TEST_F(SincroForm, PresentParameterFileGoesOnWithTheStartUp) {
  createParameterFile();
  FormUnderTest form(dir.file("Velarin"));
  form.Crea();
  EXPECT_EQ(ExitCode(), 1001);
  EXPECT_EQ(form.startUps, 1);
  EXPECT_TRUE(user->events.empty());
  EXPECT_EQ(form.percorsoBinIniziale(), dir.path() + "/");
}

TEST_F(SincroForm, ALinkCountsByItsTargetAndAFolderIsNoParameterFile) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("cartella"));
  ASSERT_TRUE(QDir(dir.path() + "/cartella").mkdir("ParametriVelarin.ini"));
  ASSERT_TRUE(QDir(dir.path()).mkdir("collegato"));
  ASSERT_TRUE(QFile::link(dir.file("altrove.ini"), dir.file("collegato/ParametriVelarin.ini")));

  FormUnderTest withFolder(dir.file("cartella/Velarin"));
  withFolder.Crea();
  EXPECT_EQ(withFolder.startUps, 0);
  FormUnderTest danglingLink(dir.file("collegato/Velarin"));
  danglingLink.Crea();
  EXPECT_EQ(danglingLink.startUps, 0);
  EXPECT_EQ(user->texts(Kind::ErrorMessage).size(), 2u);

  QFile target(dir.file("altrove.ini"));
  ASSERT_TRUE(target.open(QIODevice::WriteOnly));
  target.close();
  FormUnderTest linked(dir.file("collegato/Velarin"));
  linked.Crea();
  EXPECT_EQ(linked.startUps, 1);
}

TEST_F(SincroForm, AFailureLeavingTheHandlerIsShownAndTheWindowStays) {
  createParameterFile();
  FormUnderTest form(dir.file("Velarin"));
  form.startUp = [](FormUnderTest& f) {
    f.AggiungiLog("Errore impostare tabella OPERATOR");
    throw Exception("Fallita registrazione contatto\r\nconnection lost");
  };
  form.Crea();
  EXPECT_EQ(ExitCode(), 1001);
  EXPECT_EQ(user->events,
            (std::vector<RecordingInteraction::Event>{
                {Kind::Log, "Errore impostare tabella OPERATOR", {}},
                {Kind::Error, "Fallita registrazione contatto\r\nconnection lost", {}}}));
  EXPECT_EQ(form.MemoLog->toPlainText(), "Errore impostare tabella OPERATOR");
  EXPECT_FALSE(ApplicazioneTerminata());
}

TEST_F(SincroForm, ClosingFreesTheDatabaseAndEndsTheProgram) {
  createParameterFile();
  FormUnderTest form(dir.file("Velarin"));
  QPointer<TIBDatabase> database;
  QPointer<TOrbIni22> store;
  form.startUp = [&](FormUnderTest& f) {
    f.database() = std::make_unique<TIBDatabase>();
    database = f.database().get();
    f.store() =
        std::make_unique<TOrbIni22>(nullptr, f.percorsoBinIniziale(), "ParametriVelarin.ini");
    store = f.store().get();
  };
  form.Crea();
  ASSERT_FALSE(database.isNull());
  ASSERT_FALSE(store.isNull());
  form.show();
  EXPECT_TRUE(form.close());
  EXPECT_TRUE(database.isNull());
  EXPECT_TRUE(store.isNull());
  EXPECT_TRUE(ApplicazioneTerminata());
  EXPECT_EQ(ExitCode(), 1001);
}

TEST_F(SincroForm, WindowAndMessageLogAsDesigned) {
  FormUnderTest form(dir.file("Velarin"));
  EXPECT_EQ(form.windowTitle(), "Sincro");
  EXPECT_EQ(form.size(), QSize(851, 332));
  EXPECT_EQ(form.MemoLog->geometry(), QRect(8, 8, 567, 316));
  EXPECT_FALSE(form.MemoLog->isReadOnly());
  EXPECT_EQ(form.MemoLog->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(form.font().pixelSize(), 13);

  form.show();
  form.resize(1000, 500);  // anchored to all four sides
  EXPECT_EQ(form.MemoLog->geometry(), QRect(8, 8, 1000 - 8 - 276, 500 - 8 - 8));

  form.AggiungiLog("uno");
  form.AggiungiLog("due");
  EXPECT_EQ(form.MemoLog->toPlainText(), "uno\ndue");
  EXPECT_EQ(user->texts(Kind::Log), (std::vector<QString>{"uno", "due"}));
}

// ---- the end of the run: idle database attachments ----

// What another program (isql) answers to a query on a database file: its result, or why it
// could not open the file.
std::string isqlCount(const QString& database, const QString& query) {
  QProcess isql;
  isql.start("isql-fb", {"-q", "-user", "SYSDBA", "-password", "masterkey", database});
  isql.write(query.toUtf8() + "\n");
  isql.closeWriteChannel();
  if (!isql.waitForFinished(60000)) isql.kill();
  isql.waitForFinished();
  const QString output =
      QString::fromUtf8(isql.readAllStandardOutput() + isql.readAllStandardError()).simplified();
  return (output.startsWith("COUNT =") ? output.section(' ', -1) : output).toStdString();
}

// The attachment pool on, as the program has it, for one test.
struct PoolOn {
  PoolOn() { AttachmentPool::instance().setEnabled(true); }
  ~PoolOn() { AttachmentPool::instance().setEnabled(false); }
};

// The form with the real start-up, run from an installation's executable folder.
class InstalledForm : public TSincroForm {
 public:
  explicit InstalledForm(QString executable) : executable_(std::move(executable)) {}

 protected:
  QString PercorsoEseguibile() const override { return executable_; }

 private:
  QString executable_;
};

// A run that stops with its window open releases the user registry at once, not when the
// window is closed: meanwhile another program can open it.
TEST_F(SincroForm, ARunThatStopsReleasesTheIdleAttachmentsAtOnce) {
  ImportScenario scenario(dir.path());
  ImportSettings settings;
  settings.operatore = false;  // stops after the registry and the company database were opened
  scenario.applySettings(settings);
  PoolOn pool;
  InstalledForm form(scenario.binFolder() + "Velarin");
  form.Crea();
  ASSERT_EQ(user->texts(Kind::Log), std::vector<QString>{"Errore impostare tabella OPERATOR"});
  EXPECT_FALSE(ApplicazioneTerminata());  // the window stays open
  EXPECT_EQ(AttachmentPool::instance().idleCount(), 0u);
  EXPECT_EQ(isqlCount(scenario.registryPath(), "SELECT COUNT(*) FROM UTENTI;"), "1");
}

// A user interaction that notes how many attachments are idle when the error box is shown.
class ErrorBoxWatch : public RecordingInteraction {
 public:
  void ShowError(const QString& text, const QString& detail = QString()) override {
    idleAtErrorBox = static_cast<int>(AttachmentPool::instance().idleCount());
    RecordingInteraction::ShowError(text, detail);
  }
  int idleAtErrorBox = -1;
};

TEST_F(SincroForm, AFailedRunReleasesTheIdleAttachmentsBeforeTheErrorBox) {
  createParameterFile();
  { createDatabase(dir.file("registro.fdb")); }
  PoolOn pool;
  auto watch = std::make_unique<ErrorBoxWatch>();
  ErrorBoxWatch* seen = watch.get();
  auto previous = exchangeUserInteraction(std::move(watch));
  FormUnderTest form(dir.file("Velarin"));
  form.startUp = [&](FormUnderTest&) {
    openDatabase(dir.file("registro.fdb"));  // closed at once: kept idle for the run
    ASSERT_EQ(AttachmentPool::instance().idleCount(), 1u);
    throw Exception("connection lost");
  };
  form.Crea();
  EXPECT_EQ(seen->idleAtErrorBox, 0);
  EXPECT_EQ(seen->texts(Kind::Error), std::vector<QString>{"connection lost"});
  exchangeUserInteraction(std::move(previous));
}

// A company database that does not open (a file that is no database opens for no account).
// With a window the boxes come as they always did, the failure's own box last with what failed
// first as its detail; without one, what failed first is the first line, and the boxes that
// only follow from it are folded into the line after it. Either way the run log's outcome is
// what failed first.
TEST_F(SincroForm, ACompanyDatabaseThatDoesNotOpenIsWhatTheRunSaysFirst) {
  const QString noDatabase = QStringLiteral(
      "No databases are listed in transaction component QueryAux1.Transaction (starting it)");
  for (const bool window : {true, false}) {
    SCOPED_TRACE(window ? "with a window" : "without a window");
    statoApplicazione() = {};
    user->answerDialog = nullptr;
    if (window)
      user->answerDialog = [](QDialog& dialog) {
        dynamic_cast<TOrbIn2Form&>(dialog).CancelBtn->click();
      };
    const QString root = dir.file(window ? "finestra" : "senza");
    ImportScenario scenario(root);
    scenario.applySettings({});
    QFile company(scenario.companyPath());
    ASSERT_TRUE(company.open(QIODevice::WriteOnly | QIODevice::Truncate));
    company.write(QByteArray(8192, 'x'));
    company.close();
    const QString runLog = root + "/registro.txt";
    TIniFile(scenario.binFolder() + "ParametriVelarin.ini")
        .WriteString("CONFIG", "RegistroEsecuzioni", runLog);
    user->events.clear();  // the installation's own databases were created
    user->dialogsShown = 0;

    InstalledForm form(scenario.binFolder() + "Velarin");
    form.Crea();

    const QString cause = "Database della ditta DEMO (Archivio=" + scenario.companyPath() +
                          " nel testo delle impostazioni dell'utente) non aperto: ";
    QString firstFailure;
    if (window) {
      std::vector<std::pair<Kind, QString>> shown;
      for (const auto& event : user->events) shown.emplace_back(event.kind, event.text);
      EXPECT_EQ(shown, (std::vector<std::pair<Kind, QString>>{
                           {Kind::Message, "Non trovato dati.ini"},
                           {Kind::Message, "Apertura / creazione del database non riuscita!"},
                           {Kind::Error, noDatabase}}));
      EXPECT_EQ(user->dialogsShown, 1);
      firstFailure = user->events.back().detail;
    } else {
      ASSERT_EQ(user->events.size(), 1u);
      EXPECT_EQ(user->events[0].kind, Kind::ErrorMessage);
      EXPECT_EQ(user->events[0].detail,
                "Ne seguono: Non trovato dati.ini; Apertura / creazione del database non "
                "riuscita!; " +
                    noDatabase);
      firstFailure = user->events[0].text;
    }
    EXPECT_TRUE(firstFailure.startsWith(cause)) << firstFailure.toStdString();
    EXPECT_GT(firstFailure.size(), cause.size());  // with the engine's reason
    QFile log(runLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(log.readAll()).trimmed();
    EXPECT_TRUE(line.endsWith("esito: " + firstFailure)) << line.toStdString();
  }
}

// ---- the log file ----

class LogFile : public SincroForm {
 protected:
  void SetUp() override {
    SincroForm::SetUp();
    previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    QLocale::setDefault(QLocale(QLocale::Italian, QLocale::Italy));
  }
  void TearDown() override {
    QLocale::setDefault(QLocale::system());
    QDir::setCurrent(previous);
  }
  QString previous;
};

TEST_F(LogFile, AppendsDateTimeAndTextInTheAnsiCodePage) {
  FormUnderTest form(dir.file("Velarin"));
  const QDate before = QDate::currentDate();
  form.AppendLog(QString::fromUtf8("città"));
  form.AppendLog("seconda");
  const QDate after = QDate::currentDate();

  QFile file(dir.file("logVelarin.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  const QRegularExpression line(
      QString::fromLatin1("^(\\d\\d/\\d\\d/\\d\\d) \\d\\d:\\d\\d:\\d\\d  citt\xE0\r\n"
                          "\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d  seconda\r\n$"));
  const auto match = line.match(QString::fromLatin1(bytes));
  ASSERT_TRUE(match.hasMatch()) << bytes.toStdString();
  const QDate written = QLocale().toDate(match.captured(1), QLocale::ShortFormat).addYears(100);
  EXPECT_TRUE(written == before || written == after) << match.captured(1).toStdString();
}

TEST_F(LogFile, LineFollowsTheRegionalFormats) {
  const QDateTime moment(QDate(2024, 3, 5), QTime(14, 7, 9));
  EXPECT_EQ(rigaLog("x", moment, QLocale(QLocale::Italian, QLocale::Italy)),
            "05/03/24 14:07:09  x");
  EXPECT_EQ(rigaLog("x", moment, QLocale(QLocale::German, QLocale::Germany)),
            "05.03.24 14:07:09  x");
}

TEST_F(LogFile, AnInputOutputFailureIsRaised) {
  ASSERT_TRUE(QDir(dir.path()).mkdir("logVelarin.txt"));  // a folder where the file should be
  FormUnderTest form(dir.file("Velarin"));
  EXPECT_THROW(form.AppendLog("x"), EInOutError);
}

}  // namespace
