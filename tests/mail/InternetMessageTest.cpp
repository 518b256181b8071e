// Reading real-world messages (charsets, encodings, dates, multipart, address groups) and
// saving them as .eml files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>

#include "mail/message/InternetMessage.h"
#include "platform/CodePage.h"
#include "platform/DurableFile.h"
#include "platform/Errors.h"
#include "tests/support/SampleMessages.h"

namespace {

// Central European time with its summer rule, so local-time conversions are deterministic.
const bool kLocalTimeZone = [] {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // The value only gives the lambda something to initialise. Objects in one source file are
  // initialised in order, so this must stay above kMessages, whose local times are built after the
  // zone is set.
  return true;
}();

// The texts are UTF-8 and are decoded with fromUtf8 before being compared.
struct Expected {
  const char* file;
  const char* sender;
  QDateTime localDate;  // invalid: the date must be 0
  const char* subject;
  const char* body;
};
void PrintTo(const Expected& expected, std::ostream* out) {
  *out << expected.file;
}

// A QDateTime built without a zone is local time, so these values are read in the zone set above.
QDateTime local(int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi));
}

// The rows with {} for the date expect 0. In dot-lines.eml the lone dot in the middle is ordinary
// text and must not end the body. The group in empty-group-no-body.eml yields no mailbox, hence
// the empty sender.
const Expected kMessages[] = {
    {"utf8-base64-subject.eml", "mario.rossi@example.it", local(2024, 1, 15, 10, 30),
     "Preventivo n° 42 — città",
     "Buongiorno,\r\n\r\nil preventivo per la città è pronto.\r\n"
     "Prezzo: 100 €, consegna in una riga lunga che il mittente ha spezzato con un a capo "
     "morbido.\r\n-- \r\nMario\r\n"},
    // +0900 in January: 17:15 UTC the day before, 18:15 in winter time.
    {"latin1-qp-subject.eml", "fatture@fornitore.example", local(2024, 1, 15, 18, 15),
     "Fattura n° 7 è pronta", "Perché no?\r\nGrazie, àèìòù\r\n"},
    // -0700 in July: 06:30 UTC the next day, 08:30 in summer time.
    {"cp1252-euro.eml", "amministrazione@example.it", local(2024, 7, 11, 8, 30),
     "Totale € 1.234,00", "Totale: € 1.234,00\r\nVirgolette “tipografiche” e trattino – lungo\r\n"},
    // No charset anywhere: Windows-1252, for the header and the body alike.
    {"no-charset-8bit.eml",
     "vecchio.client@example.it",
     {},
     "Ordine caffè",
     "Caffè € 5 al chilo\r\n"},
    // No charset, but valid UTF-8 in the header and the body alike: read as UTF-8.
    {"no-charset-utf8.eml",
     "nuovo.client@example.it",
     {},
     "Ordine caffè",
     "Caffè € 5 al chilo, Łódź\r\n"},
    {"unknown-charset.eml", "strano@example.org", {}, "Charset sconosciuto", "naïve\r\n"},
    // Nothing before the first boundary: no body; the first mailbox of the group sends.
    {"multipart-alternative.eml", "vendite@example.it", local(2024, 3, 1, 10, 0), "Offerta", ""},
    {"multipart-prologue.eml", "m.rossi@example.it", local(2024, 3, 1, 10, 0), "Documenti allegati",
     "This is a multi-part message in MIME format.\r\n"},
    {"dot-lines.eml", "punti@example.org", local(2024, 3, 2, 12, 0), "Righe con punti",
     ".nascosta\r\n..due punti\r\n.\r\nultima\r\n"},
    {"empty-group-no-body.eml", "", local(2024, 3, 2, 12, 0), "Solo intestazioni", ""},
    {"image-only.eml", "scanner@example.com", local(2024, 3, 2, 12, 0), "Scansione", ""},
};

// Both parameterised tests below run on every sample, so a new row in kMessages is checked for
// reading and for saving.
class InternetMessageSamples : public ::testing::TestWithParam<Expected> {};

TEST_P(InternetMessageSamples, ReadsSenderDateSubjectAndBody) {
  const Expected& expected = GetParam();
  const QByteArray raw = sampleMessage(QString::fromLatin1(expected.file));
  TInternetMessage message;
  message.LoadFromBytes(raw);

  EXPECT_EQ(message.RawBytes(), raw);
  EXPECT_EQ(message.SenderAddress(), QString::fromUtf8(expected.sender));
  // Date() gives a number, which dateTimeOf turns back into local time; 0 stands for no date and
  // is compared as it is.
  if (expected.localDate.isValid()) {
    EXPECT_EQ(dateTimeOf(message.Date()), expected.localDate)
        << qPrintable(dateTimeOf(message.Date()).toString(Qt::ISODate));
  } else {
    EXPECT_EQ(message.Date(), 0.0);
  }
  EXPECT_EQ(message.Subject(), QString::fromUtf8(expected.subject));
  EXPECT_EQ(message.BodyText(), QString::fromUtf8(expected.body));
}

