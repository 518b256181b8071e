#pragma once
// Reads and inserts the links of external documents to business records (DOCESTERNICOLL).
// Works on the connection and transaction its user hands it and never commits; each statement
// is created on first use and executed again afterwards. New keys come from the counter
// IDDOCESTERNICOLLCOUNTER.
#include <QObject>

#include "archive/DocEsterniCollData.h"
#include "archive/Situazione.h"

class TIBDatabase;
class TIBSQL;
class TIBTransaction;

class TDocEsterniCollAccess : public QObject {
  Q_OBJECT
 public:
  explicit TDocEsterniCollAccess(QObject* owner);

  // Not owned. Statements already created keep the connection and transaction they were
  // created with.
  TIBDatabase* Database() const { return FDatabase; }
  void SetDatabase(TIBDatabase* value) { FDatabase = value; }
  TIBTransaction* Transaction() const { return FTransaction; }
  void SetTransaction(TIBTransaction* value) { FTransaction = value; }

  // Stores the link; an Id of 0 is first replaced by a new key, which AFrom then holds.
  void Insert(TDocEsterniCollData& AFrom);
  // Appends the links of the business record ARifCollegamento of situation ATipoCollegamento,
  // in ascending line order; false, with ATo untouched, when there is none.
  bool Load(int ARifCollegamento, TSituazione ATipoCollegamento, TDocEsterniCollList& ATo);
  // The highest line number among the links of the document; 0 when it has none.
  int MaxNRiga(int AIdDocEsterno);

 private:
  TIBSQL* GetSQLSelect2();
  TIBSQL* GetSQLSelect3();
  TIBSQL* GetSQLInsert();
  static void AssignFromFields(TIBSQL& statement, TDocEsterniCollData& ATo);
  static void AssignToParams(const TDocEsterniCollData& AFrom, TIBSQL& statement);
  // The insert with the key drawn by the statement itself, for a record whose Id is 0.
  TIBSQL* GetSQLInsertNuovo();
  static QStringList insertLines();
  static void AssignFieldsToParams(const TDocEsterniCollData& AFrom, TIBSQL& statement);

  TIBDatabase* FDatabase = nullptr;
  TIBTransaction* FTransaction = nullptr;
  // Children of this component, freed with it.
  TIBSQL* FSQLSelect2 = nullptr;
  TIBSQL* FSQLSelect3 = nullptr;
  TIBSQL* FSQLInsert = nullptr;
  TIBSQL* FSQLInsertNuovo = nullptr;
};
