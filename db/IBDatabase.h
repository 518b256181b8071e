#pragma once
// A connection to one Firebird database (embedded for a plain path, through a server for
// "server:path"). Text travels in the character set NONE, encoded in the ANSI code page.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>

#include "db/FbHandles.h"
#include "platform/FileIdentity.h"

class TIBDatabase : public QObject {
  Q_OBJECT
 public:
  explicit TIBDatabase(QObject* owner = nullptr);
  ~TIBDatabase() override;

  QString DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const QString& name) { databaseName_ = name; }

  // Connection lines ("user_name=...", "password=...", "lc_ctype=...", "sql_role_name=...")
  // or, before CreateDatabase, creation lines ('USER "x"', 'PASSWORD "y"', "PAGE_SIZE 4096").
  QStringList& Params() { return params_; }
  const QStringList& Params() const { return params_; }

  // Never an interactive login; kept for the callers that switch it off.
  void SetLoginPrompt(bool) {}

  bool Connected() const;
  // true attaches (raises EIBError on failure); false detaches, harmless when not connected.
  void SetConnected(bool connected);

  int SQLDialect() const { return sqlDialect_; }
  void SetSQLDialect(int dialect) { sqlDialect_ = dialect; }

  // Creates the database named by DatabaseName from the creation lines and leaves it
  // connected; raises EIBError on failure.
  void CreateDatabase();

  // The open attachment; raises EIBError when not connected.
  Firebird::IAttachment* attachment() const;

 Q_SIGNALS:
  // Before detaching: statements drop their handles first, then transactions roll back.
  void releasingStatements();
  void releasingTransactions();

 private:
  QByteArray parameterBlock(bool forCreate) const;
  void readDialect();

  QString databaseName_;
  QStringList params_;
  int sqlDialect_ = 3;
  fb::Attachment attachment_;
  std::pair<QByteArray, QByteArray> poolKey_;  // connection string and parameter block
  FileIdentity fileIdentity_;                  // of a local file, taken when it was attached
};
