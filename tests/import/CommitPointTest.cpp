// A message's rows are committed together or not at all. The test database itself makes one
// step of a message's registration fail (a trigger that raises an exception when that message's
// row is inserted, or a database trigger that refuses the commit of the transaction that wrote
// it): the run stops with that step's line, nothing of the message is left in any table or in
// the mail folder, it stays on the server, and once the fault is gone the next run imports it
// whole, under the next number (the one drawn for the failed attempt is used up). A commit that
// was sent and never answered (the connection to the database server lost during it) is the
// exception: the rows may be there, so the message's .eml stays.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include <chrono>
#include <functional>
#include <optional>

#include "tests/support/CuttableRelay.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/FirebirdServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;

// The text of the injected exception, to tell its failure from any other.
const QString kFaultText = QStringLiteral("injected commit-point fault");

const QByteArray kFirst =
    "From: Anna Bianchi <anna@example.it>\r\nTo: mario@example.it\r\nSubject: Primo ordine\r\n"
    "Date: Tue, 3 Mar 2026 10:15:00 +0100\r\nMessage-ID: <primo@example.it>\r\n\r\n"
    "Il primo ordine del mese.\r\n";
const QByteArray kSecond =
    "From: Luca Verdi <luca@example.it>\r\nTo: mario@example.it\r\nSubject: Secondo ordine\r\n"
    "Date: Tue, 3 Mar 2026 11:40:00 +0100\r\nMessage-ID: <secondo@example.it>\r\n\r\n"
    "Il secondo ordine del mese.\r\n";

// Where the registration of one message is made to fail.
enum class Step { ReceivedMail, Contact, Document, DocumentLink, Commit };

struct CommitPoint {
  const char* name;
  Step step;
  // The beginning of the run's error line.
  const char* firstLine;
};

// The statements that make the message numbered `code` fail at `step`, and those that drop it.
struct Fault {
  QStringList create;
  QStringList drop;
};

Fault faultAt(Step step, int code) {
  const QString raise = QStringLiteral(" THEN EXCEPTION INJECTED_FAULT; END");
  auto beforeInsert = [&](const QString& table, const QString& condition) {
    return QStringLiteral("CREATE TRIGGER INJECTED_FAULT_ROW FOR %1 BEFORE INSERT AS BEGIN IF (%2)")
               .arg(table, condition) +
           raise;
  };
  Fault fault;
  fault.create << QStringLiteral("CREATE EXCEPTION INJECTED_FAULT '%1'").arg(kFaultText);
  switch (step) {
    case Step::ReceivedMail:
      fault.create << beforeInsert("POSTARIC",
                                   QStringLiteral("NEW.CODICECONTATTO = '%1'").arg(code));
      break;
    case Step::Contact:
      fault.create << beforeInsert("CONTATT", QStringLiteral("NEW.CODICE = %1").arg(code));
      break;
    case Step::Document:
      fault.create << beforeInsert("DOCESTERNI",
                                   QStringLiteral("NEW.NOMEFILE = '%1.eml'").arg(code));
      break;
    case Step::DocumentLink:
      fault.create << beforeInsert("DOCESTERNICOLL",
                                   QStringLiteral("NEW.RIFCOLLEGAMENTO = %1").arg(code));
      break;
    case Step::Commit:
      // The transaction that wrote the message's link (its last row) is marked, and its commit
      // refused.
      fault.create << QStringLiteral(
                          "CREATE TRIGGER INJECTED_FAULT_MARK FOR DOCESTERNICOLL AFTER INSERT AS "
                          "BEGIN IF (NEW.RIFCOLLEGAMENTO = %1) THEN "
                          "RDB$SET_CONTEXT('USER_TRANSACTION', 'INJECTED_FAULT', '1'); END")
                          .arg(code)
                   << QStringLiteral(
                          "CREATE TRIGGER INJECTED_FAULT_COMMIT ON TRANSACTION COMMIT AS BEGIN "
                          "IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'INJECTED_FAULT') = '1')") +
                          raise;
      fault.drop << QStringLiteral("DROP TRIGGER INJECTED_FAULT_COMMIT")
                 << QStringLiteral("DROP TRIGGER INJECTED_FAULT_MARK");
      break;
  }
  if (step != Step::Commit) fault.drop << QStringLiteral("DROP TRIGGER INJECTED_FAULT_ROW");
  fault.drop << QStringLiteral("DROP EXCEPTION INJECTED_FAULT");
  return fault;
}

