#pragma once
// Whether the contact log already holds a message: an entry of the same line, day, time, title
// and body. The body is a blob, and a blob parameter is written by the engine as a temporary
// blob for every execution, so where an index finds the entries of a line, day, time and title
// at once, those are asked for first and the body is compared only when one exists: a new
// message, the usual case, writes nothing. Without such an index the first question would read
// the whole log once more for every duplicate, so the single statement stays.
#include <memory>

#include "platform/DayCount.h"

class QString;
class TIBDatabase;
class TIBSQL;
class TIBTransaction;

class TTestDoppione {
 public:
  // Statements on the run's connection and transaction; the engine's access plan of the first
  // question decides, at the first message, whether it is asked.
  TTestDoppione(TIBDatabase* database, TIBTransaction* transaction);
  ~TTestDoppione();

  bool esiste(int linea, TDateTime giorno, const QString& ora, const QString& titolo,
              const QString& corpo);
  // Whether the entries of a line, day, time and title are asked for before the body (known
  // after the first call).
  bool primaSenzaCorpo() const { return primaSenzaCorpo_; }

 private:
  std::unique_ptr<TIBSQL> senzaCorpo_;
  std::unique_ptr<TIBSQL> conCorpo_;
  bool pianoLetto_ = false;
  bool primaSenzaCorpo_ = false;
};
