// The archive records: initial values, length limits, copies.
#include <gtest/gtest.h>

#include <functional>

#include "archive/DocEsterniCollData.h"
#include "archive/DocEsterniData.h"
#include "archive/PercorsiBaseData.h"

namespace {

// Nothing is set before reading, so each value comes from the record's own initialisation. The
// records are const, which also shows that every reader used here can be called on a const record.
TEST(ArchiveRecords, NewRecordsHoldZerosAndEmptyTexts) {
  const TPercorsiBaseData folder;
  EXPECT_EQ(folder.Id(), 0);
  EXPECT_TRUE(folder.Descrizione().isEmpty());
  EXPECT_TRUE(folder.Percorso().isEmpty());

  const TDocEsterniData document;
  EXPECT_EQ(document.Id(), 0);
  EXPECT_EQ(document.PercorsoBase(), 0);
  EXPECT_TRUE(document.PercorsoParziale().isEmpty());
  EXPECT_TRUE(document.NomeFile().isEmpty());
  EXPECT_EQ(document.DataOraInserimento(), 0.0);
  EXPECT_EQ(document.OperatoreInserimento(), 0);
  EXPECT_EQ(document.Tipo(), 0);

  const TDocEsterniCollData link;
  EXPECT_EQ(link.Id(), 0);
  EXPECT_EQ(link.IdDocEsterno(), 0);
  EXPECT_EQ(link.NRiga(), 0);
  EXPECT_TRUE(link.TipoCollegamento().isEmpty());
  EXPECT_TRUE(link.CodiceCliente().isEmpty());
  EXPECT_TRUE(link.CodiceFornitore().isEmpty());
  EXPECT_EQ(link.RifCollegamento(), 0);
  EXPECT_TRUE(link.Descrizione().isEmpty());
}

// One limited text property: its limit, and a writer and reader on a fresh record.
struct LimitedText {
  const char* name;
  // Counted in UTF-16 code units, as QString::size() counts, not in visible characters.
  qsizetype limit;
  // std::function hides which record type the property belongs to, so properties of both document
  // and link records fit into one table.
  std::function<QString(const QString&)> writeThenRead;
};

// Record is deduced from the two member pointers. Each call of the returned function makes a new
// record, so no text from an earlier call can hide a failing setter. The getter returns a
// reference into that local record, but the lambda's deduced return type is plain QString, so the
// text is copied before the record goes.
template <typename Record>
std::function<QString(const QString&)> roundTrip(void (Record::*set)(const QString&),
                                                 const QString& (Record::*get)() const) {
  return [set, get](const QString& value) {
    Record record;
    (record.*set)(value);
    return (record.*get)();
  };
}

// The limits lie between 10 and 255, and 255 is the only odd one, which matters for characters of
// two code units. TipoCollegamento names its record type outright because its setter also accepts
// a TSituazione; the parameter type of roundTrip then selects the setter that takes text.
const LimitedText kLimitedTexts[] = {
    {"PercorsoParziale", 200,
     roundTrip(&TDocEsterniData::SetPercorsoParziale, &TDocEsterniData::PercorsoParziale)},
    {"NomeFile", 255, roundTrip(&TDocEsterniData::SetNomeFile, &TDocEsterniData::NomeFile)},
    {"TipoCollegamento", 64,
     roundTrip<TDocEsterniCollData>(&TDocEsterniCollData::SetTipoCollegamento,
                                    &TDocEsterniCollData::TipoCollegamento)},
    {"CodiceCliente", 10,
     roundTrip(&TDocEsterniCollData::SetCodiceCliente, &TDocEsterniCollData::CodiceCliente)},
    {"CodiceFornitore", 10,
     roundTrip(&TDocEsterniCollData::SetCodiceFornitore, &TDocEsterniCollData::CodiceFornitore)},
    {"Descrizione", 128,
     roundTrip(&TDocEsterniCollData::SetDescrizione, &TDocEsterniCollData::Descrizione)},
};

// Distinct characters, so a cut in the wrong place shows.
QString numbered(qsizetype length) {
  QString text;
  // The alphabet starts again after 26 characters, but a shorter text is still the beginning of a
  // longer one. With limit 10, numbered(30) must come back as "abcdefghij"; keeping the end
  // instead would give "uvwxyzabcd".
  for (qsizetype i = 0; i < length; ++i) text += QChar(char16_t(u'a' + i % 26));
  return text;
}

// The lengths sit just below, at and just above the limit, then far beyond it. Excess text must be
// cut silently, neither refused nor reported.
TEST(ArchiveRecords, LimitedTextsKeepTheirFirstCharactersUpToTheLimit) {
  for (const LimitedText& property : kLimitedTexts) {
    const qsizetype limit = property.limit;
    EXPECT_EQ(property.writeThenRead(numbered(limit - 1)), numbered(limit - 1)) << property.name;
    EXPECT_EQ(property.writeThenRead(numbered(limit)), numbered(limit)) << property.name;
    EXPECT_EQ(property.writeThenRead(numbered(limit + 1)), numbered(limit)) << property.name;
    EXPECT_EQ(property.writeThenRead(numbered(limit * 3)), numbered(limit)) << property.name;
    // QString compares a null and an empty text as equal, so this does not fix which of the two
    // comes back.
    EXPECT_EQ(property.writeThenRead(QString()), QString()) << property.name;
  }
}

TEST(ArchiveRecords, LimitsCountUtf16CodeUnits) {
  // Each of these characters lies outside the basic plane: two code units.
  const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
  // The expected sizes below rest on two code units per character, so the test stops here if that
  // does not hold.
  ASSERT_EQ(clef.size(), 2);
  for (const LimitedText& property : kLimitedTexts) {
    // Repeating the character limit times gives twice as many code units as fit. For NomeFile 510
    // units go in and 255 remain: 127 whole characters and the first half of the next.
    const QString kept = property.writeThenRead(clef.repeated(property.limit));
    EXPECT_EQ(kept.size(), property.limit) << property.name;
    // An odd limit cuts the last character in half and keeps its first code unit.
    const QString expected =
        clef.repeated(property.limit / 2) + (property.limit % 2 ? clef.left(1) : QString());
    EXPECT_EQ(kept, expected) << property.name;
  }
}

// Negative numbers and both ends of the signed 16-bit range must pass unchanged. 45321.75 has an
// exact binary form, so comparing doubles for equality is sound here.
TEST(ArchiveRecords, NumbersAndDatesAreKeptAsWritten) {
  TDocEsterniData document;
  document.SetId(7);
  document.SetPercorsoBase(-3);
  document.SetDataOraInserimento(45321.75);
  document.SetOperatoreInserimento(-32768);
  document.SetTipo(32767);
  EXPECT_EQ(document.Id(), 7);
  EXPECT_EQ(document.PercorsoBase(), -3);
  EXPECT_EQ(document.DataOraInserimento(), 45321.75);
  EXPECT_EQ(document.OperatoreInserimento(), -32768);
  EXPECT_EQ(document.Tipo(), 32767);
}

TEST(ArchiveRecords, AssignAndCloneCopyEveryField) {
  TPercorsiBaseData folder;
  folder.SetId(12);
  folder.SetDescrizione(QStringLiteral("Posta"));
  folder.SetPercorso(QStringLiteral("\\\\SERVER\\archivio\\"));

  const std::unique_ptr<TPercorsiBaseData> clone = folder.Clone();
  ASSERT_NE(clone.get(), &folder);
  EXPECT_EQ(clone->Id(), 12);
  EXPECT_EQ(clone->Descrizione(), QStringLiteral("Posta"));
  EXPECT_EQ(clone->Percorso(), QStringLiteral("\\\\SERVER\\archivio\\"));
  // Changing the source after cloning shows that the clone keeps its own text. The new value also
  // lets the later Assign check prove that the current state is copied.
  folder.SetPercorso(QStringLiteral("D:\\Altro"));
  EXPECT_EQ(clone->Percorso(), QStringLiteral("\\\\SERVER\\archivio\\")) << "a clone is a copy";

  TPercorsiBaseData target;
  target.Assign(folder);
  EXPECT_EQ(target.Id(), 12);
  EXPECT_EQ(target.Descrizione(), QStringLiteral("Posta"));
  EXPECT_EQ(target.Percorso(), QStringLiteral("D:\\Altro"));

  TDocEsterniData document;
  document.SetId(1);
  document.SetPercorsoBase(2);
  document.SetPercorsoParziale(QStringLiteral("Mail\\2024"));
  document.SetNomeFile(QStringLiteral("17.eml"));
  document.SetDataOraInserimento(45321.5);
  document.SetOperatoreInserimento(4);
  document.SetTipo(1);
  TDocEsterniData copy;
  copy.Assign(document);
  EXPECT_EQ(copy.Id(), 1);
  EXPECT_EQ(copy.PercorsoBase(), 2);
  EXPECT_EQ(copy.PercorsoParziale(), QStringLiteral("Mail\\2024"));
  EXPECT_EQ(copy.NomeFile(), QStringLiteral("17.eml"));
  EXPECT_EQ(copy.DataOraInserimento(), 45321.5);
  EXPECT_EQ(copy.OperatoreInserimento(), 4);
  EXPECT_EQ(copy.Tipo(), 1);
}

}  // namespace
