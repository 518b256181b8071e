// The run log's line, file and outcome, without running the program (RunLogTest runs it).
#include <gtest/gtest.h>

#include "app/RegistroEsecuzioni.h"

namespace {

TEST(RunLog, TheLineKeepsUserAndCompanyAsWritten) {
  ContatoriImportazione conteggi;
  conteggi.importati = 3;
  conteggi.doppioni = 1;
  conteggi.lasciatiSulServer = 2;
  // A "%" in the company's name is no placeholder.
  EXPECT_EQ(testoRegistroEsecuzione("7", "Rossi %3 & C.", conteggi, "completata"),
            "Utente 7 ditta Rossi %3 & C.: importati 3, doppioni 1, lasciati sul server 2; "
            "esito: completata");
  // Messages known from earlier runs are counted only by a run that skips them.
  conteggi.giaVisti = 40;
  EXPECT_EQ(testoRegistroEsecuzione("7", "D", conteggi, "completata"),
            "Utente 7 ditta D: importati 3, doppioni 1, lasciati sul server 2, già visti 40; "
            "esito: completata");
}

TEST(RunLog, TheOutcomeIsTheFirstLineOfTheFailure) {
  EXPECT_EQ(primaRiga("Fallita registrazione contatto\r\nconnection lost"),
            "Fallita registrazione contatto");
  EXPECT_EQ(primaRiga("uno\ndue"), "uno");
  EXPECT_EQ(primaRiga("uno\rdue"), "uno");
  EXPECT_EQ(primaRiga("una riga"), "una riga");
}

TEST(RunLog, ARelativeFileLiesBesideTheExecutable) {
  EXPECT_EQ(fileAccantoEseguibile("velarin.log", "/opt/velarin/ditta1/"),
            "/opt/velarin/ditta1/velarin.log");
  EXPECT_EQ(fileAccantoEseguibile("log/velarin.log", "/opt/velarin/ditta1/"),
            "/opt/velarin/ditta1/log/velarin.log");
  EXPECT_EQ(fileAccantoEseguibile("/var/log/velarin.log", "/opt/velarin/ditta1/"),
            "/var/log/velarin.log");
}

}  // namespace
