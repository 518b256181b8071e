/*
 * Recognizes the command-line requests that are answered with text alone, builds that text and
 * writes it to standard output. The raw argc and argv go through informativeOutput, which hands
 * back a ready text or nothing; a text is meant for printInformation, whose result serves as the
 * exit status. The sign-in request is recognized separately, from a QStringList, because it starts
 * work instead of printing. The functions share no state, and the version has a single source, a
 * macro that the build must define.
 */
#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>

#ifndef VELARIN_VERSION
#error "VELARIN_VERSION comes from project(... VERSION ...)"
#endif

// The macro has to expand to a quoted string, for example "1.2.3" with its quotes, because
// QStringLiteral joins it to a UTF-16 literal at compile time. A bare 1.2.3 would not compile, and
// a missing definition already stops the build at the #error above.
QString velarinVersion() {
  return QStringLiteral(VELARIN_VERSION);
}

// With version 1.2.3 the result is "Velarin 1.2.3" and a line feed. The line feed belongs to the
// text because printInformation adds none, and helpText relies on it to end its own first line.
QString versionText() {
  // The u prefix makes the line feed a UTF-16 character, so appending it needs no conversion from
  // a narrow char, which Qt can be configured to forbid.
  return QStringLiteral("Velarin ") + velarinVersion() + u'\n';
}

