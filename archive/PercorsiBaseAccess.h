#pragma once
// Reads the archive's base folders (PERCORSIBASE) and their assignment to situations
// (PERCORSIBASESITUAZIONI). Works on the connection and transaction its user hands it and
// never commits; each statement is created on first use and executed again afterwards.
#include <QObject>

#include "archive/PercorsiBaseData.h"
#include "archive/Situazione.h"

class TIBDatabase;
class TIBSQL;
class TIBTransaction;

class TPercorsiBaseAccess : public QObject {
  Q_OBJECT
 public:
  explicit TPercorsiBaseAccess(QObject* owner);

  // Not owned. Statements already created keep the connection and transaction they were
  // created with.
  TIBDatabase* Database() const { return FDatabase; }
  void SetDatabase(TIBDatabase* value) { FDatabase = value; }
  TIBTransaction* Transaction() const { return FTransaction; }
  void SetTransaction(TIBTransaction* value) { FTransaction = value; }

  // Fills ATo from the base folder with key AId; false (ATo untouched) when there is none.
  bool Load(int AId, TPercorsiBaseData& ATo);
  // Appends the base folders assigned to ASituazione, in ascending key order (a folder assigned
  // twice comes twice); false, with ATo untouched, when there is none.
  bool Load(TSituazione ASituazione, TPercorsiBaseList& ATo);
  // Appends the base folders marked for scanning (SCANNER = 1), in ascending key order.
  bool LoadScanner(TPercorsiBaseList& ATo);

 private:
  TIBSQL* GetSQLSelect1();
  TIBSQL* GetSQLSelect2();
  TIBSQL* GetSQLSelect3();
  static void AssignFromFields(TIBSQL& statement, TPercorsiBaseData& ATo);
  static bool appendRows(TIBSQL& statement, TPercorsiBaseList& ATo);

  TIBDatabase* FDatabase = nullptr;
  TIBTransaction* FTransaction = nullptr;
  // Children of this component, freed with it.
  TIBSQL* FSQLSelect1 = nullptr;
  TIBSQL* FSQLSelect2 = nullptr;
  TIBSQL* FSQLSelect3 = nullptr;
};
