// The status file without running the program (StatusFileTest runs it): its text, the label
// escapes of the text format, what a file remembers for the next run, and the replacement on
// disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <climits>

#include "app/FileStato.h"
#include "platform/Errors.h"
#include "tests/support/TestDatabase.h"

namespace {

// Builds an instant from Unix seconds and milliseconds: utc(1709647502, 123) is 1709647502123 ms.
// Fixing the zone to UTC keeps the results independent of the machine's time zone.
QDateTime utc(qint64 seconds, int ms = 0) {
  return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + ms, Qt::UTC);
}

// A completed import with all the fields set, which the tests copy and change where they need to.
// The three message counts differ from one another, so two of them swapped in the text would show.
StatoEsecuzione statoDiEsempio() {
  StatoEsecuzione stato;
  stato.utente = "1";
  stato.ditta = "DITTA1";
  stato.esito = EsitoEsecuzione::Completata;
  stato.testoEsito = "completata";
  stato.conteggi.importati = 4;
  stato.conteggi.doppioni = 1;
  stato.conteggi.lasciatiSulServer = 2;
  stato.fine = utc(1709647502, 123);
  stato.durataMs = 12045;
  // testoFileStato writes this memory as it is given: last success and failures in a row after the
  // run, here the run's own end and 0. aggiornaFileStato works it out from the old file instead.
  stato.memoria = MemoriaStato{utc(1709647502, 123), 0};
  return stato;
}

// The whole file: each family's HELP and TYPE before its samples, every sample labelled with
// the user and the company, times and duration in seconds with milliseconds, no timestamps
// (the collector refuses them).
TEST(StatusFile, TheTextOfAnImport) {
  // The raw string begins right after its parenthesis and ends with a line feed, so the text has
  // no blank line in front and its last sample is a complete line. Order, spacing and label order
  // are compared byte for byte.
  const QByteArray expected =
      R"(# HELP velarin_last_run_timestamp_seconds When the last run of the mail import ended, in Unix time.
# TYPE velarin_last_run_timestamp_seconds gauge
velarin_last_run_timestamp_seconds{utente="1",ditta="DITTA1"} 1709647502.123
# HELP velarin_last_success_timestamp_seconds When the last import that ended well ended, in Unix time; 0 before the first.
# TYPE velarin_last_success_timestamp_seconds gauge
velarin_last_success_timestamp_seconds{utente="1",ditta="DITTA1"} 1709647502.123
# HELP velarin_last_run_outcome How the last run ended, 1 for its outcome: completata (import), controllo (check mode), autorizzazione (sign-in), arresto (start-up stopped), errore (failure).
# TYPE velarin_last_run_outcome gauge
velarin_last_run_outcome{utente="1",ditta="DITTA1",esito="completata"} 1
velarin_last_run_outcome{utente="1",ditta="DITTA1",esito="controllo"} 0
velarin_last_run_outcome{utente="1",ditta="DITTA1",esito="autorizzazione"} 0
velarin_last_run_outcome{utente="1",ditta="DITTA1",esito="arresto"} 0
velarin_last_run_outcome{utente="1",ditta="DITTA1",esito="errore"} 0
# HELP velarin_last_run_info The outcome of the last run as the run log writes it.
# TYPE velarin_last_run_info gauge
velarin_last_run_info{utente="1",ditta="DITTA1",testo="completata"} 1
# HELP velarin_last_run_messages Messages of the last run: imported, already in the contact log, left on the server.
# TYPE velarin_last_run_messages gauge
velarin_last_run_messages{utente="1",ditta="DITTA1",messaggi="importati"} 4
velarin_last_run_messages{utente="1",ditta="DITTA1",messaggi="doppioni"} 1
velarin_last_run_messages{utente="1",ditta="DITTA1",messaggi="lasciati_sul_server"} 2
# HELP velarin_last_run_duration_seconds How long the last run took.
# TYPE velarin_last_run_duration_seconds gauge
velarin_last_run_duration_seconds{utente="1",ditta="DITTA1"} 12.045
# HELP velarin_failed_runs_in_a_row Runs that stopped or failed since the last import that ended well.
# TYPE velarin_failed_runs_in_a_row gauge
velarin_failed_runs_in_a_row{utente="1",ditta="DITTA1"} 0
)";
  EXPECT_EQ(testoFileStato(statoDiEsempio()), expected);
}

