// The import from an IMAP mailbox end to end: the real executable, headless, against a private
// Dovecot's IMAP and embedded databases. Each imported message is moved into another folder,
// deleted or kept right after its last commit; the rest is the road POP3 messages take.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "mail/imap/ImapFolderName.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/ScriptedImapServer.h"
#include "tests/support/TestDatabase.h"
#include "tests/support/TestFiles.h"

namespace {

constexpr int kExitCode = 1001 & 0xFF;
const QString kUser = QStringLiteral("mario");
const QStringList kCorpus = {"utf8-base64-subject.eml", "dot-lines.eml", "no-charset-8bit.eml"};

QList<QByteArray> corpus() {
  QList<QByteArray> messages;
  for (const QString& sample : kCorpus) messages << sampleMessage(sample);
  return messages;
}

// The folder as Dovecot keeps it: Maildir++ with "." between levels, in modified UTF-7.
QString onDisk(const QString& folder) {
  return QString::fromLatin1(imapFolderName(QString(folder).replace('/', '.')));
}

QList<QByteArray> bytesOf(const QList<DovecotServer::Stored>& stored) {
  QList<QByteArray> bytes;
  for (const auto& message : stored) bytes << message.bytes;
  return bytes;
}

class ImapImport : public ::testing::Test {
 protected:
  void start(const QString& capability = {}) {
    dovecot = std::make_unique<DovecotServer>(std::nullopt, capability);
    dovecot->addUser(kUser, QStringLiteral("segreta"));
    install(dovecot->imapPort());
  }

  // An installation that reads the IMAP server on port, in plain text.
  void install(quint16 port) {
    scenario = std::make_unique<ImportScenario>(dir.path());
    scenario->addBaseFolder(1, dir.path());
    scenario->setCounter("CODICECONTATTCOUNTER", 1000);
    settings.porta = QString::number(port);
    settings.parametri = {{"ProtocolloPosta", "imap"}, {"SicurezzaPOP3", "nessuna"}};
  }

  void deliverCorpus(const QString& folder = QStringLiteral("INBOX")) {
    for (const QByteArray& message : corpus()) dovecot->deliver(kUser, message, onDisk(folder));
  }

  // Runs the program; the log lines besides the plain-text warning.
  QString run(const QStringList& arguments = {}) {
    scenario->applySettings(settings);
    const RunResult result = scenario->run(arguments);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode);
    return withoutPlainTextWarning(result.standardError);
  }

  // The saved .eml files, as the server gave the messages (dot-stuffing undone).
  QList<QByteArray> saved() const {
    QList<QByteArray> messages;
    for (const QString& name : scenario->emlFiles()) {
      QFile file(scenario->mailFolder() + name);
      EXPECT_TRUE(file.open(QIODevice::ReadOnly));
      messages << undoDotStuffing(file.readAll());
    }
    return messages;
  }

  QList<DovecotServer::Stored> folder(const QString& name) const {
    return dovecot->folder(kUser, onDisk(name));
  }

  TempDir dir;
  std::unique_ptr<DovecotServer> dovecot;
  std::unique_ptr<ImportScenario> scenario;
  ImportSettings settings;
};

TEST_F(ImapImport, MovesEachImportedMessageIntoTheTargetFolderCreatedOnce) {
  start();
  deliverCorpus();
  settings.nonCancellareMessaggi = "0";  // the target folder counts whatever this says
  settings.parametri << qMakePair(QStringLiteral("CartellaImportati"),
                                  QStringLiteral("Posta importata/Già letti"));
  const QString log = run();
  EXPECT_EQ(log.trimmed(), QStringLiteral("Creata sul server di posta la cartella \"Posta "
                                          "importata/Già letti\", dove vanno i messaggi importati"))
      << log.toStdString();
  // In UID order, the first with the first number; each .eml holds exactly BODY[].
  EXPECT_EQ(scenario->emlFiles(), QStringList({"1001.eml", "1002.eml", "1003.eml"}));
  EXPECT_EQ(saved(), corpus());
  EXPECT_EQ(scenario->rows("SELECT COUNT(*) FROM DOCESTERNICOLL"), QStringList{"3"});
  EXPECT_TRUE(folder("INBOX").isEmpty());
  const auto moved = folder("Posta importata/Già letti");
  EXPECT_EQ(bytesOf(moved), corpus());
  for (const auto& message : moved) EXPECT_FALSE(message.flags.contains('S')) << "seen";
  EXPECT_FALSE(dovecot->commandsAfterLogIn(kUser, "imap").filter(" UID MOVE ").isEmpty());

  // Delivered again, they go into the folder that is there now, with no line.
  deliverCorpus();
  EXPECT_TRUE(run().contains("Trovato contatto già creato"));
  EXPECT_EQ(scenario->emlFiles().size(), 3);
}

