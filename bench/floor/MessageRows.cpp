/*
 * Makes numbered sample messages, asks whether one is already in the contact log, and inserts the
 * rows for a new one. The constructor ties both inserts, the duplicate test and the archive
 * components to one shared transaction, and finds the base folder that the document row needs. A
 * caller gets the fields from smallMessage, can put them to duplicate, and then hands them to
 * write under a contact code. write runs the two inserts, goes through registerDocument for the
 * archive rows, and ends the shared transaction with the commit.
 */
#include "bench/floor/MessageRows.h"

#include <QRandomGenerator>
#include <QStringList>

#include "app/TestDoppione.h"
#include "archive/DocEsterniAccess.h"
#include "archive/DocEsterniCollAccess.h"
#include "archive/PercorsiBaseAccess.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "mail/message/InternetMessage.h"
#include "platform/Errors.h"
#include "platform/Paths.h"
#include "platform/RegionalFormat.h"
#include "tests/support/SampleMessages.h"

// Members are initialised in the order the header declares them, so transaction_ must stay
// declared ahead of the statements and the duplicate test, which take its raw pointer. That order
// also destroys it after them.
MessageRows::MessageRows(TIBDatabase& database, const MessageSettings& settings,
                         const QString& mailFolder)
    : database_(database),
      settings_(settings),
      mailFolder_(mailFolder),
      transaction_(CreaTransazione(database, kOpzioniDefault)),
      duplicateTest_(std::make_unique<TTestDoppione>(&database, transaction_.get())),
      insertPostaric_(std::make_unique<TIBSQL>(&database, transaction_.get(), kInsertPostaric)),
      insertContatt_(std::make_unique<TIBSQL>(&database, transaction_.get(), kInsertContatt)),
      documents_(std::make_unique<TDocEsterniAccess>(nullptr)),
      links_(std::make_unique<TDocEsterniCollAccess>(nullptr)) {
  documents_->SetDatabase(&database);
  documents_->SetTransaction(transaction_.get());
  links_->SetDatabase(&database);
  links_->SetTransaction(transaction_.get());
  // The base folder of the mail folder, as the import finds it with the run's first message.
  TPercorsiBaseAccess baseFolders(nullptr);
  baseFolders.SetDatabase(&database);
  baseFolders.SetTransaction(transaction_.get());
  TPercorsiBaseList list;
  if (!baseFolders.Load(TSituazione::sContatti, list))
    throw Exception(
        QStringLiteral("Non è stato trovato nessun percorso base configurato per archiviare gli "
                       "allegati dei contatti"));
  // The first base folder that accepts mailFolder_ as lying under it wins, so the order of the
  // loaded list matters if two of them would match.
  for (const auto& base : list)
    if (base->IsRoot(mailFolder_)) {
      // The list ends with the constructor, so the object keeps a clone of its own for
      // registerDocument.
      baseFolder_ = base->Clone();
      return;
    }
  throw Exception(QStringLiteral(
      "La directory configurata per archiviare le email non è compatibile con nessun percorso base "
      "configurato per archiviare gli allegati dei contatti"));
}

// Defined here and not in the header, which only forward-declares the types held by unique_ptr:
// deleting them needs their full definitions.
MessageRows::~MessageRows() = default;

// The number fixes the whole message, so a run can be repeated with the same data. Number 40 comes
// from cliente3 (40 % 37) at 8:50 (hour 8 + 40 % 10, minute 10 + 40 % 50). Senders repeat every 37
// messages and times every 50, but the subject and the Message-ID carry n itself. The subject is a
// Base64 encoded word because it holds non-ASCII characters.
DatiMessaggio MessageRows::smallMessage(int n) {
  // Seeded with n alone: the body's length and text do not depend on which messages were made
  // before.
  QRandomGenerator random(static_cast<quint32>(n));
  const QByteArray raw =
      "From: \"Cliente " + QByteArray::number(n % 37) + "\" <cliente" + QByteArray::number(n % 37) +
      "@example.it>\r\nTo: ufficio@example.com\r\nSubject: =?UTF-8?B?" +
      QStringLiteral("Ordine n° %1 — città").arg(n).toUtf8().toBase64() +
      "?=\r\nDate: Mon, 15 Jan 2024 " + QByteArray::number(8 + n % 10) + ":" +
      QByteArray::number(10 + n % 50) + ":00 +0100\r\nMessage-ID: <floor" + QByteArray::number(n) +
      "@example.it>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\n" +
      officeText(random, random.bounded(1300, 4700)) + "\r\n";
  TInternetMessage message;
  message.LoadFromBytes(raw);
  // What the import reads of the message and derives from it.
  DatiMessaggio dati = leggiMessaggio(message);
  completaDati(dati, timeSeparator());
  return dati;
}

