// The import of the mailbox: each waiting message becomes an .eml file, a POSTARIC row, a
// CONTATT row and an archive document linked to it, then is deleted unless the settings keep
// it. Deletions take effect only at the final QUIT, so a failure deletes nothing.
#include <QDir>
#include <QFile>
#include <QLocale>
#include <algorithm>
#include <optional>

#include "app/DatiMessaggio.h"
#include "app/Sincro.h"
#include "app/TestDoppione.h"
#include "archive/DocEsterniAccess.h"
#include "archive/DocEsterniCollAccess.h"
#include "archive/PercorsiBaseAccess.h"
#include "db/IBSQL.h"
#include "mail/SeenMessages.h"
#include "params/ContatoreArchivio.h"
#include "params/OrbIni22.h"
#include "platform/DurableFile.h"
#include "platform/Paths.h"
#include "platform/RegionalFormat.h"

namespace {

const QString kContatoreContatti = QStringLiteral("CODICECONTATTCOUNTER");
// What standard error and the journal show of a duplicate's body.
constexpr qsizetype kInizioCorpo = 200;

// Runs step; a failure comes back as a new one: the fixed first line, CR LF, its message.
template <typename Step>
void registraProtetto(const QString& primaRiga, Step&& step) {
  try {
    step();
  } catch (const Exception& failure) {
    throw Exception(primaRiga + QStringLiteral("\r\n") + failure.message());
  }
}

}  // namespace

bool TSincroForm::ImportDefault() {
  TIBDatabase* database = QueryAux1->Database();
  TIBTransaction* transaction = QueryAux1->Transaction();
  TInserimenti inserimenti{std::make_unique<TIBSQL>(database, transaction, kInsertPostaric),
                           std::make_unique<TIBSQL>(database, transaction, kInsertContatt)};
  TTestDoppione testDoppione(database, transaction);
  // The company database is looked up once for the run's numbers, each still drawn and
  // committed on its own before its message is saved.
  TContatoreArchivio contatori(*OrbIni22, kContatoreContatti);

  const QChar separatoreOra = timeSeparator();
  // The messages the server lists, never more, whatever count it claimed besides.
  const QList<TMailboxEntry> messaggi = POP->List();
  if (POP->ClaimedCount() >= 0 && POP->ClaimedCount() != messaggi.size())
    AggiungiLog(QStringLiteral("Il server di posta %1 dichiara %2 messaggi ma ne elenca %3: si "
                               "importano quelli elencati")
                    .arg(POP->Server())
                    .arg(POP->ClaimedCount())
                    .arg(messaggi.size()),
                Severity::Warning);
  // With MessaggiGiaVisti=salta, what earlier runs saw is not retrieved again.
  std::optional<TSeenMessages> visti;
  if (saltaGiaVisti_)
    visti.emplace(cartellaStato_, protocolloPosta_, POP->Server(), utentePosta_, POP->UidFolder(),
                  POP->UidValidity());
  const QList<TMailboxEntry> daLeggere = visti ? tranneGiaVisti(messaggi, *visti) : messaggi;
  for (qsizetype indice = 0; indice < daLeggere.size(); ++indice) {
    const TMailboxEntry& messaggio = daLeggere[indice];
    const qint64 n = messaggio.id;
    Msg.Clear();
    // A message not retrieved stays alone on the server, for a later run.
    QByteArray grezzo;
    const TMailbox::Retrieval scaricato = POP->Retrieve(messaggio, grezzo);
    // The next messages travel while this one is stored (when the server pipelines).
    POP->RetrieveAhead(daLeggere, indice + 1);
    if (scaricato == TMailbox::Retrieval::Refused) {
      AggiungiLog(QStringLiteral("Messaggio %1 non scaricato, lasciato sul server: %2")
                      .arg(n)
                      .arg(POP->LastReply()),
                  Severity::Warning);
      ++Conteggi.lasciatiSulServer;
      continue;
    }
    if (scaricato == TMailbox::Retrieval::TooLarge) {
      AggiungiLog(messaggioTroppoGrande(messaggio), Severity::Warning);
      ++Conteggi.lasciatiSulServer;
      continue;
    }
    Msg.LoadFromBytes(std::move(grezzo));
    const QString contatore = contatori.Valore();
    // Never save or register a message under an empty number or an earlier one.
    if (contatore.isEmpty())
      throw Exception(
          QStringLiteral("Impossibile ottenere un nuovo numero da %1: database della ditta "
                         "non raggiungibile. Il messaggio %2 resta sul server.")
              .arg(kContatoreContatti)
              .arg(n));
    DatiMessaggio dati = leggiMessaggio(Msg);
    if (estraiCertificata_) leggiCertificata(n, dati);
    completaDati(dati, separatoreOra);

    if (testDoppione.esiste(Linea, dati.giorno, dati.oraTesto, dati.titolo, dati.corpo)) {
      // The window's line holds the whole body; standard error and the journal its beginning.
      const QString riga = "Trovato contatto già creato, ignoro email " + dati.mittente + u' ' +
                           dateTimeText(dati.dataOra) + u' ' + dati.oggetto + u' ';
      AggiungiLog(riga + dati.corpo, Severity::Info, riga + dati.corpo.left(kInizioCorpo));
      ++Conteggi.doppioni;
      // Nothing was written, but the transaction ends as after an import: what the engine keeps
      // for it (the duplicate test's temporary blob) goes now, not at the end of the run.
      transaction->Commit();
      ricordaVisto(visti ? &*visti : nullptr, messaggio);
      continue;
    }

    const QString fileEml = PercorsoEmail + contatore + ".eml";
    salvaEml(fileEml, contatore, n);
    registraMessaggio(inserimenti, fileEml, contatore, dati, n);

    ++Conteggi.importati;
    ricordaVisto(visti ? &*visti : nullptr, messaggio);
    // Only now, after its last commit: deleted (POP3: at the final QUIT), moved or left, as the
    // settings say.
    POP->Imported(messaggio);
  }
  POP->Disconnect();
  // A session that ended well lists every message the server still has: the others are
  // forgotten, as the server may give their names to new messages (and a name listed with
  // another size is such a new message).
  if (visti) {
    try {
      visti->keepOnly(messaggi);
    } catch (const Exception& fallimento) {
      AggiungiLog(fallimento.message(), Severity::Warning);
    }
  }
  Conteggi.completata = true;
  return true;
}

