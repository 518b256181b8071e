// A message's rows are committed together or not at all. The test database itself makes one
// step of a message's registration fail (a trigger that raises an exception when that message's
// row is inserted, or a database trigger that refuses the commit of the transaction that wrote
// it): the run stops with that step's line, nothing of the message is left in any table or in
// the mail folder, it stays on the server, and once the fault is gone the next run imports it
// whole, under the next number (the one drawn for the failed attempt is used up).
#include <gtest/gtest.h>

#include <QFile>

#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"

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

class CommitPoints : public ::testing::TestWithParam<std::tuple<CommitPoint, Variant>> {
 protected:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    settings.porta = QString::number(dovecot.port());
    scenario->addBaseFolder(1, dir.path());  // the mail folder lies in <root>/mail/
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    scenario->exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Cliente Uno')");
  }

  RunResult runImport() {
    scenario->applySettings(settings);
    RunResult result = scenario->run();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode);
    return result;
  }

  // The codes each of the four tables holds, and the .eml files: all must name the same
  // messages, so a message half registered shows in the table that has it.
  void expectRegistered(const QStringList& codes) {
    QStringList files;
    for (const QString& code : codes) files << code + ".eml";
    const std::string expected = codes.join(' ').toStdString();
    EXPECT_EQ(column("SELECT CODICECONTATTO FROM POSTARIC ORDER BY 1"), expected);
    EXPECT_EQ(column("SELECT CODICE FROM CONTATT ORDER BY 1"), expected);
    EXPECT_EQ(column("SELECT NOMEFILE FROM DOCESTERNI ORDER BY 1"), files.join(' ').toStdString());
    EXPECT_EQ(column("SELECT C.RIFCOLLEGAMENTO FROM DOCESTERNICOLL C JOIN DOCESTERNI D "
                     "ON D.ID = C.IDDOCESTERNO ORDER BY 1"),
              expected);
    EXPECT_EQ(scenario->emlFiles().join(' ').toStdString(), files.join(' ').toStdString());
  }

  // The messages left in the mailbox, by name.
  std::string leftOnServer() const {
    QStringList names;
    for (const QByteArray& message : dovecot.messages("mario"))
      names << (message == kFirst ? "first" : message == kSecond ? "second" : "other");
    return names.join(' ').toStdString();
  }

  // A query's rows in one line, readable in a failure's report.
  std::string column(const QString& sql) const {
    return scenario->rows(sql).join(' ').toStdString();
  }

  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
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

}  // namespace
