// Situations and their stored texts.
#include <gtest/gtest.h>

#include "archive/DocEsterniCollData.h"
#include "archive/PercorsiBaseData.h"
#include "archive/Situazione.h"

namespace {

// The ordinal is written out beside the enumerator, so reordering the enumeration fails the test
// even if the texts still convert correctly.
struct StoredText {
  TSituazione situazione;
  int ordinal;
  const char* text;
};

// Only CONTATTI is stored wholly in capitals apart from the abbreviation DDT, so a text cannot be
// derived from the enumerator's name. The empty text belongs to sNonAssegnata.
const StoredText kStoredTexts[] = {
    {sNonAssegnata, 0, ""},     {sOrdC, 1, "OrdC"},
    {sOrdF, 2, "OrdF"},         {sCorr, 3, "Corr"},
    {sDDT, 4, "DDT"},           {sDDTCar, 5, "DDTCar"},
    {sFatture, 6, "Fatture"},   {sFattureCar, 7, "FattureCar"},
    {sContatti, 8, "CONTATTI"}, {sFileCli, 9, "FileCli"},
};

// CastSituazione and CastTipoCollegamento each have two directions, and the argument's type picks
// one: a situation gives its text, a text gives its situation.
TEST(Situazione, EachSituationHasItsOrdinalAndStoredTextBothWays) {
  // Checked at compile time: a wider underlying type stops the build.
  static_assert(sizeof(TSituazione) == 1);
  for (const StoredText& entry : kStoredTexts) {
    const QString text = QString::fromLatin1(entry.text);
    EXPECT_EQ(static_cast<int>(entry.situazione), entry.ordinal);
    EXPECT_EQ(TPercorsiBaseData::CastSituazione(entry.situazione), text) << entry.text;
    EXPECT_EQ(TPercorsiBaseData::CastSituazione(text), entry.situazione) << entry.text;
    // Links convert the same way.
    EXPECT_EQ(TDocEsterniCollData::CastTipoCollegamento(entry.situazione), text) << entry.text;
    EXPECT_EQ(TDocEsterniCollData::CastTipoCollegamento(text), entry.situazione) << entry.text;
  }
}

// Matching respects letter case and trims nothing: "CONTATTI " with its final blank and " OrdC"
// with its leading one both fail to match.
TEST(Situazione, TextsThatAreNoStoredTextExactlyGiveNonAssegnata) {
  const char* const texts[] = {"Contatti", "contatti", "CONTATTI ", " OrdC",     "ordc",
                               "ORDC",     "ddt",      "Fattura",   "sContatti", "X"};
  for (const char* text : texts) {
    EXPECT_EQ(TPercorsiBaseData::CastSituazione(QString::fromLatin1(text)), sNonAssegnata) << text;
    EXPECT_EQ(TDocEsterniCollData::CastTipoCollegamento(QString::fromLatin1(text)), sNonAssegnata)
        << text;
  }
  EXPECT_EQ(TPercorsiBaseData::CastSituazione(QString()), sNonAssegnata);
}

// The setter takes either a situation or a text. An unknown text such as "Contatti" raises no
// error but reads back as sNonAssegnata, the same answer an unset link gives.
TEST(Situazione, LinkTypeIsSetAndReadAsSituation) {
  TDocEsterniCollData link;
  EXPECT_EQ(link.GetTipoCollegamento(), sNonAssegnata);
  link.SetTipoCollegamento(sContatti);
  EXPECT_EQ(link.TipoCollegamento(), QStringLiteral("CONTATTI"));
  EXPECT_EQ(link.GetTipoCollegamento(), sContatti);
  link.SetTipoCollegamento(QStringLiteral("Contatti"));
  EXPECT_EQ(link.GetTipoCollegamento(), sNonAssegnata);
  link.SetTipoCollegamento(QStringLiteral("FattureCar"));
  EXPECT_EQ(link.GetTipoCollegamento(), sFattureCar);
  link.SetTipoCollegamento(sNonAssegnata);
  EXPECT_TRUE(link.TipoCollegamento().isEmpty());
}

}  // namespace
