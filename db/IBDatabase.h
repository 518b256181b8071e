#pragma once
// A connection to one Firebird database (embedded for a plain path, through a server for
// "server:path"). Text travels in the character set NONE, encoded in the ANSI code page.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

#include "db/AttachmentPool.h"
#include "db/FbHandles.h"
#include "db/StatementHandle.h"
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

  // The open attachment. When not connected it raises EIBError "Database not open: <name>
  // (<step>)", step saying what needed it, with whyNotOpen() as the failure's detail.
  Firebird::IAttachment* attachment(const char* step = "using it") const;

  // Whether the server still answers on the attachment (a ping): after a failure, tells a lost
  // connection from an error of the statement itself.
  bool Answers() const;

  // The engine's messages of the last attempt to attach and to create that failed; both are
  // emptied by a connection that succeeds.
  const QString& attachFailure() const { return attachFailure_; }
  const QString& createFailure() const { return createFailure_; }
  // Why the database is not open, on one line: what the last attempts said (the creation's
  // failure left out for a local file that exists, where it only repeats that the file is
  // there); for a file opened in-process, what of the file or its folders the account cannot
  // use, with the way out, in their place, and a lock folder the account cannot write. Empty
  // when nothing was tried.
  QString whyNotOpen() const;

  // While the attachment pool is on, a statement that its owner lets go stays prepared on the
  // attachment (and goes to the pool with it) for the next owner of the same text: keep takes
  // the handle and answers true, or leaves it to be freed; take gives one back or none.
  bool keepStatement(std::unique_ptr<StatementHandle>& handle);
  std::unique_ptr<StatementHandle> takeStatement(Firebird::IAttachment* on, const QByteArray& text,
                                                 int dialect);
  // The same for a read-only read-committed transaction that its owner ends (see
  // ReadingTransaction): keep takes it and answers true, or leaves it to be ended.
  bool keepReadingTransaction(const QByteArray& parameters, fb::Transaction& transaction);
  fb::Transaction takeReadingTransaction(const QByteArray& parameters);

 Q_SIGNALS:
  // Before detaching: statements drop their handles first, then transactions roll back.
  void releasingStatements();
  void releasingTransactions();

 private:
  void attach();
  void create();
  QByteArray parameterBlock(bool forCreate) const;
  void readDialect();

  QString databaseName_;
  QStringList params_;
  int sqlDialect_ = 3;
  fb::Attachment attachment_;
  std::vector<std::unique_ptr<StatementHandle>> keptStatements_;  // idle, prepared on attachment_
  std::vector<ReadingTransaction> keptTransactions_;              // idle, on attachment_
  std::pair<QByteArray, QByteArray> poolKey_;  // connection string and parameter block
  FileIdentity fileIdentity_;                  // of a local file, taken when it was attached
  QString attachFailure_;
  QString createFailure_;
};
