// The import loop inside the process, for what the whole program cannot easily be made to
// meet: a contact number that cannot be drawn, and an empty mailbox.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/Sincro.h"
#include "db/Transactions.h"
#include "mail/pop3/Pop3Session.h"
#include "params/OrbIni22.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestDatabase.h"

namespace {

// The main form with the start-up's work done by hand: the run's connection and transaction,
// the settings, a logged-in mailbox, and the parameter store given by the test.
class FormForImport : public TSincroForm {
 public:
  using TSincroForm::POP;
  FormForImport(const ImportScenario& scenario, std::unique_ptr<TOrbIni22> store, quint16 port,
                std::chrono::seconds readTimeout = TPop3Session::kDefaultReadTimeout) {
    OrbIni22 = std::move(store);
    DatabaseKestana = scenario.openCompany();
    transaction_ = CreaTransazione(*DatabaseKestana, 0);
    QueryAux1->SetDatabase(DatabaseKestana.get());
    QueryAux1->SetTransaction(transaction_.get());
    PercorsoEmail = scenario.mailFolder();
    Operatore = "Mario Rossi";
    Destinatario = "Segreteria";
    Linea = 3;
    NumUtente = ImportScenario::kUtente;
    TMailboxSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.username = "mario";
    settings.password = "segreta";
    settings.readTimeout = readTimeout;
    settings.afterImport = TMailbox::AfterImport::Delete;
    auto session = std::make_unique<TPop3Session>(settings);
    session->Connect();
    pipelining = session->Pipelining();
    POP = std::move(session);
  }
  bool pipelining = false;
  ~FormForImport() override {
    POP.reset();  // without QUIT, as a failure leaves the mailbox
    transaction_.reset();
    DatabaseKestana.reset();
  }

 private:
  std::unique_ptr<TIBTransaction> transaction_;
};

class ImportLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testApplication();
    scenario = std::make_unique<ImportScenario>(dir.file("installazione"));
    scenario->addBaseFolder(1, scenario->root());
    dovecot.addUser("mario", "segreta");
  }

  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
};

TEST_F(ImportLoopTest, AnEmptyMailboxExecutesNothingAndEndsWithQuit) {
  auto store = std::make_unique<TOrbIni22>(nullptr, scenario->binFolder(), "ParametriVelarin.ini");
  FormForImport form(*scenario, std::move(store), dovecot.port());
  EXPECT_TRUE(form.ImportDefault());
  EXPECT_TRUE(scenario->rows("SELECT CODICE FROM CONTATT").isEmpty());
  EXPECT_EQ(scenario->rows("SELECT GEN_ID(CODICECONTATTCOUNTER, 0) FROM RDB$DATABASE"),
            QStringList{"0"});
}

