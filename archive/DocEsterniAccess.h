#pragma once
// Reads and inserts the archive's external documents (DOCESTERNI). Works on the connection and
// transaction its user hands it and never commits; each statement is created on first use and
// executed again afterwards. New keys come from the counter IDDOCESTERNICOUNTER.
#include <QObject>
#include <QString>

#include "archive/DocEsterniData.h"

class TIBDatabase;
class TIBSQL;
class TIBTransaction;

class TDocEsterniAccess : public QObject {
  Q_OBJECT
 public:
  explicit TDocEsterniAccess(QObject* owner);

  // Not owned. Statements already created keep the connection and transaction they were
  // created with.
  TIBDatabase* Database() const { return FDatabase; }
  void SetDatabase(TIBDatabase* value) { FDatabase = value; }
  TIBTransaction* Transaction() const { return FTransaction; }
  void SetTransaction(TIBTransaction* value) { FTransaction = value; }

  // Fills ATo from the document with key AId; false (ATo untouched) when there is none.
  bool Load(int AId, TDocEsterniData& ATo);
  // Fills ATo from the document with that base folder, partial path and file name, compared
  // exactly as passed; false (ATo untouched) when there is none. A document stored with an
  // empty partial path holds NULL there and is not found by an empty APercorsoParziale.
  bool Load(int APercorsoBase, const QString& APercorsoParziale, const QString& ANomeFile,
            TDocEsterniData& ATo);
  // Stores the document; an Id of 0 is first replaced by a new key, which AFrom then holds.
  void Insert(TDocEsterniData& AFrom);

 private:
  TIBSQL* GetSQLSelect1();
  TIBSQL* GetSQLSelect2();
  TIBSQL* GetSQLInsert();
  static void AssignFromFields(TIBSQL& statement, TDocEsterniData& ATo);
  static void AssignToParams(const TDocEsterniData& AFrom, TIBSQL& statement);
  static bool loadFirst(TIBSQL& statement, TDocEsterniData& ATo);
  // The insert with the key drawn by the statement itself, for a record whose Id is 0.
  TIBSQL* GetSQLInsertNuovo();
  static QStringList insertLines();
  static void AssignFieldsToParams(const TDocEsterniData& AFrom, TIBSQL& statement);

  TIBDatabase* FDatabase = nullptr;
  TIBTransaction* FTransaction = nullptr;
  // Children of this component, freed with it.
  TIBSQL* FSQLSelect1 = nullptr;
  TIBSQL* FSQLSelect2 = nullptr;
  TIBSQL* FSQLInsert = nullptr;
  TIBSQL* FSQLInsertNuovo = nullptr;
};
