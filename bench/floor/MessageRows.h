#pragma once
// What the import writes for one new message, on one connection and one transaction kept for
// the run as the import keeps them: the duplicate test on the contact log, then the message's
// rows (received mail, contact-log entry with the body as its note, archive document under the
// base folder of the mail folder, and its link to the entry), committed once. The statements
// are the import's own: the two inserts' texts (app/DatiMessaggio.h), the duplicate test and
// the archive's access components; the message's fields are read and derived as the import
// reads and derives them.
#include <QString>
#include <memory>

#include "app/DatiMessaggio.h"

class TDocEsterniAccess;
class TDocEsterniCollAccess;
class TIBDatabase;
class TIBSQL;
class TIBTransaction;
class TPercorsiBaseData;
class TTestDoppione;

// The settings of the user the import runs for, as the start-up reads them from the company
// database.
struct MessageSettings {
  int numUtente = 1;
  int linea = 3;
  QString operatore = QStringLiteral("Mario Rossi");
  QString destinatario = QStringLiteral("Segreteria – Ufficio");
  int codiceDest = 2;
  QString cliFor = QStringLiteral("C");
  QString codiceCliFor = QStringLiteral("C001");
  QString ragSoc = QStringLiteral("Rossi Forniture S.r.l.");
  int colore = 255;
};

class MessageRows {
 public:
  // Statements on database and a transaction of its own; mailFolder ends with a separator and
  // must lie under a base folder of the contacts' situation (looked up here, once, as the
  // import does with its first message).
  MessageRows(TIBDatabase& database, const MessageSettings& settings, const QString& mailFolder);
  ~MessageRows();
  MessageRows(const MessageRows&) = delete;
  MessageRows& operator=(const MessageRows&) = delete;

  // The import's reading of a small message of the office kind (a text body of 1.3-4.7 KB,
  // a sender, a subject, a date), number n of a run: the fields it takes from the parsed
  // message, with the title, day and time it derives from them.
  static DatiMessaggio smallMessage(int n);

  // The duplicate test of the message, as the import asks it before the rows.
  bool duplicate(const DatiMessaggio& dati);
  // The message's rows under contact code `codice`, then the one commit.
  void write(int codice, const DatiMessaggio& dati);
  // Whether the duplicate test asks for the line, day, time and title before the body (an
  // index answers that); known after the first test.
  bool testedThroughIndex() const;

 private:
  void registerDocument(int codice, const QString& nomeFile, TDateTime dataOra);

  TIBDatabase& database_;
  MessageSettings settings_;
  QString mailFolder_;
  std::unique_ptr<TIBTransaction> transaction_;
  std::unique_ptr<TTestDoppione> duplicateTest_;
  std::unique_ptr<TIBSQL> insertPostaric_;
  std::unique_ptr<TIBSQL> insertContatt_;
  std::unique_ptr<TDocEsterniAccess> documents_;
  std::unique_ptr<TDocEsterniCollAccess> links_;
  std::unique_ptr<TPercorsiBaseData> baseFolder_;
};