// Plain text that nothing here checks against the program's behaviour: a changed option, default
// or parameter name has to be edited here by hand. The option rules it states are the ones that
// informativeOutput and richiestaAutorizzazione apply. The two exit statuses it gives are one
// value: a POSIX parent receives the low eight bits, and 1001 - 3 * 256 = 233.
QString helpText() {
  // The raw literal keeps line breaks, indentation and quotes exactly as typed. The break right
  // after the opening parenthesis becomes the blank line under the version, and the one before the
  // closing parenthesis ends the last line. A closing parenthesis directly followed by a double
  // quote inside the text would end the literal early, so wording must avoid that pair or the
  // literal needs a delimiter.
  return versionText() + QStringLiteral(R"(
Imports the POP3 mailbox of one user into the company database of a business-management
installation.

Usage:
  Velarin               import the mailbox
  Velarin ARGUMENT...   check mode: the start-up only (parameter file, company database,
                        settings, mailbox log-in), then the mail and state folders
                        writable; nothing is imported or deleted, and the last line says
                        what was verified or where the check stopped
  Velarin --version     print the version and exit with status 0
  Velarin --help        print this text and exit with status 0
  Velarin --autorizza   with AutenticazionePosta=oauth2 and OAuth2Flusso=refresh_token: the
                        start-up up to the mailbox settings, then the device sign-in (an
                        address and a code to type on any device with a browser); the refresh
                        token it gives is kept in the state folder. Nothing is imported
--version, --help and --autorizza are answered only when given alone; any other command line
is the check mode.

A run reads ParametriVelarin.ini beside the executable, which names one user and company,
finds the company database through the user registry ("Archivio" in the user's settings),
reads the user's row of the VELARIN table, logs in to the mailbox (POP3, or a folder of an
IMAP mailbox) and turns every waiting message into a contact-log entry (CONTATT), a
received-mail row (POSTARIC), a saved .eml file and an archive document linked to the entry;
imported messages are then deleted on the server unless the settings keep them (IMAP: or
moved into another folder, each right after it is imported). A message already in the contact log is reported and left
alone. The exit status is 1001 in every outcome (233 as a POSIX parent sees it).

Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) or with VELARIN_HEADLESS=1 the
program runs headless: message-log lines and message boxes go to standard error, one line
each, and the process ends after the run. When standard error is the systemd journal
(JOURNAL_STREAM) each line starts with its syslog priority: <3> a failure or a stop of the
start-up, <4> a warning, <6> information.

Parameter file ParametriVelarin.ini, section [CONFIG]:
  Utente                        user number in the user registry (0 when missing)
  Ditta                         company: the section of the user's settings text
                                (query_esterno when missing)
  Nome Server                   host of the database server that holds the user registry
  PercorsoDatabase              path of the user registry database file
  Lettera Disco Server          drive letter of that file on the server
  Alias                         the server's alias of the user registry (with Nome Server)
  ProtocolloPosta               pop3 (default) or imap; the VELARIN row's POP3 and PORTAPOP3
                                name the server either way (empty port: 110, IMAP 143, or
                                993 with SicurezzaPOP3=ssl)
  CartellaPosta                 IMAP: the folder imported (default INBOX; "/" between levels)
  CartellaImportati             IMAP: where each imported message is moved (default none:
                                NONCANCELLAREMESSAGGI decides between deleting and keeping)
  SicurezzaPOP3                 auto (default: TLS on port 995 or 993, else STLS/STARTTLS when
                                the server offers it, else plain), ssl, starttls or nessuna
  CertificatiPOP3               PEM file of certificates trusted besides the system's store
  DimensioneMassimaMessaggioMB  larger messages stay on the server (default 100)
  RegistroEsecuzioni            run log: a file (relative names lie beside the executable)
                                that receives one line per run; no run log when missing
  MascheraPermessi              file mask of what the program writes, in octal (default
                                0027: nothing readable by other accounts; 0007: the group
                                may also change the files)
  MessaggiGiaVisti              riscarica (default: every run retrieves every message) or
                                salta (messages seen by an earlier run are not retrieved)
  CartellaStato                 state folder: what the program remembers between runs
                                (default: STATE_DIRECTORY from systemd, else "stato" beside
                                the executable)
  FileStato                     status file for monitoring: replaced after every run with
                                the last run's outcome, counts and duration, the last run
                                that ended well and the failures in a row, in Prometheus'
                                text format (node_exporter's text-file collector); relative
                                names lie beside the executable; none when missing
  AutenticazionePosta           password (default: USER and PASS with the settings row's
                                password) or oauth2 (an OAuth 2.0 access token, XOAUTH2 or
                                OAUTHBEARER, only over TLS; the password is not used)
  OAuth2Endpoint                https address of the token endpoint
  OAuth2EndpointDispositivo     https address of the device authorization (--autorizza);
                                derived for Microsoft and Google when missing
  OAuth2ClientId                the application's identifier
  OAuth2Scope                   the scope asked for (Microsoft without a user:
                                https://outlook.office365.com/.default; Google:
                                https://mail.google.com/)
  OAuth2Flusso                  client_credentials (default: the application's own access),
                                refresh_token (access a person granted once) or
                                account_di_servizio (a Google Workspace service account with
                                domain-wide delegation, acting for NOMEACCOUNT)
  OAuth2FileChiave              account_di_servizio: the service account's JSON key file
                                (relative: beside the executable), mode 600, of the running
                                account; it gives the client and the token endpoint
                                (OAuth2Endpoint, when set, replaces its token_uri)
  OAuth2ScadenzaSegreto         the client secret's (or key's) expiry date, AAAA-MM-GG: a
                                warning every run from 30 days before, and a metric in the
                                status file

Environment:
  VELARIN_HEADLESS=1            run headless even with a display
  DISPLAY, WAYLAND_DISPLAY      the display for the window
  JOURNAL_STREAM                set by systemd: priority prefixes on standard error
  ISC_USER, ISC_PASSWORD        database user and password (default SYSDBA and masterkey)
  VELARIN_ANSI_CODEPAGE         code page of database text and parameter files (default
                                windows-1252)
  VELARIN_ATTACHMENT_POOL=0     open the databases anew for every counter value
  FIREBIRD_LOCK                 lock folder of databases opened embedded (Firebird's own)
  STATE_DIRECTORY               set by systemd (StateDirectory=): the default state folder
  RUNTIME_DIRECTORY             set by systemd (RuntimeDirectory=): where the run lock lies
  VELARIN_OAUTH2_CLIENT_SECRET  the OAuth 2.0 application's secret (never in the parameter
                                file)
  VELARIN_OAUTH2_REFRESH_TOKEN  a first refresh token, used while the state folder holds none
  LANG, LC_ALL, LC_TIME, TZ     regional formats and time zone of dates and times
)");
}

// An empty result means that no text was asked for, not that the command line is wrong. It is the
// same for no arguments, for several and for one unknown argument, so the caller still has to tell
// an import from the check mode. --autorizza also ends up here as an empty result and needs its
// own test.
std::optional<QString> informativeOutput(int argc, const char* const argv[]) {
  // argc counts the program name, so 2 means exactly one argument. "--help --version" gives 3 and
  // prints nothing. The test also has to come before argv[1] is read, which is a null pointer when
  // argc is 1.
  if (argc != 2) return std::nullopt;
  // strcmp compares the whole argument and its case: "--Version" or "--version=1" does not match.
  if (std::strcmp(argv[1], "--version") == 0) return versionText();
  if (std::strcmp(argv[1], "--help") == 0) return helpText();
  return std::nullopt;
}

// The list must come without the program name, unlike argv above and unlike what
// QCoreApplication::arguments() returns; with the name in front the comparison would always fail.
bool richiestaAutorizzazione(const QStringList& arguments) {
  // Comparing whole lists checks count and content at once: an empty list, or --autorizza with a
  // further argument, gives false.
  return arguments == QStringList{QStringLiteral("--autorizza")};
}

// Returns 0 when the whole text has reached standard output and 1 otherwise, so a script that
// redirects the output can notice a failed write. An empty text counts as success if the flush
// succeeds.
int printInformation(const QString& text) {
  // The conversion comes first because the length to write is counted in bytes of the local
  // encoding, which can differ from the number of characters in the QString.
  const QByteArray bytes = text.toLocal8Bit();
  const size_t written =
      std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
  // fwrite may only have filled the stream's buffer, so a full disk or a closed pipe can first
  // show up in fflush; without the flush such a loss would still return 0. The && binds tighter
  // than the conditional, so both tests must hold for 0, and a short write skips the flush.
  return written == static_cast<size_t>(bytes.size()) && std::fflush(stdout) == 0 ? 0 : 1;
}