// The message-log line of a message over the size limit, as the server announced it or as its
// reply turned out.
QString TSincroForm::messaggioTroppoGrande(const TMailboxEntry& messaggio) {
  const QLocale italiano(QLocale::Italian, QLocale::Italy);
  const qint64 annunciati = messaggio.size;
  const qint64 limite = POP->MaxMessageSize();
  const QString limiteMB = italiano.toString(limite / (1024 * 1024));
  if (annunciati > limite)
    return QStringLiteral(
               "Messaggio %1 non scaricato, lasciato sul server: %2 byte, oltre il "
               "limite di %3 MB")
        .arg(messaggio.id)
        .arg(italiano.toString(annunciati), limiteMB);
  return QStringLiteral(
             "Messaggio %1 non scaricato, lasciato sul server: la risposta del server "
             "supera il limite di %2 MB (il server aveva annunciato %3 byte)")
      .arg(messaggio.id)
      .arg(limiteMB, italiano.toString(annunciati));
}

// The messages of the list that earlier runs saw; a server that names none is said once.
QList<TMailboxEntry> TSincroForm::tranneGiaVisti(const QList<TMailboxEntry>& messaggi,
                                                 const TSeenMessages& visti) {
  if (!visti.damaged().isEmpty())
    AggiungiLog(QStringLiteral("Il file di stato %1 è danneggiato e non viene considerato: %2")
                    .arg(QDir::toNativeSeparators(visti.filePath()), visti.damaged()),
                Severity::Warning);
  const bool senzaNomi = std::all_of(messaggi.begin(), messaggi.end(),
                                     [](const TMailboxEntry& m) { return m.uid.isEmpty(); });
  if (!messaggi.isEmpty() && senzaNomi)
    AggiungiLog(QStringLiteral("Il server di posta %1 non dà ai messaggi un identificativo (UIDL): "
                               "si scaricano tutti, anche quelli già visti")
                    .arg(POP->Server()),
                Severity::Warning);
  QList<TMailboxEntry> nuovi;
  Conteggi.giaVisti = 0;
  for (const TMailboxEntry& messaggio : messaggi) {
    if (visti.contains(messaggio))
      ++Conteggi.giaVisti;
    else
      nuovi << messaggio;
  }
  return nuovi;
}