TEST_F(ImapImport, WithoutMoveCopiesMarksAndExpungesAtTheEnd) {
  start(QStringLiteral("IMAP4rev1"));
  deliverCorpus();
  settings.parametri << qMakePair(QStringLiteral("CartellaImportati"), QStringLiteral("Archivio"));
  run();
  EXPECT_EQ(saved(), corpus());
  EXPECT_TRUE(folder("INBOX").isEmpty());
  EXPECT_EQ(bytesOf(folder("Archivio")), corpus());
  const QStringList commands = dovecot->commandsAfterLogIn(kUser, "imap");
  EXPECT_TRUE(commands.filter(" MOVE ").isEmpty());
  EXPECT_EQ(commands.filter(" UID COPY ").size(), 3);
  EXPECT_EQ(commands.filter(QRegularExpression("^\\S+ EXPUNGE$")).size(), 1);
}

TEST_F(ImapImport, DeletesWhatItImportedWhenTheSettingsSaySo) {
  start();
  deliverCorpus();
  settings.nonCancellareMessaggi = "-1";
  run();
  EXPECT_EQ(saved(), corpus());
  EXPECT_TRUE(folder("INBOX").isEmpty());
  EXPECT_FALSE(dovecot->hasFolder(kUser, onDisk("Archivio")));
}

TEST_F(ImapImport, KeepsWhatItImportedFromTheFolderNamedAndFindsItAgainNextTime) {
  start();
  deliverCorpus(QStringLiteral("Clienti/Perché"));
  dovecot->deliver(kUser, sampleMessage("cp1252-euro.eml"));  // INBOX is not the folder
  settings.nonCancellareMessaggi = "0";
  settings.parametri << qMakePair(QStringLiteral("CartellaPosta"),
                                  QStringLiteral("Clienti/Perché"));
  EXPECT_TRUE(run().trimmed().isEmpty());
  EXPECT_EQ(saved(), corpus());
  const auto kept = folder("Clienti/Perché");
  EXPECT_EQ(bytesOf(kept), corpus());
  for (const auto& message : kept) EXPECT_FALSE(message.flags.contains('S')) << "seen";
  EXPECT_EQ(folder("INBOX").size(), 1);

  const QString again = run();
  EXPECT_EQ(again.count("Trovato contatto già creato, ignoro email"), 3) << again.toStdString();
  EXPECT_EQ(scenario->emlFiles().size(), 3);
}

// A kept folder with MessaggiGiaVisti=salta: a second run fetches only the message no run saw.
TEST_F(ImapImport, AKeptFolderCostsASecondRunOnlyItsNewMessage) {
  start();
  deliverCorpus();
  settings.nonCancellareMessaggi = "0";
  settings.parametri << qMakePair(QStringLiteral("MessaggiGiaVisti"), QStringLiteral("salta"));
  EXPECT_TRUE(run().trimmed().isEmpty());
  const qsizetype before = dovecot->commandsAfterLogIn(kUser, "imap").size();
  dovecot->deliver(kUser, sampleMessage("cp1252-euro.eml"));
  EXPECT_TRUE(run().trimmed().isEmpty());
  const QStringList fetches =
      dovecot->commandsAfterLogIn(kUser, "imap").mid(before).filter("BODY.PEEK[]");
  EXPECT_EQ(fetches.size(), 1) << fetches.join('\n').toStdString();
  EXPECT_EQ(scenario->emlFiles().size(), 4);
  EXPECT_EQ(folder("INBOX").size(), 4);
}

