#pragma once
// A temporary folder with a parameter file, a user registry and a company database, as the
// parameter store finds them in an installation.
#include <gtest/gtest.h>

#include <QString>
#include <QVariant>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <utility>

#include "db/IBDatabase.h"
#include "params/OrbIni22.h"
#include "tests/support/TestDatabase.h"

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QVariant& value, std::ostream* os) {
  if (value.isNull())
    *os << "NULL";
  else
    PrintTo(value.toString(), os);
}

// One row of UTENTI; a null QString is written as NULL.
struct UserRow {
  int codice;
  QString nome;
  QString password;
  QString ditta;
  QString tilbora;
  QString info2;
};

class ParamsFixture : public ::testing::Test {
 protected:
  static inline const QString kParamFileName = QStringLiteral("ParametriVelarin.ini");

  QString paramFile() const { return dir.file(kParamFileName); }
  QString registryPath() const { return dir.file("utenti.fdb"); }

  // Writes the parameter file: section "CONFIG" with these keys, CR LF line ends.
  void writeParams(std::initializer_list<std::pair<QString, QString>> keys);
  // The store over the parameter file of the folder.
  std::unique_ptr<TOrbIni22> store() const;

  // Creates the registry with the columns of UTENTI the store reads and writes.
  std::unique_ptr<TIBDatabase> createRegistry();
  static void insertUser(TIBDatabase& database, const UserRow& row);

  // The first column of the first row, in a transaction of its own; null for NULL or no row.
  static QVariant scalar(TIBDatabase& database, const QString& sql);

  TempDir dir;
};