// Remembers a message imported or found imported; the memory only saves work, so a file that
// cannot be written is said once and the run goes on.
void TSincroForm::ricordaVisto(TSeenMessages* visti, const TMailboxEntry& messaggio) {
  if (!visti) return;
  try {
    visti->add(messaggio);
  } catch (const Exception& fallimento) {
    if (!memoriaNonScritta_)
      AggiungiLog(QStringLiteral("I messaggi già visti non si possono ricordare: %1")
                      .arg(fallimento.message()),
                  Severity::Warning);
    memoriaNonScritta_ = true;
  }
}

// Saves the message's .eml; a name already taken means the contact counter is behind the files
// saved so far (a company database restored from a backup): the older file is the only raw copy
// of its message, so it is left alone and the run stops before any row is written.
void TSincroForm::salvaEml(const QString& fileEml, const QString& contatore, qint64 messaggio) {
  try {
    Msg.SaveToFile(fileEml);
  } catch (const EFileExists&) {
    throw Exception(
        QStringLiteral("Il file %1 esiste già: il contatore %2 (%3) è indietro rispetto ai "
                       "messaggi già salvati in %4. L'amministratore deve portarlo oltre il "
                       "numero dell'ultimo file .eml; il messaggio %5 resta sul server.")
            .arg(QDir::toNativeSeparators(fileEml), kContatoreContatti, contatore,
                 QDir::toNativeSeparators(PercorsoEmail))
            .arg(messaggio));
  }
}

// The message's rows (received mail, contact-log entry, archive document and its link) in one
// transaction, committed once after the last of them: a failure anywhere leaves none of them,
// so the next run finds the message new and imports it whole. The .eml saved for it goes too,
// unless the commit was sent and its outcome is unknown (the connection lost while committing:
// the rows may be there, and the file is the only copy of the message they name).
void TSincroForm::registraMessaggio(TInserimenti& inserimenti, const QString& fileEml,
                                    const QString& contatore, const DatiMessaggio& dati,
                                    qint64 messaggio) {
  TIBTransaction* transaction = QueryAux1->Transaction();
  bool commitInviato = false;
  try {
    TIBSQL& insertPostaric = *inserimenti.postaric;
    insertPostaric.ParamByName("DATA").SetAsDateTime(dati.dataOra);
    insertPostaric.ParamByName("ORA").SetAsDateTime(dati.dataOra);
    insertPostaric.ParamByName("CODICECONTATTO").SetAsString(contatore);
    insertPostaric.ParamByName("INDIRIZZOEMAIL").SetAsString(dati.mittente);
    insertPostaric.ParamByName("PERCORSOEML").SetAsString(fileEml);
    insertPostaric.ParamByName("OP1").SetAsInteger(NumUtente);
    insertPostaric.ParamByName("OP2").Clear();
    insertPostaric.ExecQuery();

    bool convertito = false;
    const int codice = contatore.toInt(&convertito);
    if (!convertito)
      throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(contatore));
    impostaContatto(*inserimenti.contatt, codice, dati);
    registraProtetto(QStringLiteral("Fallita registrazione contatto"),
                     [&] { inserimenti.contatt->ExecQuery(); });

    registraProtetto(QStringLiteral("Fallita registrazione allegato contatto"), [&] {
      registraAllegato(codice, extractFileName(fileEml), dati.dataOra);
      // Ending the transaction (not retaining it) also lets go of what the engine keeps for a
      // transaction's life, such as the temporary blob of a duplicate test.
      commitInviato = true;
      transaction->Commit();
    });
  } catch (const Exception&) {
    annullaMessaggio(fileEml, commitInviato, messaggio);
    throw;
  }
}

// After a failure of the message's rows: rolled back, and the .eml removed when nothing of
// them can have been committed.
void TSincroForm::annullaMessaggio(const QString& fileEml, bool commitInviato, qint64 messaggio) {
  bool annullato = !commitInviato;
  try {
    QueryAux1->Transaction()->Rollback();
    // The client library reports a rollback on a lost connection as done: only a server that
    // still answers has really ended the transaction uncommitted.
    annullato = annullato || QueryAux1->Database()->Answers();
  } catch (const Exception&) {
    // Not active, or the connection is gone: the server rolls it back unless it committed.
  }
  if (!annullato) {
    AggiungiLog(QStringLiteral("Il file %1 resta nella cartella della posta: il database non ha "
                               "risposto alla conferma della registrazione del messaggio %2, "
                               "che potrebbe essere stata eseguita")
                    .arg(QDir::toNativeSeparators(fileEml))
                    .arg(messaggio),
                Severity::Warning);
    return;
  }
  QFile file(fileEml);
  if (!file.remove())
    AggiungiLog(QStringLiteral("Il file %1 del messaggio %2 non registrato non si può togliere: %3")
                    .arg(QDir::toNativeSeparators(fileEml))
                    .arg(messaggio)
                    .arg(file.errorString()),
                Severity::Warning);
}

