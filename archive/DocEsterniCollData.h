#pragma once
// A link of an external document to a business record (for the mail import, to an entry of
// the contact log).
#include <QString>
#include <memory>
#include <vector>

#include "archive/Situazione.h"

class TDocEsterniCollData {
 public:
  // Column widths of the archive; longer texts are cut to them without a report (counted in
  // UTF-16 code units).
  static constexpr qsizetype kMaxTipoCollegamento = 64;
  static constexpr qsizetype kMaxCodice = 10;
  static constexpr qsizetype kMaxDescrizione = 128;

  TDocEsterniCollData() = default;

  // 0 while the link is not stored.
  int Id() const { return FId; }
  void SetId(int value) { FId = value; }
  // Key of the linked document.
  int IdDocEsterno() const { return FIdDocEsterno; }
  void SetIdDocEsterno(int value) { FIdDocEsterno = value; }
  // Line of the link within its document.
  int NRiga() const { return FNRiga; }
  void SetNRiga(int value) { FNRiga = value; }
  // The stored text of the situation of the linked record.
  const QString& TipoCollegamento() const { return FTipoCollegamento; }
  void SetTipoCollegamento(const QString& value) {
    FTipoCollegamento = value.left(kMaxTipoCollegamento);
  }
  const QString& CodiceCliente() const { return FCodiceCliente; }
  void SetCodiceCliente(const QString& value) { FCodiceCliente = value.left(kMaxCodice); }
  const QString& CodiceFornitore() const { return FCodiceFornitore; }
  void SetCodiceFornitore(const QString& value) { FCodiceFornitore = value.left(kMaxCodice); }
  // Reference of the linked record (for sContatti, the number of the contact-log entry).
  int RifCollegamento() const { return FRifCollegamento; }
  void SetRifCollegamento(int value) { FRifCollegamento = value; }
  const QString& Descrizione() const { return FDescrizione; }
  void SetDescrizione(const QString& value) { FDescrizione = value.left(kMaxDescrizione); }

  // The link type as a situation; a text that is no stored text gives sNonAssegnata.
  TSituazione GetTipoCollegamento() const { return CastTipoCollegamento(FTipoCollegamento); }
  // Every stored text is within the link type's width.
  void SetTipoCollegamento(TSituazione AValue) { FTipoCollegamento = CastTipoCollegamento(AValue); }

  static TSituazione CastTipoCollegamento(const QString& AValue) {
    return situazioneDaTesto(AValue);
  }
  static QString CastTipoCollegamento(TSituazione AValue) { return testoSituazione(AValue); }

 private:
  int FId = 0;
  int FIdDocEsterno = 0;
  int FNRiga = 0;
  QString FTipoCollegamento;
  QString FCodiceCliente;
  QString FCodiceFornitore;
  int FRifCollegamento = 0;
  QString FDescrizione;
};

// An owning list of links, in the order they were appended; dropping the list frees them.
using TDocEsterniCollList = std::vector<std::unique_ptr<TDocEsterniCollData>>;
