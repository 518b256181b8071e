// velarin-scenario: lays out a whole installation for the demo and the benchmark, and reports
// what an import left behind.
//
//   velarin-scenario setup DIR PORT [KEEP]   installation in DIR whose settings row points at
//                                            127.0.0.1:PORT, user "mario" / "segreta"; KEEP=1
//                                            leaves imported messages on the server
//   velarin-scenario report DIR              the imported rows and the saved files
//   velarin-scenario messages DIR N [SEED]   writes N realistic messages (2-50 KB, and one of
//                                            1-5 MB in every 200) as DIR/NNNNN.eml
//   velarin-scenario small-messages DIR N [SEED]
//                                            the same with what offices mostly receive: about
//                                            4 KB, one in four with a small attachment
//   velarin-scenario contacts DIR N          fills the contact log with N entries of earlier
//                                            years, as an installation that has used it long
//   velarin-scenario server DIR SERVER       makes the installation reach both databases
//                                            through the Firebird server SERVER (host/port)
//   velarin-scenario imported DIR            prints how many messages were imported (the rows
//                                            of the received-mail table)
//   velarin-scenario parameter DIR KEY VALUE writes KEY=VALUE into section CONFIG of the
//                                            installation's parameter file
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstdio>

#include "platform/IniFile.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/RecordingInteraction.h"
#include "tests/support/SampleMessages.h"