// Which of the two messages fails, and the numbers each run leaves registered.
struct Variant {
  const char* name;
  int failingCode;                // the number drawn for the failing message
  QStringList codesAfterFailure;  // what the failed run leaves registered
  QStringList codesAfterRerun;    // and the run after the fault was dropped
  const char* leftOnServer;       // the mailbox after the run without the fault
  QStringList titlesAfterRerun;   // "code|title" of the contact log
};

void PrintTo(const Variant& variant, std::ostream* out) {
  *out << variant.name;
}
void PrintTo(const CommitPoint& point, std::ostream* out) {
  *out << point.name;
}

const Variant kVariants[] = {
    // Nothing of the run is registered; the next run draws 1002 and 1003.
    {"FirstMessage", 1001, {}, {"1002", "1003"}, "", {"1002|Primo ordine", "1003|Secondo ordine"}},
    // The first message is registered and stays: without the session's QUIT its deletion never
    // took effect, so the next run finds it registered (drawing 1003 for it, used up) and leaves
    // it on the server, as for every duplicate; the second comes in as 1004.
    {"SecondMessage",
     1002,
     {"1001"},
     {"1001", "1004"},
     "first",
     {"1001|Primo ordine", "1004|Secondo ordine"}},
};

const CommitPoint kCommitPoints[] = {
    // Today's line: the database's own message, without a first line of the program's.
    {"ReceivedMailRow", Step::ReceivedMail, "exception 1 -INJECTED_FAULT"},
    {"ContactLogEntry", Step::Contact, "Fallita registrazione contatto"},
    {"ArchiveDocument", Step::Document, "Fallita registrazione allegato contatto"},
    {"ArchiveDocumentLink", Step::DocumentLink, "Fallita registrazione allegato contatto"},
    {"Commit", Step::Commit, "Fallita registrazione allegato contatto"},
};

// A company database with the import's settings, and a mailbox for the user.
class RegistrationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    settings.porta = QString::number(dovecot.port());
    scenario->addBaseFolder(1, dir.path());  // the mail folder lies in <root>/mail/
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    scenario->exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Cliente Uno')");
  }

  // The rows of a query on the company database, each as its columns' texts joined by "|".
  virtual QStringList rows(const QString& sql) const { return scenario->rows(sql); }

  // The codes each of the four tables holds: all must name the same messages, so a message
  // half registered shows in the table that has it.
  void expectRows(const QStringList& codes) const {
    QStringList files;
    for (const QString& code : codes) files << code + ".eml";
    const std::string expected = codes.join(' ').toStdString();
    EXPECT_EQ(column("SELECT CODICECONTATTO FROM POSTARIC ORDER BY 1"), expected);
    EXPECT_EQ(column("SELECT CODICE FROM CONTATT ORDER BY 1"), expected);
    EXPECT_EQ(column("SELECT NOMEFILE FROM DOCESTERNI ORDER BY 1"), files.join(' ').toStdString());
    EXPECT_EQ(column("SELECT C.RIFCOLLEGAMENTO FROM DOCESTERNICOLL C JOIN DOCESTERNI D "
                     "ON D.ID = C.IDDOCESTERNO ORDER BY 1"),
              expected);
  }

  // The messages left in the mailbox, by name.
  std::string leftOnServer() const {
    QStringList names;
    for (const QByteArray& message : dovecot.messages("mario"))
      names << (message == kFirst ? "first" : message == kSecond ? "second" : "other");
    return names.join(' ').toStdString();
  }

  // A query's rows in one line, readable in a failure's report.
  std::string column(const QString& sql) const { return rows(sql).join(' ').toStdString(); }

  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

