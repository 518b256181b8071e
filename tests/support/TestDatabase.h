#pragma once
// Throw-away embedded Firebird databases for tests: each lives in its own temporary folder,
// which is removed with the fixture.
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "db/IBDatabase.h"

// A temporary folder that is removed on scope exit; paths end without a separator.
class TempDir {
 public:
  TempDir();
  const QString& path() const { return path_; }
  QString file(const QString& name) const { return path_ + "/" + name; }

 private:
  QTemporaryDir dir_;
  QString path_;
};

// Creates a new database file at path (page size 4096, dialect 3 unless told) and returns it
// connected.
std::unique_ptr<TIBDatabase> createDatabase(const QString& path, int dialect = 3);
// Opens an existing database file embedded.
std::unique_ptr<TIBDatabase> openDatabase(const QString& path);
// Runs one statement (DDL or DML) in its own transaction and commits.
void execSql(TIBDatabase& database, const QString& sql);
// The rows of a query in a transaction of its own, each as its columns' texts joined by "|"
// (NULL as "<null>").
QStringList queryRows(TIBDatabase& database, const QString& sql);
// Runs a script of statements separated by ";" at line ends ("--" comments allowed).
void execScript(TIBDatabase& database, const QString& fileName);
// The company tables and counters of scripts/company-schema.sql.
void applyCompanySchema(TIBDatabase& database);
QString sourcePath(const QString& relative);
