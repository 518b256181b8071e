#include "archive/PercorsiBaseData.h"

#include <QLocale>

namespace {

// Linguistic upper case by the user's locale, applied the same way to both sides of a match.
QString maiuscolo(const QString& text) {
  return QLocale::system().toUpper(text);
}

// The number of leading code units of path whose upper case is upperBase, or -1. Upper-casing
// can change a text's length (German sharp s becomes SS), so the count in path need not be that
// of the base folder.
qsizetype lunghezzaCorrispondente(const QString& path, const QString& upperBase) {
  if (!maiuscolo(path).startsWith(upperBase)) return -1;
  if (maiuscolo(path.left(upperBase.size())) == upperBase) return upperBase.size();
  for (qsizetype length = 0; length <= path.size(); ++length) {
    if (maiuscolo(path.left(length)) == upperBase) return length;
  }
  return -1;
}

}  // namespace

qsizetype TPercorsiBaseData::lunghezzaBase(const QString& path, QChar separator) const {
  const QString upperBase = maiuscolo(FPercorso);
  if (upperBase.isEmpty()) return 0;
  const qsizetype length = lunghezzaCorrispondente(path, upperBase);
  if (length < 0) return -1;
  if (length == path.size() || upperBase.endsWith(separator)) return length;
  // D:\Doc is not a base folder of D:\Documenti: the match must end at a separator.
  return path.at(length) == separator ? length + 1 : -1;
}

bool TPercorsiBaseData::IsRoot(const QString& APath, QChar separator) const {
  return lunghezzaBase(APath, separator) >= 0;
}

QString TPercorsiBaseData::GetPercorsoParziale(const QString& APath, QChar separator) const {
  if (FPercorso.isEmpty()) return QString();
  const qsizetype length = lunghezzaBase(APath, separator);
  if (length < 0) return QString();
  QString parziale = APath.mid(length);
  if (parziale.endsWith(separator)) parziale.chop(1);
  return parziale;
}

void TPercorsiBaseData::Assign(const TPercorsiBaseData& AFrom) {
  FId = AFrom.FId;
  FDescrizione = AFrom.FDescrizione;
  FPercorso = AFrom.FPercorso;
}

std::unique_ptr<TPercorsiBaseData> TPercorsiBaseData::Clone() const {
  auto copia = std::make_unique<TPercorsiBaseData>();
  copia->Assign(*this);
  return copia;
}