// Covers what the full text above cannot: a missing success, a nonzero failure count and fractions
// that need leading zeros.
TEST(StatusFile, AFailureBeforeAnySuccess) {
  StatoEsecuzione stato = statoDiEsempio();
  stato.esito = EsitoEsecuzione::Errore;
  stato.testoEsito = "Fallita registrazione allegato contatto";
  // 5 ms must be written .005 and, below, a duration of 7 ms as 0.007; without the padding they
  // would read as half a second and 0.7 seconds.
  stato.fine = utc(1709647502, 5);
  stato.durataMs = 7;
  // No success yet is written as a plain 0, without decimals.
  stato.memoria = MemoriaStato{std::nullopt, 3};
  const QByteArray text = testoFileStato(stato);
  // The line feed closing each expected line pins the value down to its end: "0" followed by more
  // digits would not match.
  for (const char* line :
       {"velarin_last_run_timestamp_seconds{utente=\"1\",ditta=\"DITTA1\"} 1709647502.005\n",
        "velarin_last_success_timestamp_seconds{utente=\"1\",ditta=\"DITTA1\"} 0\n",
        "velarin_last_run_outcome{utente=\"1\",ditta=\"DITTA1\",esito=\"completata\"} 0\n",
        "velarin_last_run_outcome{utente=\"1\",ditta=\"DITTA1\",esito=\"errore\"} 1\n",
        "velarin_last_run_info{utente=\"1\",ditta=\"DITTA1\",testo=\"Fallita registrazione "
        "allegato contatto\"} 1\n",
        "velarin_last_run_duration_seconds{utente=\"1\",ditta=\"DITTA1\"} 0.007\n",
        "velarin_failed_runs_in_a_row{utente=\"1\",ditta=\"DITTA1\"} 3\n"})
    EXPECT_TRUE(text.contains(line)) << line << "\nnot in\n" << text.toStdString();
}

struct EscapeCase {
  QString value;
  QString escaped;
};

// Backslash, double quote and line feed get a backslash in front, the line feed becoming the
// letter n. Tab, carriage return, braces and accented letters pass unchanged.
TEST(StatusFile, LabelValuesEscapedAsTheTextFormatRequires) {
  // The last row mixes the three special characters, so three become six. Replacing quotes first
  // and backslashes afterwards would double the backslashes just added, and this row would catch
  // it.
  const EscapeCase cases[] = {
      {"DITTA1", "DITTA1"},
      {"Rossi & C. {sede} 100%", "Rossi & C. {sede} 100%"},  // nothing else is special
      {R"(C:\dati)", R"(C:\\dati)"},
      {R"(la "Nuova")", R"(la \"Nuova\")"},
      {"uno\ndue", R"(uno\ndue)"},
      {"tab\tcr\r", "tab\tcr\r"},
      {QString::fromUtf8("Società è"), QString::fromUtf8("Società è")},
      {"\\\"\n", R"(\\\"\n)"},
  };
  for (const EscapeCase& c : cases)
    EXPECT_EQ(valoreEtichetta(c.value), c.escaped) << c.value.toStdString();
}