class CommitPoints : public RegistrationFixture,
                     public ::testing::WithParamInterface<std::tuple<CommitPoint, Variant>> {
 protected:
  RunResult runImport() {
    scenario->applySettings(settings);
    RunResult result = scenario->run();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode);
    return result;
  }

  // The rows and the .eml files name the same messages.
  void expectRegistered(const QStringList& codes) {
    expectRows(codes);
    QStringList files;
    for (const QString& code : codes) files << code + ".eml";
    EXPECT_EQ(scenario->emlFiles().join(' ').toStdString(), files.join(' ').toStdString());
  }
};

TEST_P(CommitPoints, AFailedStepLeavesNothingOfTheMessageAndTheNextRunImportsItWhole) {
  const auto& [point, variant] = GetParam();
  dovecot.deliver("mario", kFirst);
  dovecot.deliver("mario", kSecond);
  const Fault fault = faultAt(point.step, variant.failingCode);
  for (const QString& statement : fault.create) scenario->exec(statement);

  const RunResult failed = runImport();
  const QString error = withoutPlainTextWarning(failed.standardError).trimmed();
  EXPECT_TRUE(error.startsWith(QString::fromUtf8(point.firstLine) + u' ')) << error.toStdString();
  // The injected fault stopped it, at that step: a row's trigger or the commit's.
  const QString trigger =
      point.step == Step::Commit ? "INJECTED_FAULT_COMMIT" : "INJECTED_FAULT_ROW";
  EXPECT_TRUE(error.contains(kFaultText) && error.contains(u'\'' + trigger + u'\''))
      << error.toStdString();
  EXPECT_EQ(error.count('\n'), 0) << error.toStdString();
  expectRegistered(variant.codesAfterFailure);
  EXPECT_EQ(leftOnServer(), "first second");

  for (const QString& statement : fault.drop) scenario->exec(statement);
  const RunResult again = runImport();
  EXPECT_FALSE(again.standardError.contains(kFaultText)) << again.standardError.toStdString();
  expectRegistered(variant.codesAfterRerun);
  EXPECT_EQ(column("SELECT CODICE, TITOLO FROM CONTATT ORDER BY 1"),
            variant.titlesAfterRerun.join(' ').toStdString());
  // Each message saved whole under its number, the one that failed under its new one.
  const QList<QByteArray> delivered = {kFirst, kSecond};
  for (qsizetype i = 0; i < delivered.size(); ++i) {
    QFile saved(scenario->mailFolder() + variant.codesAfterRerun.value(i) + ".eml");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly)) << saved.fileName().toStdString();
    EXPECT_EQ(undoDotStuffing(saved.readAll()), delivered[i]);
  }
  EXPECT_EQ(leftOnServer(), variant.leftOnServer);
}

INSTANTIATE_TEST_SUITE_P(Table, CommitPoints,
                         ::testing::Combine(::testing::ValuesIn(kCommitPoints),
                                            ::testing::ValuesIn(kVariants)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" +
                                  std::get<1>(info.param).name;
                         });

// A database trigger that holds the commit of the transaction that wrote the link of message
// `code` (its last row) until the test lets it go: it steps one sequence to say it has begun,
// then loops until another one is stepped (sequences stand outside transactions, so each side
// sees the other's step at once). Nothing else ends the loop for minutes but the server's
// cancellation of the attachment; the bound ends the loop of a test gone wrong.
Fault heldCommit(int code) {
  Fault fault;
  fault.create << QStringLiteral("CREATE SEQUENCE HELD_COMMIT_BEGUN")
               << QStringLiteral("CREATE SEQUENCE HELD_COMMIT_RELEASED")
               << QStringLiteral(
                      "CREATE TRIGGER HELD_COMMIT_MARK FOR DOCESTERNICOLL AFTER INSERT AS "
                      "BEGIN IF (NEW.RIFCOLLEGAMENTO = %1) THEN "
                      "RDB$SET_CONTEXT('USER_TRANSACTION', 'HELD_COMMIT', '1'); END")
                      .arg(code)
               << QStringLiteral(
                      "CREATE TRIGGER HELD_COMMIT ON TRANSACTION COMMIT AS "
                      "DECLARE TURNS BIGINT = 0; "
                      "BEGIN "
                      "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'HELD_COMMIT') = '1') THEN BEGIN "
                      "    TURNS = GEN_ID(HELD_COMMIT_BEGUN, 1); "
                      "    WHILE (GEN_ID(HELD_COMMIT_RELEASED, 0) = 0 AND TURNS < 1000000000) "
                      "      DO TURNS = TURNS + 1; "
                      "  END "
                      "END");
  fault.drop << QStringLiteral("DROP TRIGGER HELD_COMMIT")
             << QStringLiteral("DROP TRIGGER HELD_COMMIT_MARK")
             << QStringLiteral("DROP SEQUENCE HELD_COMMIT_BEGUN")
             << QStringLiteral("DROP SEQUENCE HELD_COMMIT_RELEASED");
  return fault;
}