void TSincroForm::impostaContatto(TIBSQL& insert, int codice, const DatiMessaggio& dati) {
  insert.ParamByName("CODICE").SetAsInteger(codice);
  insert.ParamByName("LINEA").SetAsInteger(Linea);
  insert.ParamByName("DATACONTATTO").SetAsDate(dati.giorno);
  insert.ParamByName("ORACONTATTO").SetAsString(dati.oraTesto);
  insert.ParamByName("OPERATORE").SetAsString(Operatore);
  insert.ParamByName("DESTINATARIO").SetAsString(Destinatario);
  insert.ParamByName("CODICEDESTPERRAGG").SetAsString(QString::number(CodiceDest));
  insert.ParamByName("CLIFOR").SetAsString(CliFor);
  insert.ParamByName("CODICECLIFOR").SetAsString(CodiceCliFor);
  insert.ParamByName("TITOLO").SetAsString(dati.titolo);
  insert.ParamByName("NOTE").SetAsString(dati.corpo);
  insert.ParamByName("OP1").SetAsInteger(NumUtente);
  insert.ParamByName("OP2").SetAsInteger(NumUtente);
  insert.ParamByName("RAGSOC").SetAsString(RagSoc);
  insert.ParamByName("COLORE").SetAsInteger(Colore);
  insert.ParamByName("INIZIOCONTATTO").SetAsDateTime(dati.dataOra);
  insert.ParamByName("FINECONTATTO").SetAsDateTime(dati.dataOra);
}

// The external document of the saved message under the base folder of the mail folder, and its
// link to the contact-log entry.
void TSincroForm::registraAllegato(int codice, const QString& nomeFile, TDateTime dataOra) {
  // The mail folder is the same for every message of the run, and so is its base folder.
  if (!percorsoBase_) percorsoBase_ = FindPercorsoBase(PercorsoEmail);
  const TPercorsiBaseData* base = percorsoBase_.get();
  TDocEsterniData documento;
  documento.SetId(0);
  documento.SetPercorsoBase(base->Id());
  documento.SetPercorsoParziale(base->GetPercorsoParziale(PercorsoEmail));
  documento.SetNomeFile(nomeFile);
  documento.SetDataOraInserimento(dataOra);
  documento.SetOperatoreInserimento(static_cast<qint16>(NumUtente));
  documento.SetTipo(1);
  GetDocEsterniAccess()->Insert(documento);

  TDocEsterniCollData collegamento;
  collegamento.SetId(0);
  collegamento.SetIdDocEsterno(documento.Id());
  collegamento.SetNRiga(1);
  collegamento.SetTipoCollegamento(TSituazione::sContatti);
  collegamento.SetRifCollegamento(codice);
  GetDocEsterniCollAccess()->Insert(collegamento);
}

std::unique_ptr<TPercorsiBaseData> TSincroForm::FindPercorsoBase(const QString& AFilePath) {
  TPercorsiBaseList elenco;
  if (!GetPercorsiBaseAccess()->Load(TSituazione::sContatti, elenco))
    throw Exception(
        QStringLiteral("Non è stato trovato nessun percorso base configurato per archiviare gli "
                       "allegati dei contatti"));
  for (const auto& base : elenco)
    if (base->IsRoot(AFilePath)) return base->Clone();
  throw Exception(QStringLiteral(
      "La directory configurata per archiviare le email non è compatibile con nessun percorso base "
      "configurato per archiviare gli allegati dei contatti"));
}

namespace {

template <typename Access>
Access* creaAccesso(Access*& slot, QObject* owner, TIBQuery& query) {
  if (!slot) {
    slot = new Access(owner);  // owned by the form
    slot->SetDatabase(query.Database());
    slot->SetTransaction(query.Transaction());
  }
  return slot;
}

}  // namespace

TPercorsiBaseAccess* TSincroForm::GetPercorsiBaseAccess() {
  return creaAccesso(FPercorsiBaseAccess, this, *QueryAux1);
}

TDocEsterniAccess* TSincroForm::GetDocEsterniAccess() {
  return creaAccesso(FDocEsterniAccess, this, *QueryAux1);
}

TDocEsterniCollAccess* TSincroForm::GetDocEsterniCollAccess() {
  return creaAccesso(FDocEsterniCollAccess, this, *QueryAux1);
}