// A user or company with the text format's special characters: the file stays one sample per
// line, in UTF-8, and reads back.
TEST(StatusFile, SpecialCharactersInLabelsKeepTheFileReadable) {
  StatoEsecuzione stato = statoDiEsempio();
  // The brace, blank and 9 imitate the end of a sample. A reader that stopped at the first brace,
  // without following the quotes, would look for the value in the wrong place.
  stato.ditta = QString::fromUtf8("Società \"Alfa\"\\Beta\nGamma} 9");
  stato.testoEsito = QString::fromUtf8("Attenzione: \"x\" già");
  stato.memoria = MemoriaStato{utc(1700000000), 5};
  const QByteArray text = testoFileStato(stato);
  EXPECT_TRUE(
      text.contains(QString::fromUtf8(R"(ditta="Società \"Alfa\"\\Beta\nGamma} 9")").toUtf8()))
      << text.toStdString();
  // Seven families give 14 HELP and TYPE lines and 13 samples, 27 in all. The company is in all 13
  // samples, so its line feed left unescaped would raise the count.
  EXPECT_EQ(text.count('\n'), 27);
  EXPECT_EQ(leggiMemoriaStato(text), (MemoriaStato{utc(1700000000), 5}));
}

// One step of the memory: what the old file held, how the run ended, what the new file must hold.
// An empty pair of braces stands for no success and no failures.
struct MemoryCase {
  const char* name;
  MemoriaStato before;
  EsitoEsecuzione esito;
  MemoriaStato after;
};

// Completata stores the time and clears the count; Arresto and Errore keep the time and add one;
// Controllo and Autorizzazione change neither.
TEST(StatusFile, WhatTheNextRunRemembers) {
  const QDateTime earlier = utc(1700000000);
  const QDateTime now = utc(1709647502, 123);
  // At INT_MAX the count stays where it is, because adding one to a signed int there is undefined
  // behaviour.
  const MemoryCase cases[] = {
      {"first import", {}, EsitoEsecuzione::Completata, {now, 0}},
      {"first failure", {}, EsitoEsecuzione::Errore, {std::nullopt, 1}},
      {"import after failures", {earlier, 4}, EsitoEsecuzione::Completata, {now, 0}},
      // A check or a sign-in that went through imported nothing: neither a success nor a failure.
      {"check mode went through", {earlier, 4}, EsitoEsecuzione::Controllo, {earlier, 4}},
      {"sign-in went through", {earlier, 4}, EsitoEsecuzione::Autorizzazione, {earlier, 4}},
      {"check before any import", {}, EsitoEsecuzione::Controllo, {}},
      {"stop keeps the last success", {earlier, 0}, EsitoEsecuzione::Arresto, {earlier, 1}},
      {"failure keeps the last success", {earlier, 2}, EsitoEsecuzione::Errore, {earlier, 3}},
      {"no overflow", {earlier, INT_MAX}, EsitoEsecuzione::Errore, {earlier, INT_MAX}},
  };
  for (const MemoryCase& c : cases)
    EXPECT_EQ(memoriaDopo(c.before, c.esito, now), c.after) << c.name;
}

struct ReadCase {
  const char* name;
  QByteArray text;
  MemoriaStato memory;
};

// Reading is all or nothing: a malformed line or an impossible value gives the empty memory, as an
// empty file does, while metrics with other names are passed over.
TEST(StatusFile, WhatAFileRemembers) {
  // The last success set here differs from the run's end in the sample, so a reader that took the
  // wrong metric would return the wrong time.
  const QByteArray written = testoFileStato([] {
    StatoEsecuzione stato = statoDiEsempio();
    stato.memoria = MemoriaStato{utc(1709640000, 999), 7};
    return stato;
  }());
  const ReadCase cases[] = {
      {"a file this program wrote", written, {utc(1709640000, 999), 7}},
      {"empty", "", {}},
      {"no success yet",
       "velarin_last_success_timestamp_seconds{utente=\"1\"} 0\n"
       "velarin_failed_runs_in_a_row{utente=\"1\"} 2\n",
       {std::nullopt, 2}},
      {"other metrics, comments, blanks, no labels, a timestamp, a trailing comma",
       "# a comment\n\nnode_other 5\nvelarin_last_success_timestamp_seconds 1700000000.5 "
       "1700000000500\nvelarin_failed_runs_in_a_row{a=\"x\",} 1\n",
       {utc(1700000000, 500), 1}},
      {"a label value with an escaped quote, a brace and a blank",
       "velarin_failed_runs_in_a_row{ditta=\"a\\\"} 9\\\\\", utente = \"1\" } 4\n",
       {std::nullopt, 4}},
      {"the file's end cut in the middle of a line", written.left(written.size() - 12), {}},
      {"not the text format", "ok\n", {}},
      {"a value that is no number", "velarin_failed_runs_in_a_row{} tre\n", {}},
      {"an unknown escape", "velarin_failed_runs_in_a_row{d=\"\\x\"} 1\n", {}},
      {"an unclosed label value", "velarin_failed_runs_in_a_row{d=\"1} 1\n", {}},
      {"failures in a row below zero", "velarin_failed_runs_in_a_row -1\n", {}},
      {"failures in a row not whole", "velarin_failed_runs_in_a_row 1.5\n", {}},
      {"a success time that is no time", "velarin_last_success_timestamp_seconds NaN\n", {}},
      {"a success time too far", "velarin_last_success_timestamp_seconds 1e300\n", {}},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(leggiMemoriaStato(c.text), c.memory) << c.name;
}

// Works on a real file. GoogleTest builds a new fixture for each test, so a test starts without
// the file an earlier one wrote.
class StatusFileOnDisk : public ::testing::Test {
 protected:
  // Sets the outcome and the end. The memory copied from the sample stays in the state but must
  // not reach the file, as aggiornaFileStato replaces it.
  StatoEsecuzione run(EsitoEsecuzione esito, qint64 seconds) {
    StatoEsecuzione stato = statoDiEsempio();
    stato.esito = esito;
    stato.fine = utc(seconds);
    return stato;
  }
  // Opens the file anew at each call, since an update may have put another one in its place. A
  // file that cannot be opened gives an empty array, which reads as the empty memory.
  QByteArray content() const {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Declared before path, whose initializer uses it: members are initialized in the order of
  // declaration.
  TempDir dir;
  QString path = dir.file("velarin.prom");
};

// Each run replaces the file and reads the one before: a failure keeps the last success.
TEST_F(StatusFileOnDisk, EachRunReadsTheFileItReplaces) {
  // The first run finds no file and leaves {1000, 0}; the failure makes it {1000, 1} and the stop
  // {1000, 2}.
  aggiornaFileStato(path, run(EsitoEsecuzione::Completata, 1000));
  aggiornaFileStato(path, run(EsitoEsecuzione::Errore, 2000));
  aggiornaFileStato(path, run(EsitoEsecuzione::Arresto, 3000));
  EXPECT_EQ(leggiMemoriaStato(content()), (MemoriaStato{utc(1000), 2}));
  // The time of the last run moves on with the stop at 3000 while the last success stays at 1000.
  EXPECT_TRUE(
      content().contains("velarin_last_run_timestamp_seconds{utente=\"1\",ditta=\"DITTA1\"}"
                         " 3000.000\n"));
  // A check rewrites the file with its own end and outcome but carries both remembered values over
  // unchanged.
  aggiornaFileStato(path, run(EsitoEsecuzione::Controllo, 4000));
  EXPECT_EQ(leggiMemoriaStato(content()), (MemoriaStato{utc(1000), 2}));
  aggiornaFileStato(path, run(EsitoEsecuzione::Completata, 5000));
  EXPECT_EQ(leggiMemoriaStato(content()), (MemoriaStato{utc(5000), 0}));
  // Nothing but the file is left in its folder.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"velarin.prom"});
}

TEST_F(StatusFileOnDisk, ADamagedFileCountsAsNone) {
  {
    // The inner block closes the file, and so flushes it, before the update reads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The first line is sound and the second is cut off, so the count of 5 must be dropped with
    // the rest: the failure below gives 1, not 6.
    file.write("velarin_failed_runs_in_a_row{utente=\"1\"} 5\nvelarin_last_succ");
  }
  aggiornaFileStato(path, run(EsitoEsecuzione::Errore, 2000));
  EXPECT_EQ(leggiMemoriaStato(content()), (MemoriaStato{std::nullopt, 1}));
}

// The collector runs under an account of its own: the file is readable by all whatever the
// mask, and replacing a file keeps no permission of the old one.
TEST_F(StatusFileOnDisk, ReadableByEveryAccount) {
  // The mask belongs to the whole process, so the old one is kept to be put back after the writes.
  // With 077 a file created in the ordinary way would have no rights for group and others.
  const mode_t before = ::umask(077);
  aggiornaFileStato(path, run(EsitoEsecuzione::Completata, 1000));
  // Narrows the existing file to its owner, so the second update shows that the new file's rights
  // do not come from the one it replaces.
  ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  aggiornaFileStato(path, run(EsitoEsecuzione::Completata, 2000));
  ::umask(before);
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
  // The mask 0777 drops the file type bits of st_mode. 0644 lets the owner write and everyone
  // read.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(StatusFileOnDisk, AFileThatCannotBeWrittenRaises) {
  // Asserted because without the folder the write below would succeed and the missing exception
  // would point to the wrong cause.
  ASSERT_TRUE(QDir(dir.path()).mkdir("velarin.prom"));  // a folder in its place
  EXPECT_THROW(aggiornaFileStato(path, run(EsitoEsecuzione::Completata, 1000)), EInOutError);
  // A missing parent folder is an error as well: the update does not create it.
  EXPECT_THROW(
      aggiornaFileStato(dir.file("missing/velarin.prom"), run(EsitoEsecuzione::Completata, 1000)),
      EInOutError);
}

}  // namespace
