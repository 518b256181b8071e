// The import run end to end: the real executable, headless, against a real Dovecot (or, for
// faults a real server does not produce, our scripted server) and embedded databases.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "db/IBSQL.h"
#include "mail/message/InternetMessage.h"
#include "platform/RegionalFormat.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedPop3Server.h"
#include "tests/support/TestDatabase.h"

namespace {

// An exit status keeps only the low eight bits of what the program passes, so 1001 (0x3E9) arrives
// as 0xE9, that is 233. Runs that fail are expected to end with the same value, so it says nothing
// about success.
constexpr int kExitCode = 1001 & 0xFF;

// The order counts: messages are delivered in it, so entry i gets contact number 1001 + i. The
// third one, with the euro sign, is looked up by its number 1003 further down.
const QStringList kCorpus = {"utf8-base64-subject.eml", "latin1-qp-subject.eml", "cp1252-euro.eml",
                             "multipart-prologue.eml", "dot-lines.eml"};

// Expected values come from the program's own parser, so a test that uses them checks what is
// stored from a parsed message, not whether the parsing is right.
TInternetMessage parsed(const QString& sample) {
  TInternetMessage message;
  message.LoadFromBytes(sampleMessage(sample));
  return message;
}

// Each test delivers mail, adjusts the settings, starts the executable through runImport(), and
// then judges the run from outside: standard error, the rows in the databases, the .eml files and
// what is left in the mailbox.
class ImportRunTest : public ::testing::Test {
 protected:
  // Leaves a setting in which an import succeeds: a mailbox user, a base folder around the mail
  // folder and a known customer. Tests for failures take one of these away or replace it before
  // they call runImport().
  void SetUp() override {
    scenario = std::make_unique<ImportScenario>(dir.path());
    dovecot.addUser("mario", "segreta");
    settings.porta = QString::number(dovecot.port());
    scenario->addBaseFolder(1, dir.path());  // the mail folder lies in <root>/mail/
    // With the counter at 1000, the first number drawn is 1001, which the expected codes and file
    // names below rely on.
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    scenario->exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Cliente Uno & C.')");
  }

  // Messages are numbered in the mailbox in the order given here, and so are the contacts made
  // from them.
  void deliver(const QStringList& samples) {
    for (const QString& sample : samples) dovecot.deliver("mario", sampleMessage(sample));
  }

  // The settings are written out anew at each call, so a test may change them up to this point, or
  // between two runs.
  RunResult runImport(const QStringList& arguments = {}) {
    scenario->applySettings(settings);
    RunResult result = scenario->run(arguments);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A run that did
    // not finish is therefore recorded as a failure, and the test still goes on to its own checks.
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode);
    return result;
  }

