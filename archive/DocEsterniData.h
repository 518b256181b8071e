#pragma once
// An external document of the archive: a file registered by its base folder, its partial path
// below that folder and its name.
#include <QString>
#include <QtGlobal>

#include "platform/DayCount.h"

class TDocEsterniData {
 public:
  // Column widths of the archive; longer texts are cut to them without a report (counted in
  // UTF-16 code units).
  static constexpr qsizetype kMaxPercorsoParziale = 200;
  static constexpr qsizetype kMaxNomeFile = 255;

  TDocEsterniData() = default;

  // 0 while the document is not stored.
  int Id() const { return FId; }
  void SetId(int value) { FId = value; }
  // Key of the base folder the file lies under.
  int PercorsoBase() const { return FPercorsoBase; }
  void SetPercorsoBase(int value) { FPercorsoBase = value; }
  // The file's folder below the base folder; empty when it lies in the base folder itself.
  const QString& PercorsoParziale() const { return FPercorsoParziale; }
  void SetPercorsoParziale(const QString& value) {
    FPercorsoParziale = value.left(kMaxPercorsoParziale);
  }
  // The file's name with its extension.
  const QString& NomeFile() const { return FNomeFile; }
  void SetNomeFile(const QString& value) { FNomeFile = value.left(kMaxNomeFile); }
  // When the document was registered; 0 means none.
  TDateTime DataOraInserimento() const { return FDataOraInserimento; }
  void SetDataOraInserimento(TDateTime value) { FDataOraInserimento = value; }
  // Number of the operator who registered it; 0 means none.
  qint16 OperatoreInserimento() const { return FOperatoreInserimento; }
  void SetOperatoreInserimento(qint16 value) { FOperatoreInserimento = value; }
  // Kind of document; the mail import registers its messages as 1.
  qint16 Tipo() const { return FTipo; }
  void SetTipo(qint16 value) { FTipo = value; }

  // Copies every field as it stands (the texts are already within their limits).
  void Assign(const TDocEsterniData& AFrom);

 private:
  int FId = 0;
  int FPercorsoBase = 0;
  QString FPercorsoParziale;
  QString FNomeFile;
  TDateTime FDataOraInserimento = 0;
  qint16 FOperatoreInserimento = 0;
  qint16 FTipo = 0;
};
