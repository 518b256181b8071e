// The check's last line: every step verified, or the step where the start-up stopped and the
// steps verified before it.
#include <gtest/gtest.h>

#include <functional>

#include "app/ControlloAvvio.h"

namespace {

using Passo = TControlloAvvio::Passo;

// One start-up as the check sees it: the calls made on a new TControlloAvvio and the exact line
// that must come out.
struct SummaryCase {
  const char* name;
  // Runs after the two descriptions are set and before the summary is asked for.
  std::function<void(TControlloAvvio&)> steps;
  // Also tells what riuscito() must return, through its opening words.
  const char* summary;
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
  *os << c.name;
}

// Every step verified, in order, up to (not including) last.
void verifiedUpTo(TControlloAvvio& controllo, Passo last) {
  // Relies on the values of Passo running from 0 without gaps, in the order of the summary. Up to
  // Casella this marks five steps, from the parameter file to the user's settings; Conteggio
  // stands after the last step, so passing it marks all nine.
  for (int i = 0; i < static_cast<int>(last); ++i) controllo.verificato(static_cast<Passo>(i));
}

class CheckSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(CheckSummary, NamesWhatWasVerifiedOrWhereItStopped) {
  TControlloAvvio controllo;
  // These two texts carry details of the run. Steps without a description here appear under a text
  // of their own, such as "registro utenti". A description is used for a step that stopped as well
  // as for one that was verified.
  controllo.descrivi(Passo::FileParametri, "file dei parametri /x/ParametriVelarin.ini");
  controllo.descrivi(Passo::Casella, "accesso alla casella mario su pop:110");
  GetParam().steps(controllo);
  EXPECT_EQ(controllo.riassunto().toStdString(), GetParam().summary);
  // The flag and the sentence must agree: true goes with "Controllo completato", false with
  // "Controllo non riuscito".
  EXPECT_EQ(controllo.riuscito(), QString(GetParam().summary).startsWith("Controllo completato"));
}

// The step named as the stop is the one given to nonRiuscito or, without that call, the first one
// not verified: MailboxRefused marks five steps and the line names the sixth. With nothing
// verified the list reads "nessuno".
INSTANTIATE_TEST_SUITE_P(
    Table, CheckSummary,
    testing::Values(
        SummaryCase{"NothingVerified", [](TControlloAvvio&) {},
                    "Controllo non riuscito: file dei parametri /x/ParametriVelarin.ini; "
                    "verificati prima: nessuno"},
        // The lock is taken before the parameter file's values are read: it is named, not the
        // first step left.
        SummaryCase{"AnotherRunGoing",
                    [](TControlloAvvio& c) { c.nonRiuscito(Passo::EsecuzioneUnica); },
                    "Controllo non riuscito: nessun'altra esecuzione per l'utente e la ditta; "
                    "verificati prima: nessuno"},
        SummaryCase{"MailboxRefused", [](TControlloAvvio& c) { verifiedUpTo(c, Passo::Casella); },
                    "Controllo non riuscito: accesso alla casella mario su pop:110; verificati "
                    "prima: file dei parametri /x/ParametriVelarin.ini, nessun'altra esecuzione "
                    "per l'utente e la ditta, registro utenti, database della ditta, impostazioni "
                    "dell'utente (tabelle OPERATOR e VELARIN)"},
        // No target folder (POP3, or nothing set): the step is left out of the line.
        SummaryCase{"WithoutATargetFolder",
                    [](TControlloAvvio& c) {
                      // Marks all nine steps, the target folder among them, so the next call has
                      // to take one back: eight remain in the line and the check still counts as
                      // completed.
                      verifiedUpTo(c, Passo::Conteggio);
                      c.nonPrevisto(Passo::CartellaImportati);
                    },
                    "Controllo completato: verificati file dei parametri "
                    "/x/ParametriVelarin.ini, nessun'altra esecuzione per l'utente e la ditta, "
                    "registro utenti, database della ditta, impostazioni dell'utente (tabelle "
                    "OPERATOR e VELARIN), accesso alla casella mario su pop:110, cartella della "
                    "posta scrivibile, cartella di stato scrivibile"},
        SummaryCase{"TargetFolderRefused",
                    [](TControlloAvvio& c) {
                      // Six steps are verified, the mailbox being the last. The refused step is
                      // also the first one left, so the explicit call and the default agree on the
                      // place, and the two folder steps after it stay out of the line.
                      verifiedUpTo(c, Passo::CartellaImportati);
                      c.nonRiuscito(Passo::CartellaImportati);
                    },
                    "Controllo non riuscito: cartella dei messaggi importati; verificati prima: "
                    "file dei parametri /x/ParametriVelarin.ini, nessun'altra esecuzione per "
                    "l'utente e la ditta, registro utenti, database della ditta, impostazioni "
                    "dell'utente (tabelle OPERATOR e VELARIN), accesso alla casella mario su "
                    "pop:110"},
        SummaryCase{"Everything", [](TControlloAvvio& c) { verifiedUpTo(c, Passo::Conteggio); },
                    "Controllo completato: verificati file dei parametri "
                    "/x/ParametriVelarin.ini, nessun'altra esecuzione per l'utente e la ditta, "
                    "registro utenti, database della ditta, impostazioni dell'utente (tabelle "
                    "OPERATOR e VELARIN), accesso alla casella mario su pop:110, cartella dei "
                    "messaggi importati, cartella della posta scrivibile, cartella di stato "
                    "scrivibile"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
