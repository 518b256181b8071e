// Certified mail (PEC) end to end: messages built and signed as providers build them, delivered
// to a private Dovecot, imported by the real executable over POP3 and IMAP. With
// PostaCertificata=estrai the entries carry the certified sender, subject, text and date, and the
// .eml stays the whole envelope; with invariata (the default) everything is imported as it comes.
#include <gtest/gtest.h>

#include <QFile>
#include <QLocale>
#include <QTimeZone>
#include <QUrl>
#include <algorithm>

#include "db/IBSQL.h"
#include "mail/message/InternetMessage.h"
#include "platform/RegionalFormat.h"
#include "tests/support/CertifiedMailBuilder.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/ImportScenario.h"
#include "tests/support/MailProtocols.h"
#include "tests/support/SampleMessages.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestDatabase.h"

namespace {

// 1001 & 0xFF is 233: a POSIX exit status keeps only its low eight bits. run() expects this value
// whether or not the log has lines.
constexpr int kExitCode = 1001 & 0xFF;
const QString kUser = QStringLiteral("mario");
const QString kProviderAddress = QStringLiteral("posta-certificata@pec.gestore.example");
const QString kUnreadable = QStringLiteral("i suoi dati certificati non si possono leggere");
const QString kBrokenSignature =
    QStringLiteral("la firma del gestore di posta certificata non è valida");

// Expected fields are taken with the program's own message class, so the tests show which message
// an entry's fields came from, not that the parsing itself is right.
TInternetMessage parsed(const QByteArray& raw) {
  TInternetMessage message;
  message.LoadFromBytes(raw);
  return message;
}

// The time of the contact log for a certified time given with its zone.
QString contactTime(const QString& day, const QString& time, int zoneSeconds) {
  // The zone is given as seconds east of UTC: 09:15:00 with 3600 is the instant 08:15 UTC.
  const QDateTime certified(QDate::fromString(day, QStringLiteral("dd/MM/yyyy")),
                            QTime::fromString(time, QStringLiteral("HH:mm:ss")),
                            QTimeZone(zoneSeconds));
  // The conversion uses the zone of the machine running the test, so the expected hour changes
  // with it. The seconds are dropped.
  const QTime local = certified.toLocalTime().time();
  // The separator comes from the Italian locale whatever the machine's own is, so the expected
  // text doesn't vary with its settings.
  const QString separator = timeSeparator(QLocale(QLocale::Italian, QLocale::Italy));
  return QStringLiteral("%1%2%3")
      .arg(local.hour(), 2, 10, QChar('0'))
      .arg(separator)
      .arg(local.minute(), 2, 10, QChar('0'));
}

// Each test gets its own folder, mail server and database scenario, so contact numbers start
// afresh. A test delivers messages, runs the import, then reads the rows and files it left.
class CertifiedMailImport : public ::testing::TestWithParam<TMailProtocol> {
 protected:
  CertifiedMailImport() {
    dovecot.addUser(kUser, QStringLiteral("segreta"));
    scenario.addBaseFolder(1, dir.path());
    // The counter holds the last number used: the first message imported becomes contact 1001, the
    // next 1002, which is why the tests can name the codes outright.
    scenario.setCounter("CODICECONTATTCOUNTER", 1000);
    const bool imap = GetParam() == TMailProtocol::Imap;
    settings.porta = QString::number(dovecot.portFor(GetParam(), false));
    settings.parametri = {{"SicurezzaPOP3", "nessuna"}};
    // The protocol key is added for IMAP alone, so the POP3 runs also cover settings that don't
    // name a protocol.
    if (imap)
      settings.parametri.append(
          qMakePair(QStringLiteral("ProtocolloPosta"), QStringLiteral("imap")));
  }

  void deliver(const QByteArray& message) { dovecot.deliver(kUser, message); }

  // Runs the program with the further keys; the log lines besides the plain-text warning.
  QString run(const QList<QPair<QString, QString>>& keys = {}) {
    // The keys go into a copy: a second run in the same test starts again from the fixture's
    // settings, without the keys of the first.
    ImportSettings withKeys = settings;
    withKeys.parametri.append(keys);
    scenario.applySettings(withKeys);
    const RunResult result = scenario.run();
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, kExitCode) << result.standardError.toStdString();
    return withoutPlainTextWarning(result.standardError);
  }
  QString extracting(const QList<QPair<QString, QString>>& keys = {}) {
    QList<QPair<QString, QString>> all = {{"PostaCertificata", "estrai"}};
    all.append(keys);
    return run(all);
  }

