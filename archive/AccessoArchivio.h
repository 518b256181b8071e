#pragma once
// Helpers shared by the archive's access components: creating their statements, the NULL
// convention of the archive tables, and closing a result whatever happens to a load.
#include <QString>
#include <QStringList>

#include "platform/DayCount.h"

class QObject;
class TIBDatabase;
class TIBSQL;
class TIBTransaction;
class TIBXSQLParam;

namespace archivio {

// A statement owned by owner, tied to database and transaction as they are now, with the
// given lines.
TIBSQL* creaStatement(QObject* owner, TIBDatabase* database, TIBTransaction* transaction,
                      const QStringList& lines, bool paramCheck = true);

// The archive tables hold NULL for a zero number, a zero date or an empty text.
void impostaIntero(TIBXSQLParam& param, qint64 value);
void impostaTesto(TIBXSQLParam& param, const QString& value);
// The date alone on a dialect-3 connection.
void impostaData(TIBXSQLParam& param, TDateTime value);

// The lines of an insert whose key column takes ":ID", made to draw the key from counter
// `contatore` itself and give it back (RETURNING ID): the row and its new key cost one exchange
// with the server instead of two. The counter and the value it gives are those of a draw of
// its own.
QStringList conChiaveNuova(QStringList lines, const QString& contatore);

// The connection a component works on; an operation called before it is set fails like one
// of the SQL interface.
TIBDatabase& databaseAssegnato(TIBDatabase* database);

// Closes a statement's result when a load ends, also when a failure interrupts it, so the
// statement can be executed again.
class ChiusuraRisultato {
 public:
  explicit ChiusuraRisultato(TIBSQL& statement) : statement_(statement) {}
  ~ChiusuraRisultato();
  ChiusuraRisultato(const ChiusuraRisultato&) = delete;
  ChiusuraRisultato& operator=(const ChiusuraRisultato&) = delete;
  // Closes now and lets a failure of the close reach the caller.
  void chiudi();

 private:
  TIBSQL& statement_;
  bool chiuso_ = false;
};

}  // namespace archivio
