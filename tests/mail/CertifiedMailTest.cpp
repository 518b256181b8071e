// Certified mail read as the import takes it: recognition by the headers, the fields of the
// envelope, of an anomaly and of receipts, built as providers build them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "mail/message/CertifiedMail.h"
#include "mail/message/InternetMessage.h"
#include "tests/support/CertifiedMailBuilder.h"
#include "tests/support/SampleMessages.h"

namespace {

// Central European time with its summer rule, so local-time conversions are deterministic.
const bool kLocalTimeZone = [] {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // The initializer runs before main, so the zone is already in force when the tests and their
  // tables build local times. Without it the expected hours would depend on the machine running
  // the tests.
  return true;
}();

using Kind = TCertifiedMail::Kind;
using Setup = std::function<void(CertifiedMailBuilder&)>;

// The four addresses differ so that a check on the sender shows which source was used: the
// certification data, the X-header style perContoDi value, the carried message's From, or the
// provider's own address.
const QString kMittente = QStringLiteral("mario.rossi@pec.fornitore.example");
const QString kPerContoDi = QStringLiteral("per.conto@pec.fornitore.example");
const QString kOriginalFrom = QStringLiteral("mario@fornitore.example");
const QString kProvider = QStringLiteral("posta-certificata@pec.gestore.example");

// A time on 7 November 2014, the day used by the builder's data. The summer rule has ended by
// then, so local time is one hour ahead of UTC, matching the +0100 in the receipts' sentences.
QDateTime local(int h, int mi, int s) {
  return QDateTime(QDate(2014, 11, 7), QTime(h, mi, s));
}

// Throws when nothing is read, because a gtest ASSERT cannot be used in a function that returns a
// value; the uncaught exception fails the calling test. The empty options name no trust file, so
// the signature checks in these tests concern intactness and not who signed.
TCertifiedMail read(const QByteArray& raw) {
  std::optional<TCertifiedMail> mail = readCertifiedMail(raw, {});
  if (!mail) throw std::runtime_error("not read as certified mail");
  return *mail;
}

// An original whose sender differs from daticert's mittente, so that each source shows.
QByteArray original(bool withFrom = true) {
  // The order of the two replacements matters. The From line is searched for with kMittente in it,
  // so it has to be removed before that address is changed to kOriginalFrom; the other way round
  // the search would find nothing and the line would stay.
  QByteArray message = sampleCertifiedOriginal();
  if (!withFrom) message.replace("From: \"Mario Rossi\" <" + kMittente.toUtf8() + ">\r\n", "");
  return message.replace(kMittente.toUtf8(), kOriginalFrom.toUtf8());
}

// --- Recognition: the header block alone, names in any case, folded lines, either line end.

struct Recognition {
  // One header block and whether it must be recognised. The raw text is a C string, so a case
  // cannot hold a NUL byte: the conversion to QByteArray would stop there.
  const char* name;
  const char* raw;
  bool certified;
};
void PrintTo(const Recognition& r, std::ostream* out) {
  *out << r.name;
}

class LooksCertified : public ::testing::TestWithParam<Recognition> {};

TEST_P(LooksCertified, ByTheHeaderBlockAlone) {
  EXPECT_EQ(looksCertified(QByteArray(GetParam().raw)), GetParam().certified);
}

// The negative cases mark the limits of the match. A name after a leading blank continues the
// Subject above it, a name after the empty line is body text, and X-Trasporto-Interno or
// X-Ricevuta2 merely begin like a known name. The positive ones include a header block that ends
// with the data, without an empty line.
INSTANTIATE_TEST_SUITE_P(
    Cases, LooksCertified,
    ::testing::Values(
        Recognition{"Envelope", "From: a@b\r\nX-Trasporto: posta-certificata\r\n\r\nciao\r\n",
                    true},
        Recognition{"ReceiptInLowerCase", "x-ricevuta: accettazione\r\nFrom: a@b\r\n\r\n", true},
        Recognition{"OtherCaseAndBlankBeforeTheColon", "X-TRASPORTO : errore\r\n\r\n", true},
        Recognition{"FoldedValue", "Subject: a\r\nX-Trasporto:\r\n posta-certificata\r\n\r\n",
                    true},
        Recognition{"LineFeedsOnly", "From: a@b\nX-Ricevuta: avvenuta-consegna\n\nciao\n", true},
        Recognition{"NoBodyAtAll", "From: a@b\r\nX-Ricevuta: accettazione", true},
        Recognition{"Ordinary", "From: a@b\r\nSubject: ordine\r\n\r\nciao\r\n", false},
        Recognition{"NameInsideAFoldedLine", "Subject: a\r\n X-Trasporto: errore\r\n\r\n", false},
        Recognition{"NameInTheBody", "From: a@b\r\n\r\nX-Trasporto: posta-certificata\r\n", false},
        Recognition{"NameInTheBodyAfterLineFeeds", "From: a@b\n\nX-Ricevuta: accettazione\n",
                    false},
        Recognition{"OtherFieldsOfReceipts",
                    "X-TipoRicevuta: completa\r\nX-Riferimento-Message-ID: <a@b>\r\n\r\n", false},
        Recognition{"LongerName", "X-Trasporto-Interno: si\r\nX-Ricevuta2: no\r\n\r\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What is not certified mail is left to the ordinary reading.

TEST(CertifiedMail, WhatIsNotCertifiedMailIsNotRead) {
  EXPECT_FALSE(readCertifiedMail(sampleMessage("utf8-base64-subject.eml"), {}));
  QByteArray other = CertifiedMailBuilder().envelope(original());
  // The header is still present, but with a value that is neither an envelope's nor an anomaly's.
  // The result must be empty, so the value counts here and not just the name.
  other.replace("X-Trasporto: posta-certificata", "X-Trasporto: altro");
  EXPECT_FALSE(readCertifiedMail(other, {}));
}

// --- The transport envelope: the certified message's sender, subject, text and date.

struct EnvelopeCase {
  // One envelope and what must be read from it. Only the sender and date are listed as expected
  // values; the subject and text are worked out in the test from original. A null setup or retouch
  // means the step is skipped.
  const char* name;
  Setup setup;
  QByteArray original;
  QString sender;
  QDateTime date;
  std::function<void(QByteArray&)> retouch = nullptr;  // on the bytes built
};
void PrintTo(const EnvelopeCase& c, std::ostream* out) {
  *out << c.name;
}

class CertifiedEnvelope : public ::testing::TestWithParam<EnvelopeCase> {};

// The expected subject and text come from loading the same original with TInternetMessage, so each
// case also requires that a carried message reads just as it would if it had arrived by itself.
TEST_P(CertifiedEnvelope, TakesTheCertifiedSenderSubjectTextAndDate) {
  const EnvelopeCase& c = GetParam();
  CertifiedMailBuilder builder;
  // Given before the case's setup runs, so that a setup can clear it again, as
  // ProviderAloneWithoutAnyOther does.
  builder.perContoDi = kPerContoDi;
  if (c.setup) c.setup(builder);
  QByteArray raw = builder.envelope(c.original);
  // Setup changes what gets built and signed, while retouch edits the finished bytes. The
  // signature must still verify afterwards, so a retouch here has to stay outside the signed part,
  // as the outer X-Trasporto header does.
  if (c.retouch) c.retouch(raw);
  const TCertifiedMail mail = read(raw);
  TInternetMessage carried;
  carried.LoadFromBytes(c.original);

  EXPECT_EQ(mail.kind, Kind::Envelope);
  EXPECT_EQ(mail.sender, c.sender);
  EXPECT_EQ(mail.subject, carried.Subject());
  EXPECT_EQ(mail.body, carried.BodyText());
  EXPECT_EQ(dateTimeOf(mail.date), c.date) << qPrintable(dateTimeOf(mail.date).toString());
  EXPECT_EQ(mail.signature, TCertifiedMail::Signature::Verified)
      << qPrintable(mail.signatureProblem);
}

// Takes away the first choice for the sender, so that the cases using it reach the fallbacks.
void noMittente(CertifiedMailBuilder& b) {
  b.data.mittente.clear();
}

// Two times tell the date's source apart: the certified one is 16:52:00 and the envelope's Date is
// 16:52:03. The zone case keeps 16:52:00 but reads it at -0330, which is 20:22:00 UTC and so
// 21:22:00 local. The sender cases remove one source at a time and show the order: mittente, then
// the carried From, then perContoDi, then the provider's address.
INSTANTIATE_TEST_SUITE_P(
    Cases, CertifiedEnvelope,
    ::testing::Values(
        EnvelopeCase{"Certified", nullptr, original(), kMittente, local(16, 52, 0)},
        // The certified time is the provider's, in its zone.
        EnvelopeCase{"CertifiedInAnotherZone", [](auto& b) { b.data.zona = "-0330"; }, original(),
                     kMittente, QDateTime(QDate(2014, 11, 7), QTime(21, 22, 0))},
        EnvelopeCase{"SenderFromPostacertWithoutMittente", noMittente, original(), kOriginalFrom,
                     local(16, 52, 0)},
        EnvelopeCase{"SenderFromPerContoDiWithoutMittenteNorFrom", noMittente, original(false),
                     kPerContoDi, local(16, 52, 0)},
        EnvelopeCase{"ProviderAloneWithoutAnyOther",
                     [](auto& b) {
                       // The provider's address is the last resort, so all three earlier sources
                       // have to go: mittente and perContoDi here, and From through
                       // original(false).
                       noMittente(b);
                       b.perContoDi.clear();
                     },
                     original(false), kProvider, local(16, 52, 0)},
        // Without a certified time, or with one that cannot be read: the envelope's Date.
        EnvelopeCase{"DateFromTheEnvelopeWithoutData", [](auto& b) { b.data.giorno.clear(); },
                     original(), kMittente, local(16, 52, 3)},
        EnvelopeCase{"DateFromTheEnvelopeWithAZoneByName", [](auto& b) { b.data.zona = "CET"; },
                     original(), kMittente, local(16, 52, 3)},
        EnvelopeCase{"DateFromTheEnvelopeWithAnImpossibleDay",
                     [](auto& b) { b.data.giorno = "31/02/2014"; }, original(), kMittente,
                     local(16, 52, 3)},
        EnvelopeCase{"NoDateAtAll",
                     [](auto& b) {
                       // Clearing ora leaves no usable certified time, and clearing date removes
                       // the envelope's fallback. With both gone the expected date is that of the
                       // value 0, and the message is still read.
                       b.data.ora.clear();
                       b.date.clear();
                     },
                     original(), kMittente, dateTimeOf(0)},
        // Without the document type line, as some providers write it.
        EnvelopeCase{"WithoutDoctype", [](auto& b) { b.data.doctype.clear(); }, original(),
                     kMittente, local(16, 52, 0)},
        EnvelopeCase{
            "HeaderNameAndValueInOtherCases", nullptr, original(), kMittente, local(16, 52, 0),
            [](QByteArray& raw) {
              // Changes the case of both name and value and also folds the value onto a line of
              // its own, so the reader must unfold before it compares, and compare without regard
              // to case.
              raw.replace("X-Trasporto: posta-certificata", "x-TRASPORTO:\r\n  Posta-Certificata");
            }},
        // The carried message read by every rule of an ordinary one: charsets, encoded words,
        // a multipart's text before its first part.
        EnvelopeCase{"CarriedLatin1QuotedPrintable", nullptr,
                     sampleMessage("latin1-qp-subject.eml"), kMittente, local(16, 52, 0)},
        EnvelopeCase{"CarriedWindows1252", nullptr, sampleMessage("cp1252-euro.eml"), kMittente,
                     local(16, 52, 0)},
        EnvelopeCase{"CarriedWithoutCharset", nullptr, sampleMessage("no-charset-8bit.eml"),
                     kMittente, local(16, 52, 0)},
        EnvelopeCase{"CarriedMultipart", nullptr, sampleMessage("multipart-prologue.eml"),
                     kMittente, local(16, 52, 0)},
        EnvelopeCase{"CarriedWithLeadingDots", nullptr, sampleMessage("dot-lines.eml"), kMittente,
                     local(16, 52, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// The envelope holds two texts, the provider's notice and the sender's message. Checking the start
// and the absence of the notice's words catches both a wrong choice and the two being joined.
TEST(CertifiedEnvelope, TheCarriedTextIsTheSendersNotTheProvidersNotice) {
  const TCertifiedMail mail = read(CertifiedMailBuilder().envelope(original()));
  EXPECT_TRUE(mail.body.startsWith(QStringLiteral("Buongiorno,\r\nvi inviamo l'ordine n. 42")))
      << qPrintable(mail.body);
  EXPECT_FALSE(mail.body.contains(QStringLiteral("posta certificata")));
  EXPECT_EQ(mail.subject, QStringLiteral("Ordine n. 42"));
}

// --- Anomaly envelopes: visibly not certified, fields from the message they carry.

TEST(CertifiedAnomaly, TakesTheCarriedMessageUnderAPrefixAndTheEnvelopesDate) {
  // This sample has a sender of its own, unlike the addresses used by the builder, so the sender
  // check proves that the carried message was read.
  const QByteArray carriedBytes = sampleMessage("utf8-base64-subject.eml");
  TInternetMessage carried;
  carried.LoadFromBytes(carriedBytes);
  const TCertifiedMail mail = read(CertifiedMailBuilder().anomaly(carriedBytes));
  EXPECT_EQ(mail.kind, Kind::Anomaly);
  EXPECT_EQ(mail.sender, QStringLiteral("mario.rossi@example.it"));
  EXPECT_EQ(mail.subject, QStringLiteral("ANOMALIA MESSAGGIO: ") + carried.Subject());
  EXPECT_EQ(mail.body, carried.BodyText());
  // An anomaly is dated by the envelope's Date, hence the 3 seconds, where a certified envelope
  // would give 16:52:00.
  EXPECT_EQ(dateTimeOf(mail.date), local(16, 52, 3));
  EXPECT_EQ(mail.signature, TCertifiedMail::Signature::Verified)
      << qPrintable(mail.signatureProblem);
}

// Empty bytes stand for an anomaly that carries no message. Sender, subject and text then all come
// from the provider's envelope, and the exact comparison of the subject makes sure that the prefix
// appears a single time.
TEST(CertifiedAnomaly, WithoutACarriedMessageTakesTheProvidersSubjectOnceAndItsNotice) {
  const TCertifiedMail mail = read(CertifiedMailBuilder().anomaly({}));
  EXPECT_EQ(mail.kind, Kind::Anomaly);
  EXPECT_EQ(mail.sender, kProvider);
  EXPECT_EQ(mail.subject, QStringLiteral("ANOMALIA MESSAGGIO: Ordine n. 42"));
  EXPECT_TRUE(mail.body.startsWith(QStringLiteral("Messaggio di posta certificata\r\n")))
      << qPrintable(mail.body);
  // The accented letter also checks that the notice was decoded by its charset before being used
  // as the text.
  EXPECT_TRUE(mail.body.contains(QStringLiteral("che non è un messaggio di posta certificata")));
  EXPECT_EQ(dateTimeOf(mail.date), local(16, 52, 3));
}

// --- Receipts: the counterpart, the kind in words, what was certified to whom and when.

struct ReceiptCase {
  // One receipt: kind is the value given to the builder, and the rest is what must be read. The
  // body is checked by its first and last lines, which leaves the lines between them free to vary.
  const char* name;
  const char* kind;
  Setup setup;
  QString sender;
  QString subject;
  QString firstLine;
  QString lastLine;
};
void PrintTo(const ReceiptCase& c, std::ostream* out) {
  *out << c.name;
}

class CertifiedReceipt : public ::testing::TestWithParam<ReceiptCase> {};

TEST_P(CertifiedReceipt, SaysWhatWasCertifiedToWhomAndWhen) {
  const ReceiptCase& c = GetParam();
  CertifiedMailBuilder builder;
  if (c.setup) c.setup(builder);
  const TCertifiedMail mail = read(builder.receipt(QString::fromLatin1(c.kind)));
  EXPECT_EQ(mail.kind, Kind::Receipt);
  // The kind is stored in lower case whatever the header's spelling, so AVVENUTA-CONSEGNA becomes
  // avvenuta-consegna and code comparing kinds needs one form.
  EXPECT_EQ(mail.receipt, QString::fromLatin1(c.kind).toLower());
  EXPECT_EQ(mail.sender, c.sender);
  EXPECT_EQ(mail.subject, c.subject);
  const QStringList lines = mail.body.split(QStringLiteral("\r\n"));
  // Splitting text that ends in CR LF leaves an empty last piece: two lines "a" and "b" give "a",
  // "b" and "". Three pieces are therefore the least that holds a separate first and last line,
  // and the index size() - 2 below relies on it.
  ASSERT_GE(lines.size(), 3) << qPrintable(mail.body);
  EXPECT_EQ(lines.first(), c.firstLine);
  EXPECT_EQ(lines.last(), QString());  // every line ends in CR LF
  EXPECT_EQ(lines[lines.size() - 2], c.lastLine);
  // Receipts take the certified time, 16:52:00, and not the Date three seconds later.
  EXPECT_EQ(dateTimeOf(mail.date), local(16, 52, 0));
  EXPECT_EQ(mail.signature, TCertifiedMail::Signature::Verified)
      << qPrintable(mail.signatureProblem);
}

// The closing line of a receipt in these cases, except where erroreEsteso is set: there the error
// line comes last.
const QString kIdLine =
    QStringLiteral("Identificativo: opec275.20141107165200.04321.01.1.1@pec.gestore.example");
const QString kDelivered = QStringLiteral("ufficio@pec.ditta.example");
// Builds the first line around the part that differs by kind. The event starts with its own blank,
// since %1 and %2 touch, and is decoded as UTF-8 because of its accented letters.
QString sentence(const char* event) {
  return QStringLiteral(
             "Il messaggio \"Ordine n. 42\" inviato da %1%2 il 07/11/2014 alle 16:52:00 "
             "(+0100).")
      .arg(kMittente, QString::fromUtf8(event));
}

// A delivery receipt has the recipient as its sender, and the other kinds have the original
// sender. When consegna names another address, both the sender and the sentence follow it. An
// unknown kind is not refused: it gets a general subject and sentence that quote the kind as
// received.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CertifiedReceipt,
    ::testing::Values(
        ReceiptCase{"Acceptance", "accettazione", nullptr, kMittente,
                    "Ricevuta di accettazione: Ordine n. 42",
                    sentence(" a ufficio@pec.ditta.example è stato accettato dal sistema"),
                    kIdLine},
        ReceiptCase{"Delivery", "avvenuta-consegna", nullptr, kDelivered,
                    "Ricevuta di consegna: Ordine n. 42",
                    sentence(" è stato consegnato a ufficio@pec.ditta.example"), kIdLine},
        ReceiptCase{"DeliveryToTheAddressDeliveredTo", "avvenuta-consegna",
                    [](auto& b) { b.data.consegna = "altro@pec.ditta.example"; },
                    "altro@pec.ditta.example", "Ricevuta di consegna: Ordine n. 42",
                    sentence(" è stato consegnato a altro@pec.ditta.example"), kIdLine},
        ReceiptCase{"DeliveryFailed", "errore-consegna",
                    [](auto& b) { b.data.erroreEsteso = "5.1.1 - casella inesistente"; }, kMittente,
                    "Avviso di mancata consegna: Ordine n. 42",
                    sentence(" non è stato consegnato a ufficio@pec.ditta.example"),
                    "Errore: 5.1.1 - casella inesistente"},
        ReceiptCase{"NotAccepted", "non-accettazione", nullptr, kMittente,
                    "Avviso di non accettazione: Ordine n. 42",
                    sentence(" a ufficio@pec.ditta.example non è stato accettato dal sistema"),
                    kIdLine},
        ReceiptCase{"TakenInCharge", "presa-in-carico", nullptr, kMittente,
                    "Ricevuta di presa in carico: Ordine n. 42",
                    sentence(" a ufficio@pec.ditta.example è stato preso in carico"), kIdLine},
        ReceiptCase{"DeliveryLate", "preavviso-errore-consegna", nullptr, kMittente,
                    "Preavviso di mancata consegna: Ordine n. 42",
                    sentence(" non risulta ancora consegnato a ufficio@pec.ditta.example"),
                    kIdLine},
        ReceiptCase{"Virus", "rilevazione-virus", nullptr, kMittente,
                    "Avviso di rilevazione virus: Ordine n. 42",
                    sentence(" a ufficio@pec.ditta.example contiene un virus"), kIdLine},
        ReceiptCase{"UnknownKind", "nuovo-tipo", nullptr, kMittente,
                    "Ricevuta di posta certificata (nuovo-tipo): Ordine n. 42",
                    sentence(" a ufficio@pec.ditta.example è oggetto di una ricevuta di tipo "
                             "\"nuovo-tipo\""),
                    kIdLine},
        ReceiptCase{"KindInCapitals", "AVVENUTA-CONSEGNA", nullptr, kDelivered,
                    "Ricevuta di consegna: Ordine n. 42",
                    sentence(" è stato consegnato a ufficio@pec.ditta.example"), kIdLine}),
    [](const auto& info) { return std::string(info.param.name); });

// The line ends on both sides of the searched text show that the provider stands alone on a line
// between the first and the last, which the table above does not check.
TEST(CertifiedReceipt, NamesTheProviderOnALineOfItsOwn) {
  const TCertifiedMail mail = read(CertifiedMailBuilder().receipt(QStringLiteral("accettazione")));
  EXPECT_TRUE(mail.body.contains(QStringLiteral("\r\nGestore: Gestore PEC di prova S.p.A.\r\n")))
      << qPrintable(mail.body);
}

TEST(CertifiedReceipt, HeaderNameInOtherCase) {
  QByteArray raw = CertifiedMailBuilder().receipt(QStringLiteral("accettazione"));
  // The colon is part of the search so that just the header's name is changed; its value stays as
  // built and must still give the kind.
  raw.replace("X-Ricevuta:", "x-RICEVUTA:");
  const TCertifiedMail mail = read(raw);
  EXPECT_EQ(mail.kind, Kind::Receipt);
  EXPECT_EQ(mail.receipt, QStringLiteral("accettazione"));
}

}  // namespace