  // Declared first and so destroyed last: the scenario keeps its files in this folder and has to
  // be gone before it.
  TempDir dir;
  DovecotServer dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

TEST_F(ImportRunTest, EveryMessageBecomesAFileTwoRowsAndALinkedDocumentAndIsDeleted) {
  deliver(kCorpus);
  const RunResult result = runImport();
  // Nothing but the warning that the password went in plain text, once.
  int warnings = 0;
  // Takes the known warning out of the text and counts it, so that whatever remains is an
  // unexpected message and fails the test.
  EXPECT_TRUE(withoutPlainTextWarning(result.standardError, &warnings).isEmpty())
      << result.standardError.toStdString();
  EXPECT_EQ(warnings, 1);
  EXPECT_TRUE(result.standardError.contains("SicurezzaPOP3")) << result.standardError.toStdString();
  EXPECT_TRUE(dovecot.messages("mario").isEmpty());

  // A row comes back as one string, its columns joined by "|" and a null shown as "<null>".
  // Sorting by code puts the row of message i at index i, as the loop below needs.
  const QStringList contatti = scenario->rows(
      "SELECT CODICE, LINEA, DATACONTATTO, ORACONTATTO, OPERATORE, DESTINATARIO, "
      "CODICEDESTPERRAGG, "
      "CLIFOR, CODICECLIFOR, TITOLO, NOTE, OP1, OP2, RAGSOC, COLORE, INIZIOCONTATTO, FINECONTATTO "
      "FROM CONTATT ORDER BY CODICE");
  const QStringList posta = scenario->rows(
      "SELECT DATA, ORA, CODICECONTATTO, INDIRIZZOEMAIL, PERCORSOEML, OP1, OP2 FROM POSTARIC "
      "ORDER BY CODICECONTATTO");
  // The join gives one row for each link between a document and a contact, so a document without a
  // link, or with two, would change the number of rows.
  const QStringList documenti = scenario->rows(
      "SELECT D.PERCORSOBASE, D.PERCORSOPARZIALE, D.NOMEFILE, D.DATAORAINSERIMENTO, "
      "D.OPERATOREINSERIMENTO, D.TIPO, C.NRIGA, C.TIPOCOLLEGAMENTO, C.CODICECLIENTE, "
      "C.CODICEFORNITORE, C.RIFCOLLEGAMENTO, C.DESCRIZIONE FROM DOCESTERNI D "
      "JOIN DOCESTERNICOLL C ON C.IDDOCESTERNO = D.ID ORDER BY D.ID");
  // These have to be ASSERTs: the loop below indexes the lists by message, and a missing row would
  // take it past their end.
  ASSERT_EQ(contatti.size(), kCorpus.size());
  ASSERT_EQ(posta.size(), kCorpus.size());
  ASSERT_EQ(documenti.size(), kCorpus.size());
  ASSERT_EQ(scenario->emlFiles().size(), kCorpus.size());

  // The hour is stored as text with the separator of the Italian regional format, so the
  // expectation asks the same function instead of fixing a character.
  const QString separator = timeSeparator(QLocale(QLocale::Italian, QLocale::Italy));
  for (int i = 0; i < kCorpus.size(); ++i) {
    SCOPED_TRACE(kCorpus[i].toStdString());
    const TInternetMessage message = parsed(kCorpus[i]);
    const QString codice = QString::number(1001 + i);
    const TDateTime when = message.Date();
    // Hour and minute are padded to two digits: five past nine gives "09", the separator, "05".
    const QString ora = QStringLiteral("%1%2%3")
                            .arg(timeOf(when).hour(), 2, 10, QChar('0'))
                            .arg(separator)
                            .arg(timeOf(when).minute(), 2, 10, QChar('0'));
    // Dates go through the database field class, so that they get the same text form as the values
    // read back in the rows.
    TIBXSQLField day, moment;
    day.setDateTime(TIBXSQLField::Kind::Date, dayOf(when));
    moment.setDateTime(TIBXSQLField::Kind::Timestamp, when);
    const QString eml = scenario->mailFolder() + codice + ".eml";
    // The title is cut to 50 characters while the body is kept whole. Start and end of the contact
    // are both the date of the message, not the time of the import. The dash in the recipient's
    // name is outside ASCII and has to come back unchanged.
    EXPECT_EQ(contatti[i],
              QStringList({codice, "3", day.AsString(), ora, "Mario Rossi",
                           QString::fromUtf8("Segreteria – Ufficio"), "2", "C", "C001",
                           message.Subject().left(50), message.BodyText(), "1", "1",
                           "Cliente Uno & C.", "255", moment.AsString(), moment.AsString()})
                  .join('|'));
    // Both DATA and ORA hold the full moment, unlike the contact row, where day and hour are
    // separate. The path here is the complete one.
    EXPECT_EQ(posta[i], QStringList({moment.AsString(), moment.AsString(), codice,
                                     message.SenderAddress(), eml, "1", "<null>"})
                            .join('|'));
    // The document date is stored as the date alone.
    TIBXSQLField midnight;
    midnight.setDateTime(TIBXSQLField::Kind::Timestamp, dayOf(when));
    // Here the path is split in three: the number of the base folder, the part below it ("mail")
    // and the file name. The link leads back to the contact through its code, and the customer
    // columns stay null.
    EXPECT_EQ(documenti[i],
              QStringList({"1", "mail", codice + ".eml", midnight.AsString(), "1", "1", "1",
                           "CONTATTI", "<null>", "<null>", codice, "<null>"})
                  .join('|'));
    QFile saved(eml);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // The file holds the message as POP3 sends it, with the dot at the start of a line doubled, so
    // the doubling is undone before the bytes are compared.
    EXPECT_EQ(undoDotStuffing(saved.readAll()), sampleMessage(kCorpus[i]));
  }
  // Text is stored in Windows-1252: "€" of the third subject is the byte 0x80.
  EXPECT_EQ(
      scenario->rows(
          "SELECT ASCII_VAL(SUBSTRING(TITOLO FROM 8 FOR 1)) FROM CONTATT WHERE CODICE = 1003"),
      QStringList{"128"});
}

TEST_F(ImportRunTest, KeptMessagesAreReportedAsAlreadyImportedOnTheNextRun) {
  // Going by the checks below, "0" is the value that leaves the messages on the server, although
  // the name reads the other way.
  settings.nonCancellareMessaggi = "0";
  deliver({"utf8-base64-subject.eml", "dot-lines.eml"});
  RunResult first = runImport();
  EXPECT_TRUE(withoutPlainTextWarning(first.standardError).isEmpty())
      << first.standardError.toStdString();
  EXPECT_EQ(dovecot.messages("mario").size(), 2);
  EXPECT_EQ(scenario->rows("SELECT CODICE FROM CONTATT").size(), 2);

  RunResult second = runImport();
  // One line for each of the two messages: they are recognised one by one, and the run does not
  // stop at the first duplicate.
  EXPECT_EQ(second.standardError.count("Trovato contatto già creato, ignoro email "), 2)
      << second.standardError.toStdString();
  EXPECT_TRUE(second.standardError.contains(
      "Trovato contatto già creato, ignoro email mario.rossi@example.it "));
  // The counts are those after the first run: a duplicate adds no contact, no mail row, no
  // document and no file.
  EXPECT_EQ(scenario->rows("SELECT CODICE FROM CONTATT").size(), 2);
  EXPECT_EQ(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC").size(), 2);
  EXPECT_EQ(scenario->rows("SELECT ID FROM DOCESTERNI").size(), 2);
  EXPECT_EQ(scenario->emlFiles().size(), 2);
  EXPECT_EQ(dovecot.messages("mario").size(), 2);
  // The counter values drawn for the duplicates are used up.
  EXPECT_EQ(scenario->rows("SELECT GEN_ID(CODICECONTATTCOUNTER, 0) FROM RDB$DATABASE"),
            QStringList{"1004"});
}

TEST_F(ImportRunTest, ACommandLineArgumentImportsNothing) {
  deliver({"utf8-base64-subject.eml"});
  // The argument's content is arbitrary. The run still ends with the usual exit code, so only the
  // untouched mailbox and the empty tables show that nothing was imported.
  runImport({"x"});
  EXPECT_EQ(dovecot.messages("mario").size(), 1);
  EXPECT_TRUE(scenario->emlFiles().isEmpty());
  EXPECT_TRUE(scenario->rows("SELECT CODICE FROM CONTATT").isEmpty());
}

TEST_F(ImportRunTest, TheSupplierOrCustomerNameComesFromItsTableByCode) {
  // The doubled quote is SQL's way of writing F'01. The same code exists in both tables under
  // different names, so the stored name tells which table was read.
  scenario->exec("INSERT INTO FORNITO (CODICE, RAGSOC) VALUES ('F''01', 'Fornitore Apostrofo')");
  scenario->exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('F''01', 'Cliente Omonimo')");
  // The lower-case letter has to select the supplier table just as well, and it is stored as it
  // was given.
  settings.cliFor = "f";
  settings.codiceCliFor = "F'01";
  deliver({"dot-lines.eml"});
  runImport();
  EXPECT_EQ(scenario->rows("SELECT CLIFOR, CODICECLIFOR, RAGSOC FROM CONTATT"),
            QStringList{"f|F'01|Fornitore Apostrofo"});
}

// One way for the archiving to fail. The name becomes part of the test's name, and second is the
// second line of the error text, the part that differs between the cases.
struct ArchiveFailure {
  const char* name;
  bool baseFolder;  // a base folder exists, but not around the mail folder
  const char* second;
};

class ArchiveFailures : public ImportRunTest,
                        public ::testing::WithParamInterface<ArchiveFailure> {};

// The message's rows are committed together: none of them stays, nor its .eml, and it stays on
// the server.
TEST_P(ArchiveFailures, StopTheRunAtTheFirstMessageAndLeaveNothingOfIt) {
  // SetUp() registered a base folder that contains the mail folder. It has to go first, or the
  // archiving would succeed in both cases.
  scenario->exec("DELETE FROM PERCORSIBASESITUAZIONI");
  if (GetParam().baseFolder) scenario->addBaseFolder(2, "/altrove/archivio");
  // Two messages, so that a run which skipped the failing one and went on would be noticed.
  deliver({"utf8-base64-subject.eml", "dot-lines.eml"});
  const RunResult result = runImport();
  // Headless, the error box is one line of standard error: the line break becomes a blank, and
  // the box adds its full stop.
  EXPECT_TRUE(result.standardError.contains(QString("Fallita registrazione allegato contatto ") +
                                            QString::fromUtf8(GetParam().second) + ".\n"))
      << result.standardError.toStdString();
  EXPECT_TRUE(scenario->emlFiles().isEmpty()) << scenario->emlFiles().join(' ').toStdString();
  for (const char* table : {"POSTARIC", "CONTATT", "DOCESTERNI", "DOCESTERNICOLL"})
    EXPECT_TRUE(scenario->rows(QStringLiteral("SELECT * FROM %1").arg(table)).isEmpty()) << table;
  EXPECT_EQ(dovecot.messages("mario").size(), 2);
}

// The last argument names each test after its case. GoogleTest accepts only letters, digits and
// underscores there, and the names must differ.
INSTANTIATE_TEST_SUITE_P(
    Table, ArchiveFailures,
    ::testing::Values(
        ArchiveFailure{"NoBaseFolder", false,
                       "Non è stato trovato nessun percorso base configurato per archiviare gli "
                       "allegati dei contatti"},
        ArchiveFailure{
            "MailFolderOutsideEveryBase", true,
            "La directory configurata per archiviare le email non è compatibile con "
            "nessun percorso base configurato per archiviare gli allegati dei contatti"}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults a real server does not produce, from our scripted server.
class ImportFaultTest : public ImportRunTest {};

TEST_F(ImportFaultTest, ARefusedRetrievalLeavesThatMessageAloneAndTheRunGoesOn) {
  const QByteArray one = sampleMessage("utf8-base64-subject.eml");
  const QByteArray two = sampleMessage("dot-lines.eml");
  // In the script, "C:" is a line expected from the program and "S:" the answer to it. There is no
  // DELE 1, so an attempt to delete the refused message would depart from the script and show in
  // finish().
  ScriptedPop3Server server(ScriptedPop3Server::logIn("mario", "segreta") + "C: STAT\nS: +OK 2 " +
                            QString::number(one.size() + two.size()) + "\n" +
                            ScriptedPop3Server::listing({int(one.size()), int(two.size())}) +
                            "C: RETR 1\nS: -ERR [IN-USE] message locked\n" +
                            ScriptedPop3Server::retrieval(2, two) +
                            "C: DELE 2\nS: +OK\nC: QUIT\nS: +OK bye\n");
  settings.porta = QString::number(server.port());
  const RunResult result = runImport();
  EXPECT_TRUE(server.finish().isEmpty()) << server.finish().join('\n').toStdString();
  EXPECT_TRUE(result.standardError.contains("Messaggio 1 non scaricato"))
      << result.standardError.toStdString();
  EXPECT_TRUE(result.standardError.contains("message locked"));
  // The second message gets 1001, the first number: a refused retrieval uses up no contact number.
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
  EXPECT_EQ(scenario->rows("SELECT TITOLO FROM CONTATT"), QStringList{"Righe con punti"});
}

TEST_F(ImportFaultTest, AConnectionLostInTheMiddleOfARetrievalDeletesNothing) {
  const QByteArray one = sampleMessage("utf8-base64-subject.eml");
  const QByteArray two = sampleMessage("dot-lines.eml");
  // The first message is retrieved, stored and marked for deletion in full. The answer to RETR 2
  // then breaks off inside the header, before the line with a single dot that would end it.
  ScriptedPop3Server server(ScriptedPop3Server::logIn("mario", "segreta") + "C: STAT\nS: +OK 2 " +
                            QString::number(one.size() + two.size()) + "\n" +
                            ScriptedPop3Server::listing({int(one.size()), int(two.size())}) +
                            ScriptedPop3Server::retrieval(1, one) + "C: DELE 1\nS: +OK\n" +
                            "C: RETR 2\nS: +OK\nS: From: a@b.c\nS< Subject: trunc\nS.\n");
  settings.porta = QString::number(server.port());
  const RunResult result = runImport();
  server.finish();
  EXPECT_FALSE(result.standardError.isEmpty());
  // The first message is complete; the mailbox never saw a QUIT, so its deletion is void.
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
  EXPECT_EQ(scenario->rows("SELECT CODICE FROM CONTATT"), QStringList{"1001"});
  for (const QByteArray& line : server.received()) EXPECT_NE(line, "QUIT");
}

// The conversation of a mailbox: log-in, STAT and LIST for messages of the given sizes.
QString mailboxOf(const QList<int>& sizes) {
  // Summed in 64 bits, so that large announced sizes cannot overflow an int. Sizes of 1500 and 500
  // give the STAT answer "+OK 2 2000".
  qint64 total = 0;
  for (int size : sizes) total += size;
  return ScriptedPop3Server::logIn("mario", "segreta") +
         QStringLiteral("C: STAT\nS: +OK %1 %2\n").arg(sizes.size()).arg(total) +
         ScriptedPop3Server::listing(sizes);
}

// A server that sends no message for RETR (as one that cannot read the message it stores may):
// nothing of it is saved or written, it is not deleted, and the run goes on.
TEST_F(ImportFaultTest, AnEmptyRetrievalLeavesTheMessageOnTheServer) {
  const QByteArray two = sampleMessage("dot-lines.eml");
  // Message 1 is announced with 1500 bytes, but its retrieval succeeds with no content. The script
  // goes from there straight to RETR 2, with no DELE 1 between them.
  ScriptedPop3Server server(
      mailboxOf({1500, int(two.size())}) + ScriptedPop3Server::retrieval(1, QByteArray()) +
      ScriptedPop3Server::retrieval(2, two) + "C: DELE 2\nS: +OK\nC: QUIT\nS: +OK bye\n");
  settings.porta = QString::number(server.port());
  const RunResult result = runImport();
  EXPECT_EQ(server.finish(), QStringList());
  // Compared as a whole, so the run may print nothing else besides the plain-text warning.
  EXPECT_EQ(withoutPlainTextWarning(result.standardError).trimmed(),
            QStringLiteral("Messaggio 1 non scaricato, lasciato sul server: +OK 0 octets, but the "
                           "message it sent is empty"));
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
  EXPECT_EQ(scenario->rows("SELECT TITOLO FROM CONTATT"), QStringList{"Righe con punti"});
  EXPECT_EQ(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC"), QStringList{"1001"});
}

TEST_F(ImportFaultTest, AMessageWithNulBytesIsSavedByteForByteAndOnlyThenDeleted) {
  // An array, not a pointer, so that sizeof sees past the NUL in the body. The text also has a CR
  // and an LF standing alone, a line that begins with a dot, and the byte 0xE8, which is not valid
  // UTF-8 here. Each would be changed by code that handles the message as text or normalises its
  // line ends.
  static const char kBytes[] =
      "From: Anna <anna@example.it>\r\nSubject: Con NUL\r\nDate: Tue, 3 Mar 2026 10:15:00 "
      "+0100\r\n\r\nprima\0dopo\r\nun CR\rda solo, un LF\nda solo\r\n.punto\r\n\xe8\r\n";
  // The length is given explicitly, because a QByteArray made from the pointer alone would end at
  // "prima". The 1 taken off is the terminator the compiler adds to the literal.
  const QByteArray message(kBytes, sizeof kBytes - 1);
  ScriptedPop3Server server(mailboxOf({int(message.size())}) +
                            ScriptedPop3Server::retrieval(1, message) +
                            "C: DELE 1\nS: +OK\nC: QUIT\nS: +OK bye\n");
  settings.porta = QString::number(server.port());
  const RunResult result = runImport();
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_TRUE(withoutPlainTextWarning(result.standardError).isEmpty())
      << result.standardError.toStdString();
  ASSERT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
  QFile saved(scenario->mailFolder() + "1001.eml");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(undoDotStuffing(saved.readAll()), message);
  EXPECT_EQ(scenario->rows("SELECT TITOLO FROM CONTATT"), QStringList{"Con NUL"});
}

// A message over DimensioneMassimaMessaggioMB stays on the server with a line that says so; the
// run goes on with the next one.
struct OversizeRun {
  const char* name;
  int announced;           // the size LIST gives for message 1
  QString firstRetrieval;  // the conversation about message 1
  const char* line;
};
// GoogleTest finds this by the type of its argument, so it must stay in the namespace of
// OversizeRun. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const OversizeRun& run, std::ostream* out) {
  *out << run.name;
}

class ImportOversize : public ImportFaultTest, public ::testing::WithParamInterface<OversizeRun> {};

TEST_P(ImportOversize, StaysOnTheServerAndTheRunGoesOn) {
  const QByteArray two = sampleMessage("dot-lines.eml");
  // An empty firstRetrieval means that the program must go from the listing directly to RETR 2.
  // Asking for message 1 at all would then break the script.
  ScriptedPop3Server server(mailboxOf({GetParam().announced, int(two.size())}) +
                            GetParam().firstRetrieval + ScriptedPop3Server::retrieval(2, two) +
                            "C: DELE 2\nS: +OK\nC: QUIT\nS: +OK bye\n");
  settings.porta = QString::number(server.port());
  // Lowers the limit to 1 MB for this run, so that little data is enough to pass it.
  settings.parametri = {{"DimensioneMassimaMessaggioMB", "1"}};
  const RunResult result = runImport();
  EXPECT_EQ(server.finish(), QStringList());
  EXPECT_EQ(withoutPlainTextWarning(result.standardError).trimmed(),
            QString::fromUtf8(GetParam().line));
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
  EXPECT_EQ(scenario->rows("SELECT TITOLO FROM CONTATT"), QStringList{"Righe con punti"});
}

// The limit is met at two points. In the first case the announced 2,000,000 bytes are enough to
// skip the retrieval. In the second the announced 5,000 bytes pass, but the server sends 11,000
// lines of 98 characters plus CR LF, 1,100,000 bytes, so the size has to be watched while reading
// as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportOversize,
    ::testing::Values(
        OversizeRun{"AnnouncedByTheServer", 2000000, QString(),
                    "Messaggio 1 non scaricato, lasciato sul server: 2.000.000 byte, oltre il "
                    "limite di 1 MB"},
        OversizeRun{"GrownWhileRead", 5000,
                    "C: RETR 1\nS: +OK\nS% " +
                        ScriptedPop3Server::escaped(QByteArray(98, 'z') + "\r\n").repeated(11000) +
                        ".\\r\\n\n",
                    "Messaggio 1 non scaricato, lasciato sul server: la risposta del server supera "
                    "il limite di 1 MB (il server aveva annunciato 5.000 byte)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