// SaveToFile doubles a dot at the start of a line and ends the file with a line holding only a
// dot. A line ".nascosta" is stored as "..nascosta" and "." as "..", so the closing dot stays
// distinct from the text and undoing the stuffing gives back the original bytes.
TEST_P(InternetMessageSamples, SavedFileUndoneGivesTheRetrievedBytes) {
  const QByteArray raw = sampleMessage(QString::fromLatin1(GetParam().file));
  TInternetMessage message;
  message.LoadFromBytes(raw);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("1234.eml"));
  message.SaveToFile(path);

  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray saved = file.readAll();
  EXPECT_TRUE(saved.endsWith("\r\n.\r\n"));
  EXPECT_EQ(undoDotStuffing(saved), raw);
}

INSTANTIATE_TEST_SUITE_P(RealWorld, InternetMessageSamples, ::testing::ValuesIn(kMessages),
                         [](const auto& info) {
                           // Test names may not contain dots or hyphens: "dot-lines.eml" loses its
                           // last four characters, then its hyphen, and becomes "dotlines". Two
                           // files that differ only in hyphens would clash.
                           QString name = QString::fromLatin1(info.param.file);
                           name.chop(4);
                           return name.remove(QLatin1Char('-')).toStdString();
                         });

TEST(InternetMessage, ClearEmptiesEverything) {
  TInternetMessage message;
  message.LoadFromBytes(sampleMessage(QStringLiteral("utf8-base64-subject.eml")));
  message.Clear();
  EXPECT_TRUE(message.RawBytes().isEmpty());
  EXPECT_TRUE(message.SenderAddress().isEmpty());
  EXPECT_EQ(message.Date(), 0.0);
  EXPECT_TRUE(message.Subject().isEmpty());
  EXPECT_TRUE(message.BodyText().isEmpty());
}

// The second message has neither sender nor date, so anything left over from the first would show
// in those fields.
TEST(InternetMessage, LoadingReplacesThePreviousMessage) {
  TInternetMessage message;
  message.LoadFromBytes(sampleMessage(QStringLiteral("utf8-base64-subject.eml")));
  message.LoadFromBytes("Subject: solo oggetto\r\n\r\n");
  EXPECT_TRUE(message.SenderAddress().isEmpty());
  EXPECT_EQ(message.Date(), 0.0);
  EXPECT_EQ(message.Subject(), QStringLiteral("solo oggetto"));
  EXPECT_TRUE(message.BodyText().isEmpty());
}

// With no header line the whole input becomes the body. BodyText also ends the last line with
// CRLF, though the input lacks it.
TEST(InternetMessage, TextWithoutAnyHeaderIsAllBody) {
  TInternetMessage message;
  message.LoadFromBytes("solo testo\r\nsenza intestazioni");
  EXPECT_TRUE(message.Subject().isEmpty());
  EXPECT_EQ(message.Date(), 0.0);
  EXPECT_EQ(message.BodyText(), QStringLiteral("solo testo\r\nsenza intestazioni\r\n"));
}

// Text without a charset that is not UTF-8 (a body, a header) reads in the workstation's ANSI
// code page, whichever it is.
TEST(InternetMessage, AnUnlabelledBodyThatIsNotUtf8ReadsInTheAnsiCodePage) {
  // The code page is shared by the whole process, so it must be put back for the other tests. The
  // name is captured when restore is declared, which has to come before the change below; the
  // destructor restores it however the test ends.
  struct RestoreCodePage {
    QString name = ansiCodePage();
    ~RestoreCodePage() { setAnsiCodePage(name); }
  } restore;
  // A page other than Windows-1252, to prove that the setting is obeyed: byte B9 is "ą" here but
  // "¹" in Windows-1252.
  setAnsiCodePage(QStringLiteral("windows-1250"));
  TInternetMessage message;
  // Neither part is valid UTF-8, which is what brings in the code page. In the subject, EA
  // announces two continuation bytes, but 9C is followed by a plain "l"; in the body, BF is a
  // continuation byte with nothing before it.
  message.LoadFromBytes(
      "Subject: G\xea\x9cl\xb9\r\nContent-Type: text/plain\r\n\r\nZa\xbf\xf3\xb3\xe6 "
      "g\xea\x9cl\xb9 ja\x9f\xf1\r\n");
  EXPECT_EQ(message.BodyText(), QString::fromUtf8("Zażółć gęślą jaźń\r\n"));
  // A header in raw 8-bit without encoded words, likewise.
  EXPECT_EQ(message.Subject(), QString::fromUtf8("Gęślą"));
}

