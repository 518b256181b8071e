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
  EXPECT_EQ(testoRegistroEsecuzione("7", "Rossi %3 & C.", TipoEsecuzione::Importazione, conteggi,
                                    "completata"),
            "Utente 7 ditta Rossi %3 & C.: importati 3, doppioni 1, lasciati sul server 2; "
            "esito: completata");
  // Messages known from earlier runs are counted only by a run that skips them.
  conteggi.giaVisti = 40;
  EXPECT_EQ(testoRegistroEsecuzione("7", "D", TipoEsecuzione::Importazione, conteggi, "completata"),
            "Utente 7 ditta D: importati 3, doppioni 1, lasciati sul server 2, già visti 40; "
            "esito: completata");
}

// A check or a sign-in imports nothing: its line says what it was, with no message counts that
// would read as an import that found nothing.
TEST(RunLog, ChecksAndSignInsSaySo) {
  ContatoriImportazione conteggi;
  conteggi.importati = 3;
  struct Case {
    QStringList arguments;
    TipoEsecuzione tipo;
    QString esito;
    QString line;
  };
  const Case cases[] = {
      {{},
       TipoEsecuzione::Importazione,
       esitoRiuscito(TipoEsecuzione::Importazione),
       "Utente 1 ditta D: importati 3, doppioni 0, lasciati sul server 0; esito: completata"},
      {{"x"},
       TipoEsecuzione::Controllo,
       esitoRiuscito(TipoEsecuzione::Controllo),
       "Utente 1 ditta D: controllo; esito: completato"},
      {{"--autorizza", "x"},
       TipoEsecuzione::Controllo,
       "Errore impostare tabella OPERATOR",
       "Utente 1 ditta D: controllo; esito: Errore impostare tabella OPERATOR"},
      {{"--autorizza"},
       TipoEsecuzione::Autorizzazione,
       esitoRiuscito(TipoEsecuzione::Autorizzazione),
       "Utente 1 ditta D: autorizzazione; esito: completata"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tipoEsecuzione(c.arguments), c.tipo) << c.arguments.join(' ').toStdString();
    EXPECT_EQ(testoRegistroEsecuzione("1", "D", c.tipo, conteggi, c.esito), c.line);
  }
}

// Here the line is ISO-dated UTF-8 ending in LF whatever the locale; the Windows format is that
// of the installation's logVelarin.txt.
TEST(RunLog, TheLineOfEachFormat) {
  const QDateTime moment(QDate(2026, 12, 17), QTime(18, 32, 40));
  const QLocale italian(QLocale::Italian, QLocale::Italy);
  const QLocale english(QLocale::English, QLocale::UnitedKingdom);
  struct Case {
    const char* name;
    FormatoRegistro formato;
    QLocale locale;
    QString text;
    QByteArray line;
  };
  const Case cases[] = {
      {"ISO, Italian locale", FormatoRegistro::Iso, italian, "già visti 2",
       "2026-12-17 18:32:40  gi\xc3\xa0 visti 2\n"},
      {"ISO, English locale", FormatoRegistro::Iso, english, "già",
       "2026-12-17 18:32:40  gi\xc3\xa0\n"},
      {"ISO, a line break in the text stays on the line", FormatoRegistro::Iso, italian,
       "uno\r\ndue", "2026-12-17 18:32:40  uno  due\n"},
      {"Windows, Italian locale", FormatoRegistro::Windows, italian, "già",
       "17/12/26 18:32:40  gi\xe0\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rigaRegistro(c.text, moment, c.formato, c.locale), c.line) << c.name;
#ifndef Q_OS_WIN
  EXPECT_EQ(formatoRegistroPredefinito(), FormatoRegistro::Iso);
#endif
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