TEST_F(ImportLoopTest, ANumberThatCannotBeDrawnStopsTheRunBeforeTheMessageIsSaved) {
  dovecot.deliver("mario", sampleMessage("dot-lines.eml"));
  // A parameter store whose user has no "Archivio": the counter comes back empty.
  TempDir other;
  QFile ini(other.file("ParametriVelarin.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(
      ("[CONFIG]\r\nUtente=1\r\nPercorsoDatabase=" + other.file("utenti.fdb") + "\r\n").toUtf8());
  ini.close();
  auto store = std::make_unique<TOrbIni22>(nullptr, other.path(), "ParametriVelarin.ini");
  store->InizializzaQuery(QString());
  ASSERT_TRUE(store->ValoreGeneratore("CODICECONTATTCOUNTER").isEmpty());
  {
    FormForImport form(*scenario, std::move(store), dovecot.port());
    try {
      form.ImportDefault();
      FAIL() << "the run went on without a contact number";
    } catch (const Exception& failure) {
      EXPECT_TRUE(failure.message().contains("CODICECONTATTCOUNTER")) << failure.what();
    }
  }
  EXPECT_TRUE(scenario->emlFiles().isEmpty());
  EXPECT_TRUE(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC").isEmpty());
  EXPECT_TRUE(scenario->rows("SELECT CODICE FROM CONTATT").isEmpty());
  EXPECT_EQ(dovecot.messages("mario").size(), 1);
}

// A reply that does not end within its deadline ends the run as a lost connection does: no
// QUIT, so the deletion of the message imported before it does not take effect.
TEST_F(ImportLoopTest, AReplyPastItsDeadlineEndsTheRunWithoutQuit) {
  const QByteArray one = sampleMessage("dot-lines.eml");
  ScriptedPop3Server server(
      ScriptedPop3Server::logIn("mario", "segreta") + QStringLiteral("C: STAT\nS: +OK 2 2000\n") +
      ScriptedPop3Server::listing({int(one.size()), 1000}) + ScriptedPop3Server::retrieval(1, one) +
      QStringLiteral("C: DELE 1\nS: +OK\nC: RETR 2\nS: +OK\nS* senza fine\n"));
  auto store = std::make_unique<TOrbIni22>(nullptr, scenario->binFolder(), "ParametriVelarin.ini");
  {
    FormForImport form(*scenario, std::move(store), server.port(), std::chrono::seconds(1));
    try {
      form.ImportDefault();
      FAIL() << "the run went on past the deadline";
    } catch (const Exception& failure) {
      EXPECT_TRUE(failure.message().contains("lost during RETR 2: no complete answer within 2 s"))
          << failure.what();
    }
  }
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_FALSE(server.received().contains("QUIT"));
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1.eml"});
}

// A server that pipelines gets the next retrievals while a message is stored, and the deletion
// of each message only once its rows and its archive link are committed.
TEST_F(ImportLoopTest, APipeliningServerDeletesEachMessageOnlyOnceItIsStored) {
  const QList<QByteArray> messages = {sampleMessage("utf8-base64-subject.eml"),
                                      sampleMessage("dot-lines.eml"),
                                      sampleMessage("cp1252-euro.eml")};
  const auto reply = [&](int n) {  // the server's side of a retrieval
    return ScriptedPop3Server::retrieval(n, messages[n - 1]).section(QLatin1Char('\n'), 1);
  };
  ScriptedPop3Server server(
      ScriptedPop3Server::logIn("mario", "segreta", {"PIPELINING"}) +
      QStringLiteral("C: STAT\nS: +OK 3 3000\n") +
      ScriptedPop3Server::listing(
          {int(messages[0].size()), int(messages[1].size()), int(messages[2].size())}) +
      ScriptedPop3Server::retrieval(1, messages[0]) +
      // Sent ahead, before the first message is stored.
      QStringLiteral("C: RETR 2\nC: RETR 3\n") + reply(2) + reply(3) +
      QStringLiteral("C: DELE 1\nS: +OK\nC: DELE 2\nS: +OK\nC: DELE 3\nS: +OK\n"
                     "C: QUIT\nS: +OK\n"));
  QStringList unstored;
  server.watch([&](const QByteArray& line) {
    if (!line.startsWith("DELE ")) return;
    const QString code = QString::fromLatin1(line.mid(5));
    if (scenario->rows("SELECT L.RIFCOLLEGAMENTO FROM CONTATT C JOIN DOCESTERNICOLL L ON "
                       "L.RIFCOLLEGAMENTO = C.CODICE WHERE C.CODICE = " +
                       code) != QStringList{code})
      unstored << code;
  });
  auto store = std::make_unique<TOrbIni22>(nullptr, scenario->binFolder(), "ParametriVelarin.ini");
  {
    FormForImport form(*scenario, std::move(store), server.port());
    EXPECT_TRUE(form.ImportDefault());
  }
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_EQ(unstored, QStringList());
  EXPECT_EQ(scenario->emlFiles(), (QStringList{"1.eml", "2.eml", "3.eml"}));
}

// A failure in the middle of a pipelined run: no QUIT, so no deletion takes effect, also that of
// the message stored completely before it.
TEST_F(ImportLoopTest, APipelinedRunThatFailsInTheMiddleDeletesNothing) {
  for (const char* sample : {"utf8-base64-subject.eml", "dot-lines.eml", "cp1252-euro.eml"})
    dovecot.deliver("mario", sampleMessage(sample));
  // The second message's file cannot be written: a folder has its name.
  ASSERT_TRUE(QDir(scenario->mailFolder()).mkdir("2.eml"));
  auto store = std::make_unique<TOrbIni22>(nullptr, scenario->binFolder(), "ParametriVelarin.ini");
  {
    FormForImport form(*scenario, std::move(store), dovecot.port());
    ASSERT_TRUE(form.pipelining);
    EXPECT_THROW(form.ImportDefault(), Exception);
  }
  EXPECT_EQ(scenario->rows("SELECT CODICE FROM CONTATT"), QStringList{"1"});
  EXPECT_EQ(dovecot.messages("mario").size(), 3);
}

}  // namespace
