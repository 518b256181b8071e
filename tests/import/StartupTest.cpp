// The start-up of the program, run for real: each setting that stops it, the mailbox log-in,
// and the command-line argument that skips the import. The mailbox is never touched.
#include <gtest/gtest.h>

#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestDatabase.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;  // what a POSIX parent sees of 1001

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    dovecot.deliver("mario", sampleMessage("latin1-qp-subject.eml"));
    settings.porta = QString::number(dovecot.port());
    scenario->addBaseFolder(1, scenario->mailFolder());
  }

  void expectMailboxUntouched() {
    EXPECT_EQ(dovecot.messages("mario").size(), 1);
    EXPECT_TRUE(scenario->emlFiles().isEmpty());
    EXPECT_TRUE(scenario->rows("SELECT CODICE FROM CONTATT").isEmpty());
  }

  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

struct StopCase {
  const char* name;
  void (*change)(ImportSettings&);
  const char* line;     // the one message-log line expected
  const char* notLine;  // a line that must not be there
};

class StartupStops : public StartupTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StartupStops, WithOneMessageLogLineAndTheMailboxUntouched) {
  GetParam().change(settings);
  scenario->applySettings(settings);
  const RunResult result = scenario->run();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  EXPECT_TRUE(result.standardError.contains(GetParam().line)) << result.standardError.toStdString();
  if (GetParam().notLine) {
    EXPECT_FALSE(result.standardError.contains(GetParam().notLine));
  }
  EXPECT_FALSE(result.standardError.contains(settings.password));
  EXPECT_TRUE(result.standardOutput.isEmpty());
  expectMailboxUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupStops,
    ::testing::Values(
        StopCase{"NoOperator", [](ImportSettings& s) { s.operatore = false; },
                 "Errore impostare tabella OPERATOR", nullptr},
        StopCase{"NoSettingsRow", [](ImportSettings& s) { s.rigaImpostazioni = false; },
                 "Errore impostare campo DESTINATARIO tabella VELARIN", "PERCORSOMAIL"},
        StopCase{"RecipientWithoutOperator", [](ImportSettings& s) { s.destinatario = false; },
                 "Errore impostare campo DESTINATARIO tabella VELARIN", "PERCORSOMAIL"},
        StopCase{"NoMailFolder", [](ImportSettings& s) { s.percorsoMail = ""; },
                 "Errore impostare campo PERCORSOMAIL tabella VELARIN", nullptr},
        StopCase{"WrongPassword", [](ImportSettings& s) { s.password = "sbagliata"; },
                 "Attenzione: Errore durante la connessione al server di posta ", "sbagliata"},
        // Letters in the port fall back to 110 without a message, where nothing answers here.
        StopCase{"PortNotANumber", [](ImportSettings& s) { s.porta = "abc"; },
                 "Attenzione: Errore durante la connessione al server di posta ", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartupTest, AnEmptyPortGoesTo110) {
  settings.porta = "";
  scenario->applySettings(settings);
  const RunResult result = scenario->run();
  EXPECT_TRUE(result.standardError.contains(":110")) << result.standardError.toStdString();
  expectMailboxUntouched();
}

TEST_F(StartupTest, ACommandLineArgumentLogsInAndSkipsTheImport) {
  scenario->applySettings(settings);
  const RunResult result = scenario->run({"/solo-avvio"});
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  EXPECT_TRUE(result.standardError.isEmpty()) << result.standardError.toStdString();
  expectMailboxUntouched();
}

TEST_F(StartupTest, NoArchiveForTheUserEndsWithTheErrorOfTheFirstTransaction) {
  scenario->applySettings(settings);
  QFile::remove(scenario->binFolder() + "ParametriVelarin.ini");
  QFile ini(scenario->binFolder() + "ParametriVelarin.ini");
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(("[CONFIG]\r\nUtente=1\r\nDitta=ALTRA\r\nPercorsoDatabase=" + scenario->registryPath() +
             "\r\n")
                .toUtf8());
  ini.close();
  const RunResult result = scenario->run();
  ASSERT_TRUE(result.finished);
  EXPECT_EQ(result.exitCode, kExitCode);
  EXPECT_FALSE(result.standardError.isEmpty());
  expectMailboxUntouched();
}

}  // namespace
