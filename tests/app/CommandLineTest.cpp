// The informative options, without running the program.
#include <gtest/gtest.h>

#include <vector>

#include "app/CommandLine.h"

namespace {

// What a case expects of informativeOutput: Version is the name and version line and no more, Help
// is a text that opens with that same line, Run is no text at all, which leaves the arguments to
// the rest of the program.
enum class Answer { Version, Help, Run };

struct CommandLineCase {
  // Becomes the last part of the test's name, where GoogleTest takes letters, digits and
  // underscores, with no duplicates in the suite.
  const char* name;
  std::vector<const char*> arguments;  // after the program's name
  Answer answer;
};

// GoogleTest finds this through the parameter's namespace, so it stays beside the struct; without
// it a failure would show the struct's raw bytes.
void PrintTo(const CommandLineCase& c, std::ostream* os) {
  *os << c.name;
}

class InformativeOutput : public testing::TestWithParam<CommandLineCase> {};

TEST_P(InformativeOutput, OnlyTheOptionAloneIsAnswered) {
  // informativeOutput counts as main does, the program's name included: {"--version", "x"} arrives
  // as three entries.
  std::vector<const char*> argv{"Velarin"};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  const std::optional<QString> output = informativeOutput(int(argv.size()), argv.data());
  switch (GetParam().answer) {
    case Answer::Version:
      // The macro has to be a string literal, since it is joined to its neighbours at compile
      // time. An empty optional compares unequal, so a missing answer fails here without being
      // dereferenced.
      EXPECT_EQ(output, QStringLiteral("Velarin " VELARIN_EXPECTED_VERSION "\n"));
      break;
    case Answer::Help:
      // Stops the test when there is no text, because the next check dereferences it.
      ASSERT_TRUE(output.has_value());
      EXPECT_TRUE(output->startsWith(QStringLiteral("Velarin " VELARIN_EXPECTED_VERSION "\n")));
      break;
    case Answer::Run:
      EXPECT_EQ(output, std::nullopt);
      break;
  }
}

// The Run rows mark the limits: one argument exactly, two dashes, lower case. --autorizza is among
// them because richiestaAutorizzazione answers for it, not informativeOutput.
INSTANTIATE_TEST_SUITE_P(
    Cases, InformativeOutput,
    testing::Values(CommandLineCase{"Version", {"--version"}, Answer::Version},
                    CommandLineCase{"Help", {"--help"}, Answer::Help},
                    CommandLineCase{"NoArgument", {}, Answer::Run},
                    CommandLineCase{"OtherArgument", {"x"}, Answer::Run},
                    CommandLineCase{"VersionAmongOthers", {"--version", "x"}, Answer::Run},
                    CommandLineCase{"HelpAfterAnother", {"x", "--help"}, Answer::Run},
                    CommandLineCase{"SingleDash", {"-version"}, Answer::Run},
                    CommandLineCase{"OtherCase", {"--Help"}, Answer::Run},
                    CommandLineCase{"Autorizza", {"--autorizza"}, Answer::Run}),
    [](const auto& info) { return std::string(info.param.name); });

// The help names every key of the parameter file and every variable the program reads.
TEST(HelpText, NamesTheKeysAndTheEnvironment) {
  const QString help = helpText();
  // The search is case-sensitive and accepts a name anywhere in the text. EXPECT lets the loop go
  // on, so one run lists all the names that are missing.
  for (const char* name : {"Utente",
                           "Ditta",
                           "Nome Server",
                           "PercorsoDatabase",
                           "Lettera Disco Server",
                           "Alias",
                           "ProtocolloPosta",
                           "CartellaPosta",
                           "CartellaImportati",
                           "SicurezzaPOP3",
                           "CertificatiPOP3",
                           "DimensioneMassimaMessaggioMB",
                           "RegistroEsecuzioni",
                           "VELARIN_HEADLESS",
                           "DISPLAY",
                           "WAYLAND_DISPLAY",
                           "JOURNAL_STREAM",
                           "ISC_USER",
                           "ISC_PASSWORD",
                           "VELARIN_ANSI_CODEPAGE",
                           "VELARIN_ATTACHMENT_POOL",
                           "check mode",
                           "AutenticazionePosta",
                           "OAuth2Endpoint",
                           "OAuth2EndpointDispositivo",
                           "OAuth2ClientId",
                           "OAuth2Scope",
                           "OAuth2Flusso",
                           "VELARIN_OAUTH2_CLIENT_SECRET",
                           "VELARIN_OAUTH2_REFRESH_TOKEN",
                           "--autorizza"})
    EXPECT_TRUE(help.contains(QLatin1String(name))) << name;
}

// --autorizza alone asks for the device sign-in; with anything else it is the check mode.
TEST(CommandLine, AutorizzaIsAskedForOnlyAlone) {
  // Takes the arguments without the program's name, unlike informativeOutput.
  EXPECT_TRUE(richiestaAutorizzazione({"--autorizza"}));
  // An empty list, company on either side, another case and a single dash must all be turned down.
  for (const QStringList& other :
       {QStringList{}, QStringList{"--autorizza", "x"}, QStringList{"x", "--autorizza"},
        QStringList{"--Autorizza"}, QStringList{"-autorizza"}})
    EXPECT_FALSE(richiestaAutorizzazione(other)) << other.join(' ').toStdString();
}

}  // namespace
