#pragma once
// A base folder of the document archive: a configured root folder under which registered files
// lie, and the path rules that decide whether a file lies under it and what its partial path is.
#include <QDir>
#include <QString>
#include <memory>
#include <vector>

#include "archive/Situazione.h"

// The separator of folders on this platform: backslash on Windows, slash elsewhere.
inline QChar separatoreCartelle() {
  return QDir::separator();
}

class TPercorsiBaseData {
 public:
  TPercorsiBaseData() = default;

  int Id() const { return FId; }
  void SetId(int value) { FId = value; }
  const QString& Descrizione() const { return FDescrizione; }
  void SetDescrizione(const QString& value) { FDescrizione = value; }
  // The folder as configured: a drive or network path, with or without a trailing separator.
  const QString& Percorso() const { return FPercorso; }
  void SetPercorso(const QString& value) { FPercorso = value; }

  // Whether APath lies under this base folder, letter case aside: true for the folder itself
  // and for the folders below it, always true when Percorso is empty. The match must end at a
  // separator (or at the end of APath), so D:\Doc does not contain D:\Documenti.
  bool IsRoot(const QString& APath, QChar separator = separatoreCartelle()) const;
  // The folder of APath below this base folder, in APath's own letter case and without
  // separators at either end; empty when APath is the base folder itself, does not lie under
  // it, or Percorso is empty.
  QString GetPercorsoParziale(const QString& APath, QChar separator = separatoreCartelle()) const;

  void Assign(const TPercorsiBaseData& AFrom);
  // A new copy; the caller owns it.
  std::unique_ptr<TPercorsiBaseData> Clone() const;

  static TSituazione CastSituazione(const QString& AValue) { return situazioneDaTesto(AValue); }
  static QString CastSituazione(TSituazione AValue) { return testoSituazione(AValue); }

 private:
  // The number of leading code units of path that lie under this base folder (the base and,
  // when it ends without one, the separator after it); -1 when path does not lie under it.
  qsizetype lunghezzaBase(const QString& path, QChar separator) const;

  int FId = 0;
  QString FDescrizione;
  QString FPercorso;
};

// An owning list of base folders, in the order they were appended; dropping the list frees them.
using TPercorsiBaseList = std::vector<std::unique_ptr<TPercorsiBaseData>>;