// When the connection is lost during the commit of the first message (1001), and what each
// run leaves registered.
struct LostAnswer {
  const char* name;
  // The server finished the commit, and only its answer was lost; otherwise the connection went
  // while the server was running the commit.
  bool committed;
  QStringList codesAfterFailure;
  QStringList codesAfterRerun;  // the first message's code, then the second's
  const char* emlFilesAfterRerun;
  const char* leftOnServer;  // the mailbox after the run without the fault
};

void PrintTo(const LostAnswer& lost, std::ostream* out) {
  *out << lost.name;
}

const LostAnswer kLostAnswers[] = {
    // The server cancels the commit of a client it found gone, loop and all: nothing is
    // registered, and the next run imports the message whole under a new number. The kept file
    // stays under the number used up: the only raw copy while the outcome was unknown.
    {"WhileTheServerCommits", false, {}, {"1002", "1003"}, "1001.eml 1002.eml 1003.eml", ""},
    // The rows are there and name the kept file: the next run finds the message registered
    // (drawing 1002 for it, used up) and leaves it on the server, as for every duplicate.
    {"AfterTheServerCommitted", true, {"1001"}, {"1001", "1003"}, "1001.eml 1003.eml", "first"},
};

// The company database reached through a private Firebird server, the program's connections
// through a relay that the test cuts during the commit of a message: the program sent the
// commit and no answer comes. With VELARIN_FB_SERVER=1 (the project's test command) a machine
// without the server packages fails instead of skipping.
class UnansweredCommit : public RegistrationFixture,
                         public ::testing::WithParamInterface<LostAnswer> {
 protected:
  void SetUp() override {
    if (const QString missing = FirebirdServer::unavailable(); !missing.isEmpty()) {
      if (qEnvironmentVariableIntValue("VELARIN_FB_SERVER")) FAIL() << missing.toStdString();
      GTEST_SKIP() << missing.toStdString();
    }
    RegistrationFixture::SetUp();
    server.emplace();
    relay.emplace(server->port());
    scenario->environment << qMakePair(QByteArray("ISC_USER"), server->user())
                          << qMakePair(QByteArray("ISC_PASSWORD"), server->password());
  }

  // Once the server holds the database files, the test reaches them through it alone: an
  // embedded attachment beside the server's would not share its locks.
  void useServer() {
    scenario->useServer(QStringLiteral("localhost/%1").arg(relay->port()));
    checks = std::make_unique<TIBDatabase>();
    checks->SetDatabaseName(server->databaseName(scenario->companyPath()));
    checks->Params() = QStringList{"user_name=" + server->user(), "password=" + server->password()};
    checks->SetConnected(true);
  }

  QStringList rows(const QString& sql) const override { return queryRows(*checks, sql); }

  // Waits while the program runs until the query gives one row with the value.
  ::testing::AssertionResult waitWhileRunning(QProcess& program, const QString& sql,
                                              const QString& value) const {
    const QDeadlineTimer bound(std::chrono::minutes(3));
    while (rows(sql) != QStringList{value}) {
      if (program.state() == QProcess::NotRunning || bound.hasExpired())
        return ::testing::AssertionFailure()
               << "never " << value.toStdString() << ": " << sql.toStdString();
      program.waitForFinished(20);
    }
    return ::testing::AssertionSuccess();
  }

  // Waits until the server has ended every attachment of the company database but the test's
  // own; false when one is still there after minutes.
  bool waitUntilAlone() const {
    const QDeadlineTimer bound(std::chrono::minutes(3));
    while (rows("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND "
                "MON$ATTACHMENT_ID <> CURRENT_CONNECTION") != QStringList{"0"}) {
      if (bound.hasExpired()) return false;
      QThread::msleep(20);
    }
    return true;
  }

  std::optional<FirebirdServer> server;
  std::optional<CuttableRelay> relay;
  std::unique_ptr<TIBDatabase> checks;
};