// Shows both changes made on saving: ".inizio" becomes "..inizio", and the last line gets a CRLF.
// Without that CRLF the final dot would be joined to the text and would no longer stand on its own
// line.
TEST(InternetMessageSave, TerminatesAnUnterminatedLastLineBeforeTheFinalDot) {
  TInternetMessage message;
  message.LoadFromBytes("Subject: x\r\n\r\n.inizio\r\nfine senza a capo");
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("1.eml"));
  message.SaveToFile(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("Subject: x\r\n\r\n..inizio\r\nfine senza a capo\r\n.\r\n"));
}

// There is no unterminated line to close here, so no CRLF comes before the dot and the file is
// three bytes long.
TEST(InternetMessageSave, AnEmptyMessageGivesOnlyTheFinalDot) {
  TInternetMessage message;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("2.eml"));
  message.SaveToFile(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray(".\r\n"));
}

// A name already taken is the only raw copy of an older message, or a link someone planted:
// neither is written over nor followed, and nothing is left behind.
TEST(InternetMessageSave, NeverReplacesOrFollowsWhatHasTheName) {
  struct Taken {
    const char* what;
    bool link;
    // Read only when link is true.
    bool linkTargetExists;
  };
  for (const Taken taken : {Taken{"a file", false, false}, Taken{"a link", true, true},
                            Taken{"a link to nothing", true, false}}) {
    SCOPED_TRACE(taken.what);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("1234.eml"));
    const QString target = dir.filePath(QStringLiteral("altrove.txt"));
    // Much longer than the new message, so truncating the file or overwriting just its beginning
    // would be noticed.
    const QByteArray before(100000, 'x');
    if (taken.link) {
      // The link is named path and points to target. It can be created before target exists, which
      // gives the dangling case; there QFile::exists(path) would answer false, because it follows
      // the link, although the name is taken.
      ASSERT_TRUE(QFile::link(target, path));
      if (taken.linkTargetExists) {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(before);
      }
    } else {
      QFile old(path);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(before);
    }
    // Taken after the setup and before the save, then compared at the end to catch stray temporary
    // files. Hidden shows names starting with a dot and System shows broken links; sorting by name
    // makes the two lists comparable.
    const QStringList entries =
        QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    TInternetMessage message;
    message.LoadFromBytes("Subject: nuovo\r\n\r\ncorpo\r\n");
    EXPECT_THROW(message.SaveToFile(path), EFileExists);

    // The name must still be what it was: a link not replaced by a file, or a file not replaced by
    // a link.
    EXPECT_EQ(QFileInfo(path).isSymLink(), taken.link);
    // For a link the contents to check are those of its target; for a plain file, those of path
    // itself.
    QFile kept(taken.link ? target : path);
    if (!taken.link || taken.linkTargetExists) {
      ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
      EXPECT_EQ(kept.readAll(), before);
    } else {
      // Writing through the dangling link would have created its target.
      EXPECT_FALSE(kept.exists());
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
              entries);
  }
}

// The successful counterpart of the test above: after a save the folder holds the named file
// alone, with no temporary file beside it, hidden or not.
TEST(InternetMessageSave, LeavesOnlyTheFileItWrote) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("1234.eml"));
  TInternetMessage message;
  message.LoadFromBytes("Subject: nuovo\r\n\r\ncorpo\r\n");
  message.SaveToFile(path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), QByteArray("Subject: nuovo\r\n\r\ncorpo\r\n.\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("1234.eml")});
}

// SaveToFile does not create missing folders. The message must carry the path with the platform's
// own separators, so the user can tell which file failed.
TEST(InternetMessageSave, AFolderThatDoesNotExistRaisesInOutErrorNamingTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("missing/1234.eml"));
  TInternetMessage message;
  message.LoadFromBytes("Subject: x\r\n\r\n");
  try {
    message.SaveToFile(path);
    // Reached only if the save raised nothing; it ends the test there.
    FAIL() << "no error raised";
  } catch (const EInOutError& error) {
    EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(path)))
        << qPrintable(error.message());
  }
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