// These five values are the ones write stores in LINEA, DATACONTATTO, ORACONTATTO, TITOLO and
// NOTE. Deriving one of them differently on one side only would keep a stored message from being
// recognised.
bool MessageRows::duplicate(const DatiMessaggio& dati) {
  return duplicateTest_->esiste(settings_.linea, dati.giorno, dati.oraTesto, dati.titolo,
                                dati.corpo);
}

bool MessageRows::testedThroughIndex() const {
  return duplicateTest_->primaSenzaCorpo();
}

// The contact code ties the rows together: text in the first insert, integer in the second, the
// link's reference, and the file's name. Code 1234 gives the mail folder followed by 1234.eml; the
// folder must already end with a separator, as none is added. Only the path is recorded, no file
// is written here. If a step throws, the commit is not reached.
void MessageRows::write(int codice, const DatiMessaggio& dati) {
  const QString contatore = QString::number(codice);
  const QString fileEml = mailFolder_ + contatore + ".eml";
  TIBSQL& postaric = *insertPostaric_;
  postaric.ParamByName("DATA").SetAsDateTime(dati.dataOra);
  postaric.ParamByName("ORA").SetAsDateTime(dati.dataOra);
  postaric.ParamByName("CODICECONTATTO").SetAsString(contatore);
  postaric.ParamByName("INDIRIZZOEMAIL").SetAsString(dati.mittente);
  postaric.ParamByName("PERCORSOEML").SetAsString(fileEml);
  postaric.ParamByName("OP1").SetAsInteger(settings_.numUtente);
  // The statement object is reused from message to message, so each parameter is set anew, this
  // one to no value. The contact row below puts the user number in its own OP2.
  postaric.ParamByName("OP2").Clear();
  postaric.ExecQuery();

  TIBSQL& contatt = *insertContatt_;
  contatt.ParamByName("CODICE").SetAsInteger(codice);
  contatt.ParamByName("LINEA").SetAsInteger(settings_.linea);
  contatt.ParamByName("DATACONTATTO").SetAsDate(dati.giorno);
  contatt.ParamByName("ORACONTATTO").SetAsString(dati.oraTesto);
  contatt.ParamByName("OPERATORE").SetAsString(settings_.operatore);
  contatt.ParamByName("DESTINATARIO").SetAsString(settings_.destinatario);
  contatt.ParamByName("CODICEDESTPERRAGG").SetAsString(QString::number(settings_.codiceDest));
  contatt.ParamByName("CLIFOR").SetAsString(settings_.cliFor);
  contatt.ParamByName("CODICECLIFOR").SetAsString(settings_.codiceCliFor);
  contatt.ParamByName("TITOLO").SetAsString(dati.titolo);
  contatt.ParamByName("NOTE").SetAsString(dati.corpo);
  contatt.ParamByName("OP1").SetAsInteger(settings_.numUtente);
  contatt.ParamByName("OP2").SetAsInteger(settings_.numUtente);
  contatt.ParamByName("RAGSOC").SetAsString(settings_.ragSoc);
  contatt.ParamByName("COLORE").SetAsInteger(settings_.colore);
  // Start and end get the same moment, so the logged contact has no duration.
  contatt.ParamByName("INIZIOCONTATTO").SetAsDateTime(dati.dataOra);
  contatt.ParamByName("FINECONTATTO").SetAsDateTime(dati.dataOra);
  contatt.ExecQuery();

  // Has to come before the commit, so that the document and its link are committed together with
  // the two rows above.
  registerDocument(codice, extractFileName(fileEml), dati.dataOra);
  // Ended, not retained, as the import ends it after a message's rows.
  transaction_->Commit();
}

void MessageRows::registerDocument(int codice, const QString& nomeFile, TDateTime dataOra) {
  TDocEsterniData documento;
  documento.SetId(0);
  // The file's place is stored in three parts: the base folder's id, the path from that base to
  // the mail folder, and the bare file name.
  documento.SetPercorsoBase(baseFolder_->Id());
  documento.SetPercorsoParziale(baseFolder_->GetPercorsoParziale(mailFolder_));
  documento.SetNomeFile(nomeFile);
  documento.SetDataOraInserimento(dataOra);
  // Narrowed to 16 bits, so the user number must not exceed 32767.
  documento.SetOperatoreInserimento(static_cast<qint16>(settings_.numUtente));
  documento.SetTipo(1);
  // The id was set to 0 above and the link reads it after this call, so the document must be
  // inserted before its link.
  documents_->Insert(documento);

  TDocEsterniCollData collegamento;
  collegamento.SetId(0);
  collegamento.SetIdDocEsterno(documento.Id());
  collegamento.SetNRiga(1);
  // The reference is a contact code only in combination with this type, the same situation the
  // base folders were loaded for.
  collegamento.SetTipoCollegamento(TSituazione::sContatti);
  collegamento.SetRifCollegamento(codice);
  links_->Insert(collegamento);
}