// The connection is lost after the program sent the commit of a message, and the program cannot
// know whether the rows are there: the message's .eml, which the rows would name, stays in the
// mail folder with a line that says so, the run stops with its step's line and the message
// stays on the server. Once the connection is back, the next run goes on from what the server
// did.
TEST_P(UnansweredCommit, TheEmlStaysAndTheNextRunGoesOnFromWhatTheServerDid) {
  const LostAnswer& lost = GetParam();
  dovecot.deliver("mario", kFirst);
  dovecot.deliver("mario", kSecond);
  const Fault fault = heldCommit(1001);
  for (const QString& statement : fault.create) scenario->exec(statement);
  scenario->applySettings(settings);
  useServer();

  auto program = scenario->start();
  ::testing::AssertionResult reached =
      waitWhileRunning(*program, "SELECT GEN_ID(HELD_COMMIT_BEGUN, 0) FROM RDB$DATABASE", "1");
  if (reached && lost.committed) {
    // The server's answer to the commit never reaches the program.
    relay->holdServerBytes();
    rows("SELECT GEN_ID(HELD_COMMIT_RELEASED, 1) FROM RDB$DATABASE");
    reached = waitWhileRunning(*program, "SELECT COUNT(*) FROM CONTATT WHERE CODICE = 1001", "1");
  }
  relay->cut();
  const RunResult failed = ImportScenario::finish(*program);
  ASSERT_TRUE(reached) << failed.standardError.toStdString();
  // Without the commit's release, only the server's cancellation ends its loop in time.
  ASSERT_TRUE(waitUntilAlone()) << "the server kept running the commit of a client gone";

  EXPECT_TRUE(failed.finished);
  EXPECT_EQ(failed.exitCode, kExitCode);
  const QString eml = scenario->mailFolder() + "1001.eml";
  // The line that keeps the file, then the stop's line with the connection's error.
  const QStringList lines = withoutPlainTextWarning(failed.standardError).trimmed().split('\n');
  EXPECT_EQ(lines.size(), 2) << failed.standardError.toStdString();
  EXPECT_EQ(lines.value(0).toStdString(),
            ("Il file " + QDir::toNativeSeparators(eml) +
             " resta nella cartella della posta: il database non ha risposto alla conferma della "
             "registrazione del messaggio 1, che potrebbe essere stata eseguita")
                .toStdString());
  EXPECT_TRUE(lines.value(1).startsWith("Fallita registrazione allegato contatto ") &&
              lines.value(1).contains("connection"))
      << lines.value(1).toStdString();
  expectRows(lost.codesAfterFailure);
  EXPECT_EQ(leftOnServer(), "first second");
  ASSERT_EQ(scenario->emlFiles().join(' ').toStdString(), "1001.eml");
  EXPECT_EQ(undoDotStuffing(fileContent(eml)), kFirst);

  for (const QString& statement : fault.drop) execSql(*checks, statement);
  relay->restore();
  const RunResult again = scenario->run();
  EXPECT_FALSE(again.standardError.contains("Fallita") ||
               again.standardError.contains("resta nella cartella"))
      << again.standardError.toStdString();
  expectRows(lost.codesAfterRerun);
  EXPECT_EQ(leftOnServer(), lost.leftOnServer);
  ASSERT_EQ(scenario->emlFiles().join(' ').toStdString(), lost.emlFilesAfterRerun);
  EXPECT_EQ(undoDotStuffing(fileContent(eml)), kFirst);
  const QList<QByteArray> delivered = {kFirst, kSecond};
  for (qsizetype i = 0; i < delivered.size(); ++i)
    EXPECT_EQ(
        undoDotStuffing(fileContent(scenario->mailFolder() + lost.codesAfterRerun[i] + ".eml")),
        delivered[i]);
}

INSTANTIATE_TEST_SUITE_P(Table, UnansweredCommit, ::testing::ValuesIn(kLostAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