  // Sender and title of each entry, in the order of import.
  QStringList entries() const {
    // Senders and titles come from two queries and are paired by position, which holds only
    // because both are sorted by the contact's number.
    const QStringList senders =
        scenario.rows("SELECT INDIRIZZOEMAIL FROM POSTARIC ORDER BY CODICECONTATTO");
    const QStringList titles = scenario.rows("SELECT TITOLO FROM CONTATT ORDER BY CODICE");
    // A message with a row in just one table fails here; the loop below stops at the shorter list,
    // so it can't index past the end.
    EXPECT_EQ(senders.size(), titles.size());
    QStringList result;
    for (qsizetype i = 0; i < std::min(senders.size(), titles.size()); ++i)
      result << senders[i] + '|' + titles[i];
    return result;
  }
  QString column(const QString& name, int codice) const {
    const QStringList rows = scenario.rows(
        QStringLiteral("SELECT %1 FROM CONTATT WHERE CODICE = %2").arg(name).arg(codice));
    // A missing row gives an empty string, so a check that a text is absent proves something only
    // once the row is known to exist.
    return rows.isEmpty() ? QString() : rows.first();
  }
  // The .eml is stored with its leading dots doubled, so that is undone before comparing with the
  // delivered bytes. A file that can't be opened is reported as a failure.
  QByteArray saved(int codice) const {
    QFile file(scenario.mailFolder() + QString::number(codice) + ".eml");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return undoDotStuffing(file.readAll());
  }

  // The folder must be declared before the scenario, whose initializer reads its path; it is also
  // destroyed after it.
  TempDir dir;
  DovecotServer dovecot;
  ImportScenario scenario{dir.path()};
  ImportSettings settings;
};

// An envelope, an anomaly envelope and two receipts in one mailbox; then the envelope again.
TEST_P(CertifiedMailImport, GivesEachEntryTheCertifiedFieldsAndKeepsTheEnvelopeWhole) {
  CertifiedMailBuilder builder;
  // With the two times different, the ORACONTATTO check below can tell the certified time from the
  // envelope's.
  builder.data.ora = QStringLiteral("09:15:00");  // the envelope's Date says 16:52
  const QByteArray original = sampleCertifiedOriginal(builder.data);
  const QByteArray envelope = builder.envelope(original);
  const QByteArray anomalyOriginal = sampleMessage("utf8-base64-subject.eml");
  // The order of delivery fixes the numbers used below: envelope 1001, anomaly 1002, acceptance
  // receipt 1003, delivery receipt 1004.
  for (const QByteArray& message :
       {envelope, builder.anomaly(anomalyOriginal), builder.receipt("accettazione"),
        builder.receipt("avvenuta-consegna")})
    deliver(message);

  EXPECT_TRUE(extracting().trimmed().isEmpty());
  const TInternetMessage sent = parsed(original);
  const TInternetMessage anomaly = parsed(anomalyOriginal);
  const QString order = builder.data.oggetto;
  // Titles are cut to 50 characters, prefix included: "ANOMALIA MESSAGGIO: " takes 20, leaving 30
  // for the anomaly's subject. The acceptance receipt is listed under the sender, the delivery
  // receipt under the first recipient.
  EXPECT_EQ(entries(),
            QStringList({builder.data.mittente + "|" + sent.Subject().left(50),
                         anomaly.SenderAddress() + "|" +
                             ("ANOMALIA MESSAGGIO: " + anomaly.Subject()).left(50),
                         builder.data.mittente + "|Ricevuta di accettazione: " + order,
                         builder.data.destinatari.first() + "|Ricevuta di consegna: " + order}));
  EXPECT_EQ(column("NOTE", 1001), sent.BodyText());
  EXPECT_EQ(column("ORACONTATTO", 1001), contactTime(builder.data.giorno, builder.data.ora, 3600));
  EXPECT_EQ(column("NOTE", 1002), anomaly.BodyText());
  const QString receipt = column("NOTE", 1004);
  EXPECT_TRUE(receipt.contains(builder.data.destinatari.first()) && receipt.contains(order))
      << receipt.toStdString();
  // The comparison is with the whole signed envelope, not the original inside it, although the
  // entry's fields come from the original.
  EXPECT_EQ(saved(1001), envelope);
  EXPECT_TRUE(dovecot.messages(kUser).isEmpty());

  // The same certified message again is found as a duplicate of its entry.
  deliver(envelope);
  // The entry holds the certified fields, not the envelope's, so the duplicate search has to match
  // on those. The count stays at four.
  const QString second = extracting();
  EXPECT_TRUE(second.contains("Trovato contatto già creato")) << second.toStdString();
  EXPECT_EQ(entries().size(), 4);
}

