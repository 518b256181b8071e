#pragma once
// The two informative options: "--version" or "--help" as the only argument prints to standard
// output and ends the process with status 0 before the parameter file, a database or the
// mailbox is touched. This is a deliberate exception to the rule that any argument means check
// mode: every other command line (these options among others included) runs as before.
#include <QString>
#include <QStringList>
#include <optional>

// The program's version (project(... VERSION ...) in CMakeLists.txt).
QString velarinVersion();
// "Velarin <version>" and a line end.
QString versionText();
// What a run does, the check mode, headless mode, the environment variables the program reads
// and the keys of the parameter file.
QString helpText();
// The text that the command line asks for, or none when it asks for a run.
std::optional<QString> informativeOutput(int argc, const char* const argv[]);
// "--autorizza" as the only argument: the start-up up to the mailbox settings, then the OAuth
// 2.0 device authorization instead of the log-in, and nothing else. Like --version and --help a
// deliberate exception to "any argument means check mode".
bool richiestaAutorizzazione(const QStringList& arguments);
// Writes text to standard output; the process's exit status: 0, or 1 when it cannot be written.
int printInformation(const QString& text);