// A failure in the middle: what was imported before it has been moved, the rest stays.
TEST_F(ImapImport, AFailureInTheMiddleLeavesTheRestWhereItWas) {
  start();
  deliverCorpus();
  settings.parametri << qMakePair(QStringLiteral("CartellaImportati"), QStringLiteral("Archivio"));
  scenario->applySettings(settings);
  // The second message's .eml name is taken: the run stops before any row of it.
  QFile taken(scenario->mailFolder() + "1002.eml");
  ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
  taken.close();
  const QString log = run();
  EXPECT_TRUE(log.contains("1002.eml")) << log.toStdString();
  EXPECT_EQ(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC"), QStringList{"1001"});
  EXPECT_EQ(bytesOf(folder("Archivio")), corpus().mid(0, 1));
  EXPECT_EQ(bytesOf(folder("INBOX")), corpus().mid(1));
}

// A check run with a target folder and deletion set changes nothing in the mailbox: the folder
// is examined (\Recent stays for the next session that selects it), nothing is marked, moved or
// created, and the last line names the target folder and what the first import will do with it.
TEST_F(ImapImport, ACheckChangesNothingInTheMailboxAndJudgesTheTargetFolder) {
  start();
  deliverCorpus();
  settings.nonCancellareMessaggi = "-1";
  settings.parametri << qMakePair(QStringLiteral("CartellaImportati"), QStringLiteral("Archivio"));
  const QStringList flags = dovecot->imapFlags(kUser, settings.password);
  ASSERT_EQ(flags, QStringList(3, QStringLiteral("\\Recent")));
  const qsizetype before = dovecot->commandsAfterLogIn(kUser, "imap").size();
  const QString check = run({"--controllo"});
  const QStringList sent = dovecot->commandsAfterLogIn(kUser, "imap").mid(before);
  EXPECT_TRUE(check.startsWith("Controllo completato: verificati ")) << check.toStdString();
  EXPECT_TRUE(
      check.contains(", cartella Archivio dei messaggi importati (non c'è: la creerà la "
                     "prima importazione), "))
      << check.toStdString();
  EXPECT_EQ(check.count('\n'), 1);
  EXPECT_TRUE(scenario->emlFiles().isEmpty());
  EXPECT_EQ(dovecot->imapFlags(kUser, settings.password), flags);
  EXPECT_FALSE(dovecot->hasFolder(kUser, onDisk("Archivio")));
  QStringList commands;
  for (const QString& command : sent) commands << command.section(' ', 1);
  EXPECT_EQ(commands.join(" | ").toStdString(),
            "CAPABILITY | LIST \"\" \"\" | NAMESPACE | EXAMINE INBOX | LIST \"\" \"Archivio\" | "
            "LIST \"\" \"%\"");

  settings.parametri << qMakePair(QStringLiteral("CartellaPosta"), QStringLiteral("Inesistente"));
  const QString log = run({"--controllo"});
  EXPECT_TRUE(log.contains("Attenzione: Errore durante la connessione al server di posta "))
      << log.toStdString();
  EXPECT_TRUE(log.contains("cannot open the folder Inesistente")) << log.toStdString();
}

// A target folder the server will not make (Courier's "Invalid mailbox name" for a folder outside
// "INBOX."): the run stops at the start, before any message has a row, and says which key names
// the folder.
TEST_F(ImapImport, ATargetFolderTheServerRefusesStopsTheRunBeforeTheFirstRow) {
  const QString logIn = QStringLiteral(
      "S: * OK scripted IMAP server ready\n"
      "C: 1 CAPABILITY\n"
      "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN\n"
      "S: 1 OK done\n"
      "C: 2 LOGIN mario segreta\n"
      "S: 2 OK Logged in\n"
      "C: 3 CAPABILITY\n"
      "S: * CAPABILITY IMAP4rev1 UIDPLUS ACL\n"
      "S: 3 OK done\n"
      "C: 4 LIST \"\" \"\"\n"
      "S: * LIST (\\Noselect) \".\" \"\"\n"
      "S: 4 OK done\n"
      "C: 5 %1 INBOX\n"
      "S: * 1 EXISTS\n"
      "S: * OK [UIDVALIDITY 1] UIDs valid\n"
      "S: 5 OK done\n"
      "C: 6 LIST \"\" \"Importati\"\n"
      "S: 6 OK done\n"
      "C: 7 LIST \"\" \"%\"\n"
      "S: * LIST () \".\" INBOX\n"
      "S: 7 OK done\n");
  ScriptedImapServer server(logIn.arg("SELECT") +
                            "C: 8 CREATE Importati\n"
                            "S: 8 NO Invalid mailbox name.\n"
                            "C: 9 LIST \"\" \"Importati\"\n"
                            "S: 9 OK done\n"
                            "C: 10 LIST \"\" \"%\"\n"
                            "S: 10 OK done\n"
                            "C.\n");
  install(server.port());
  settings.parametri << qMakePair(QStringLiteral("CartellaImportati"), QStringLiteral("Importati"));
  const QString log = run();
  EXPECT_TRUE(server.finish().isEmpty());
  EXPECT_TRUE(
      log.contains("refused CREATE Importati: Invalid mailbox name. La cartella è quella "
                   "di CartellaImportati in ParametriVelarin.ini"))
      << log.toStdString();
  EXPECT_TRUE(scenario->emlFiles().isEmpty());
  EXPECT_TRUE(scenario->rows("SELECT CODICECONTATTO FROM POSTARIC").isEmpty());
}

// GNU Mailutils answers EXPUNGE with "* 1 EXPUNGED", which is not IMAP: once the command has
// succeeded the line is passed over with a warning, and the run, whose work is done, ends as
// completed.
TEST_F(ImapImport, AnUnreadableLineAfterASuccessfulExpungeLetsTheRunComplete) {
  const QByteArray message = sampleMessage("dot-lines.eml");
  ScriptedImapServer server(ScriptedImapServer::logIn("mario", "segreta", "IMAP4rev1", 1) +
                            ScriptedImapServer::listing(6, {{1, message.size()}}) +
                            ScriptedImapServer::fetch(7, 1, message) +
                            "C: 8 UID STORE 1 +FLAGS.SILENT (\\Deleted)\n"
                            "S: 8 OK done\n"
                            "C: 9 UID SEARCH DELETED\n"
                            "S: * SEARCH 1\n"
                            "S: 9 OK done\n"
                            "C: 10 EXPUNGE\n"
                            "S: * 1 EXPUNGED\n"
                            "S: 10 OK Expunge completed\n"
                            "C: 11 LOGOUT\n"
                            "S: * BYE\n"
                            "S: 11 OK bye\n"
                            "C.\n");
  install(server.port());
  settings.parametri << qMakePair(QStringLiteral("FileStato"), dir.file("velarin.prom"));
  const QString log = run();
  EXPECT_TRUE(server.finish().isEmpty());
  EXPECT_EQ(log.trimmed(),
            QStringLiteral("Il server di posta 127.0.0.1:%1 ha risposto a EXPUNGE con "
                           "una riga che non segue il protocollo IMAP, ignorata "
                           "perché il comando è riuscito (si segnala solo la "
                           "prima): * 1 EXPUNGED")
                .arg(server.port()))
      << log.toStdString();
  EXPECT_EQ(scenario->emlFiles(), QStringList{"1001.eml"});
  const QString status = QString::fromUtf8(fileContent(dir.file("velarin.prom")));
  EXPECT_TRUE(status.contains("esito=\"completata\"} 1")) << status.toStdString();
}

TEST_F(ImapImport, AnUnknownProtocolStopsTheStartUp) {
  start();
  settings.parametri = {{"ProtocolloPosta", "pop4"}};
  const QString log = run();
  EXPECT_TRUE(
      log.contains("Valore non valido per ProtocolloPosta in ParametriVelarin.ini: "
                   "\"pop4\" (valori ammessi: pop3, imap)"))
      << log.toStdString();
}

}  // namespace