INSTANTIATE_TEST_SUITE_P(Protocols, CertifiedMailImport, kMailProtocols,
                         [](const auto& info) { return protocolName(info.param); });

// The rest holds for either protocol: POP3 alone.
class CertifiedMailCases : public CertifiedMailImport {};

// Three envelopes differ in one respect each: content changed after signing, a signer outside the
// configured authority, and neither. They become 1001, 1002 and 1003.
TEST_P(CertifiedMailCases, ASignatureThatDoesNotVerifyIsSaidAndTheMessageImported) {
  CertifiedMailBuilder altered;
  altered.alteredAfterSigning = true;
  CertifiedMailBuilder untrusted;
  untrusted.signer = TestCertificates::instance().untrustedProvider();
  untrusted.data.oggetto = QStringLiteral("Fattura 7");
  CertifiedMailBuilder trusted;
  trusted.data.oggetto = QStringLiteral("Contratto");
  for (const auto* builder : {&altered, &untrusted, &trusted})
    deliver(builder->envelope(sampleCertifiedOriginal(builder->data)));

  const QString log = extracting({{"CertificatiPEC", TestCertificates::instance().authority()}});
  // One occurrence of each line shows that the altered message isn't also reported as unlisted,
  // nor the unlisted one as badly signed.
  EXPECT_EQ(log.count(kBrokenSignature), 1) << log.toStdString();
  EXPECT_EQ(log.count("non è di un gestore elencato in CertificatiPEC"), 1) << log.toStdString();
  EXPECT_FALSE(log.contains("Contratto")) << log.toStdString();
  // This must stop the test on failure: without a row 1003, the check that its note has no warning
  // would pass on an empty string.
  ASSERT_EQ(entries().size(), 3);
  EXPECT_TRUE(column("NOTE", 1001).startsWith("ATTENZIONE: " + kBrokenSignature));
  EXPECT_TRUE(column("NOTE", 1002).startsWith("ATTENZIONE: "));
  EXPECT_FALSE(column("NOTE", 1003).startsWith("ATTENZIONE: "));
  // An unlisted signer adds a warning to the note, but the title is still the certified subject.
  EXPECT_EQ(column("TITOLO", 1002), QStringLiteral("Fattura 7"));
}

