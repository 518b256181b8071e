#pragma once
// A counter of the company database drawn again and again by one run (the import draws one
// number for every message). The company database is found through the parameter file and the
// user registry once, when the first value is drawn, and its connection is kept until the
// object goes: a run lasts seconds to minutes, and looking the settings text up again for every
// message costs a dozen exchanges with the servers. Every value is still a real draw of the
// counter, committed before it is handed out in a transaction that does nothing else, so a
// number is never given twice, even across a crash.
#include <QString>
#include <memory>

class TIBDatabase;
class TIBSQL;
class TIBTransaction;
class TOrbIni22;

class TContatoreArchivio {
 public:
  // A name that is not an SQL identifier raises Exception before anything is opened.
  TContatoreArchivio(TOrbIni22& parametri, const QString& NomeGeneratore);
  ~TContatoreArchivio();
  TContatoreArchivio(const TContatoreArchivio&) = delete;
  TContatoreArchivio& operator=(const TContatoreArchivio&) = delete;

  // The counter's next value (step 1) as decimal text; "" when the company database cannot be
  // reached. A connection found lost is opened again once; any other error of the counter
  // statement reaches the caller.
  QString Valore();

 private:
  bool apri();
  void chiudi();
  QString estrai();

  TOrbIni22& parametri_;
  QString testo_;  // the statement
  std::unique_ptr<TIBDatabase> database_;
  std::unique_ptr<TIBTransaction> transazione_;
  std::unique_ptr<TIBSQL> select_;
};