namespace {

void out(const QString& line) {
  std::printf("%s\n", line.toLocal8Bit().constData());
}

int setup(const QString& dir, const QString& port, bool keep) {
  // The databases are new on purpose: the connection layer's box that says it created one is
  // no news here; any other is passed on.
  InteractionScope boxes;
  ImportScenario scenario(dir);
  for (const RecordingInteraction::Event& event : boxes->events)
    if (event.text != QStringLiteral("Effettuata creazione data base"))
      std::fprintf(stderr, "%s\n",
                   (event.text + u' ' + event.detail).trimmed().toLocal8Bit().constData());
  ImportSettings settings;
  settings.porta = port;
  settings.nonCancellareMessaggi = keep ? "0" : "-1";
  scenario.applySettings(settings);
  scenario.exec("INSERT INTO CLIENTI (CODICE, RAGSOC) VALUES ('C001', 'Rossi Forniture S.r.l.')");
  scenario.addBaseFolder(1, dir);
  out("installation ready in " + dir + " (program: " + scenario.binFolder() + "Velarin)");
  return 0;
}

int report(const QString& dir) {
  ImportScenario scenario(ImportScenario::existing, dir);
  out("Contact log (CONTATT): code | day | time | title | sender");
  for (const QString& row :
       scenario.rows("SELECT C.CODICE, C.DATACONTATTO, C.ORACONTATTO, C.TITOLO, "
                     "P.INDIRIZZOEMAIL FROM CONTATT C JOIN POSTARIC P ON "
                     "P.CODICECONTATTO = C.CODICE ORDER BY C.CODICE"))
    out("  " + row);
  out("Archive documents (DOCESTERNI + DOCESTERNICOLL): id | partial path | file | link type | "
      "entry");
  for (const QString& row :
       scenario.rows("SELECT D.ID, D.PERCORSOPARZIALE, D.NOMEFILE, C.TIPOCOLLEGAMENTO, "
                     "C.RIFCOLLEGAMENTO FROM DOCESTERNI D JOIN DOCESTERNICOLL C ON "
                     "C.IDDOCESTERNO = D.ID ORDER BY D.ID"))
    out("  " + row);
  out("Saved messages in " + scenario.mailFolder() + ":");
  for (const QString& file : scenario.emlFiles())
    out(QStringLiteral("  %1 (%2 bytes)")
            .arg(file)
            .arg(QFileInfo(scenario.mailFolder() + file).size()));
  return 0;
}

QByteArray base64Lines(const QByteArray& data) {
  const QByteArray encoded = data.toBase64();
  QByteArray lines;
  for (qsizetype at = 0; at < encoded.size(); at += 76) lines += encoded.mid(at, 76) + "\r\n";
  return lines;
}

// The headers of the benchmark's message i: 37 senders, a subject with accented UTF-8, a day
// and a time that many messages share.
QByteArray headers(int i) {
  return "From: \"Cliente " + QByteArray::number(i % 37) + "\" <cliente" +
         QByteArray::number(i % 37) +
         "@example.it>\r\nTo: ufficio@example.com\r\nSubject: =?UTF-8?B?" +
         QStringLiteral("Ordine n° %1 — città").arg(i).toUtf8().toBase64() +
         "?=\r\nDate: Mon, 15 Jan 2024 " + QByteArray::number(8 + i % 10) + ":" +
         QByteArray::number(10 + i % 50) + ":00 +0100\r\nMessage-ID: <bench" +
         QByteArray::number(i) + "@example.it>\r\nMIME-Version: 1.0\r\n";
}

const QByteArray kTextPart =
    "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";

// A text part and a base64 attachment of binary bytes.
QByteArray withAttachment(QRandomGenerator& random, qsizetype text, qsizetype binarySize,
                          const QByteArray& name) {
  const QByteArray words = officeText(random, text);
  QByteArray binary(binarySize, Qt::Uninitialized);
  for (char& c : binary) c = static_cast<char>(random.bounded(256));
  return "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\nMessaggio con allegato.\r\n"
         "--b\r\n" +
         kTextPart + words + "\r\n--b\r\nContent-Type: application/octet-stream; name=\"" + name +
         "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64Lines(binary) + "--b--\r\n";
}

bool write(const QString& dir, int i, const QByteArray& message) {
  QFile file(QStringLiteral("%1/%2.eml").arg(dir).arg(i, 5, 10, QChar('0')));
  return file.open(QIODevice::WriteOnly) && file.write(message) == message.size();
}

int messages(const QString& dir, int count, quint32 seed) {
  QDir().mkpath(dir);
  QRandomGenerator random(seed);
  for (int i = 1; i <= count; ++i) {
    QByteArray message = headers(i);
    if (i % 200 == 0) {
      const qsizetype size = random.bounded(1 << 20, 5 << 20);
      message += withAttachment(random, 2000, size * 3 / 4, "dati.bin");
    } else {
      message += kTextPart + officeText(random, random.bounded(2 << 10, 50 << 10)) + "\r\n";
    }
    if (!write(dir, i, message)) return 1;
  }
  return 0;
}

// What an office mostly receives: short text (1.3-4.7 KB), and one in four with a small attachment
// (a 2-5 KB file beside a short text): about 4 KB a message.
int smallMessages(const QString& dir, int count, quint32 seed) {
  QDir().mkpath(dir);
  QRandomGenerator random(seed);
  for (int i = 1; i <= count; ++i) {
    QByteArray message = headers(i);
    if (i % 4 == 0) {
      const qsizetype text = random.bounded(300, 1500);
      message += withAttachment(random, text, random.bounded(2 << 10, 5 << 10), "documento.pdf");
    } else {
      message += kTextPart + officeText(random, random.bounded(1300, 4700)) + "\r\n";
    }
    if (!write(dir, i, message)) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication application(argc, argv);
  const QStringList args = application.arguments();
  try {
    if (args.size() >= 4 && args[1] == "setup")
      return setup(args[2], args[3], args.value(4) == "1");
    if (args.size() == 3 && args[1] == "report") return report(args[2]);
    if (args.size() >= 4 && args[1] == "messages")
      return messages(args[2], args[3].toInt(), args.size() > 4 ? args[4].toUInt() : 1);
    if (args.size() >= 4 && args[1] == "small-messages")
      return smallMessages(args[2], args[3].toInt(), args.size() > 4 ? args[4].toUInt() : 1);
    if (args.size() == 4 && args[1] == "contacts") {
      ImportScenario(ImportScenario::existing, args[2]).fillContactLog(args[3].toInt());
      return 0;
    }
    if (args.size() == 4 && args[1] == "server") {
      ImportScenario(ImportScenario::existing, args[2]).useServer(args[3]);
      return 0;
    }
    if (args.size() == 5 && args[1] == "parameter") {
      TIniFile parametri(ImportScenario(ImportScenario::existing, args[2]).binFolder() +
                         "ParametriVelarin.ini");
      parametri.WriteString(QStringLiteral("CONFIG"), args[3], args[4]);
      return 0;
    }
    if (args.size() == 3 && args[1] == "imported") {
      out(QString::number(ImportScenario(ImportScenario::existing, args[2])
                              .rows("SELECT COUNT(*) FROM POSTARIC")
                              .value(0)
                              .toInt()));
      return 0;
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "velarin-scenario: %s\n", failure.what());
    return 1;
  }
  std::fprintf(
      stderr,
      "usage: velarin-scenario setup DIR PORT [KEEP] | report DIR | messages DIR N [SEED] | "
      "small-messages DIR N [SEED] | contacts DIR N | server DIR SERVER | imported DIR | parameter "
      "DIR KEY VALUE\n");
  return 2;
}