// Certified mail that cannot be read is imported as it comes, with one line each.
TEST_P(CertifiedMailCases, DamagedCertifiedDataLeavesTheMessageAsItCame) {
  const QByteArray secret = "contenuto-riservato-del-file";
  TempDir files;
  const QString secretFile = files.path() + "/segreto.txt";
  QFile file(secretFile);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(secret);
  file.close();
  // Nested entities: c is ten b, b is ten a, and a is ten characters, so the sender would expand
  // to 1000 characters.
  const QByteArray laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE postacert [<!ENTITY a \"ahahahahah\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "]><postacert tipo=\"posta-certificata\"><intestazione><mittente>&c;</mittente>"
      "</intestazione></postacert>";
  // Were this entity resolved, the file's content would become the sender; the checks on the log
  // and the notes look for it.
  const QByteArray external = "<?xml version=\"1.0\"?><!DOCTYPE postacert [<!ENTITY x SYSTEM \"" +
                              QUrl::fromLocalFile(secretFile).toEncoded() +
                              "\">]><postacert><intestazione><mittente>&x;</mittente>"
                              "</intestazione></postacert>";
  // The filler is 1100 × 1024 = 1,126,400 bytes, a little over 1 MiB, inside a comment of
  // otherwise well-formed XML.
  QByteArray large = "<?xml version=\"1.0\"?><postacert tipo=\"posta-certificata\"><!-- ";
  large += QByteArray(1100 * 1024, 'x') + " --><intestazione/></postacert>";
  const QByteArray address =
      "<?xml version=\"1.0\"?><!DOCTYPE postacert [<!ENTITY x SYSTEM "
      "\"http://127.0.0.1:9/daticert\">]><postacert><intestazione>"
      "<mittente>&x;</mittente></intestazione></postacert>";
  QList<CertifiedMailBuilder> damaged(7);
  damaged[0].withDaticert = false;
  damaged[1].withPostacert = false;
  // The text breaks off with its three elements still open, so it isn't well-formed.
  damaged[2].daticertText = QByteArray("<postacert><intestazione><mittente>a@b.example");
  damaged[3].daticertText = laughs;
  damaged[4].daticertText = external;
  damaged[5].daticertText = large;
  damaged[6].daticertText = address;
  // Each its own subject: imported as they come, they would otherwise be one another's duplicates.
  for (qsizetype i = 0; i < damaged.size(); ++i) {
    // The subject, from "Ordine n. 40" to "Ordine n. 46", must be set before the original and the
    // envelope are built from the data.
    damaged[i].data.oggetto = QStringLiteral("Ordine n. %1").arg(40 + i);
    deliver(damaged[i].envelope(sampleCertifiedOriginal(damaged[i].data)));
  }

  const QString log = extracting();
  EXPECT_EQ(log.count(kUnreadable), damaged.size()) << log.toStdString();
  EXPECT_FALSE(log.contains(QString::fromLatin1(secret)));
  const QStringList rows = entries();
  // Without this stop, an empty list would let the loop below pass with nothing checked.
  ASSERT_EQ(rows.size(), damaged.size());
  // The provider's address and the envelope's own subject prefix show that the outer message was
  // imported, not the certified fields.
  for (const QString& row : rows)
    EXPECT_TRUE(row.startsWith(kProviderAddress + "|POSTA CERTIFICATA: ")) << row.toStdString();
  EXPECT_FALSE(scenario.rows("SELECT NOTE FROM CONTATT").join('\n').contains(secret));
}

TEST_P(CertifiedMailCases, InvariataImportsEverythingAsItComes) {
  CertifiedMailBuilder builder;
  const QByteArray envelope = builder.envelope(sampleCertifiedOriginal(builder.data));
  CertifiedMailBuilder altered;
  altered.alteredAfterSigning = true;
  altered.data.oggetto = QStringLiteral("Modificato");
  CertifiedMailBuilder damaged;
  damaged.withDaticert = false;
  damaged.data.oggetto = QStringLiteral("Senza dati");
  const QList<QByteArray> messages = {envelope, builder.anomaly(sampleMessage("dot-lines.eml")),
                                      builder.receipt("avvenuta-consegna"),
                                      altered.envelope(sampleCertifiedOriginal(altered.data)),
                                      damaged.envelope(sampleCertifiedOriginal(damaged.data))};
  for (const QByteArray& message : messages) deliver(message);

  // No PostaCertificata key is given, so this exercises the default. The log must stay empty even
  // for the altered signature and the absent certified data.
  EXPECT_TRUE(run().trimmed().isEmpty());
  QStringList expected;
  for (const QByteArray& message : messages) {
    const TInternetMessage asItComes = parsed(message);
    expected << asItComes.SenderAddress() + "|" + asItComes.Subject().left(50);
  }
  EXPECT_EQ(entries(), expected);
  // A fixed text beside the parsed expectations: it would catch the parser itself returning the
  // inner message's sender or subject.
  EXPECT_TRUE(entries().first().startsWith(kProviderAddress + "|POSTA CERTIFICATA: "));
  EXPECT_EQ(column("NOTE", 1001), parsed(envelope).BodyText());
  EXPECT_EQ(saved(1001), envelope);
}

INSTANTIATE_TEST_SUITE_P(Pop3, CertifiedMailCases, ::testing::Values(TMailProtocol::Pop3),
                         [](const auto& info) { return protocolName(info.param); });

}  // namespace
