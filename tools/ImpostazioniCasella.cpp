/*
 * Shows and changes the mailbox settings of one user of an installation. The constructor finds the
 * parameter file, takes the user number and the database path from it and connects; if a step
 * fails it throws, so an existing object has an open database. Server, port, account and password
 * are in the user's VELARIN row, while protocol and security come from the parameter file. Both
 * descrizione() and cambia() go through leggi(), which insists that the row exists, and cambia()
 * writes to the row alone, never to the file.
 */
#include "tools/ImpostazioniCasella.h"

#include <QDir>
#include <QFileInfo>

#include "db/DatabaseLocation.h"
#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/TransactionOptions.h"
#include "db/Transactions.h"
#include "mail/MailboxFactory.h"
#include "params/OrbIni22.h"
#include "platform/Errors.h"
#include "platform/Paths.h"

namespace {

const QString kFileParametri = QStringLiteral("ParametriVelarin.ini");
const QString kChiaveProtocollo = QStringLiteral("ProtocolloPosta");
const QString kChiaveSicurezza = QStringLiteral("SicurezzaPOP3");

// The port the program uses for an empty or unusable PORTAPOP3, as the start-up reads the keys;
// 0 for a value of the keys the program refuses.
quint16 portaPredefinita(const QString& protocollo, const QString& sicurezza) {
  // Case and outer spaces do not count: " IMAP " is read as "imap". An empty protocol means POP3
  // and an empty security means automatic, while an unknown word such as "smtp" ends in 0.
  const QString p = protocollo.trimmed().toLower();
  const QString s = sicurezza.trimmed().toLower();
  TMailProtocol protocolloPosta = TMailProtocol::Pop3;
  if (p == QLatin1String("imap"))
    protocolloPosta = TMailProtocol::Imap;
  else if (!p.isEmpty() && p != QLatin1String("pop3"))
    return 0;
  TTlsMode modo = TTlsMode::Auto;
  if (s == QLatin1String("ssl"))
    modo = TTlsMode::Implicit;
  else if (s == QLatin1String("starttls"))
    modo = TTlsMode::StartTls;
  else if (s == QLatin1String("nessuna"))
    modo = TTlsMode::None;
  else if (!s.isEmpty() && s != QLatin1String("auto"))
    return 0;
  return defaultMailPort(protocolloPosta, modo);
}

}  // namespace

TImpostazioniCasella::TImpostazioniCasella(const QString& installazione)
    : fileParametri_(QDir::cleanPath(QFileInfo(installazione).absoluteFilePath()) + u'/' +
                     kFileParametri) {
  // Checked before the parameters are read, so that a wrong folder is reported with the full path
  // that was tried.
  if (!QFileInfo(fileParametri_).isFile())
    throw Exception(QStringLiteral("File %1 non esistente").arg(fileParametri_));
  parametri_ = std::make_unique<TOrbIni22>(nullptr, installazione, kFileParametri);
  utente_ = parametri_->NumeroUtente();
  // The company name serves the error messages below; the database is found through Archivio.
  const QString ditta =
      parametri_->ValoreConfigIni(QStringLiteral("Ditta"), QStringLiteral("query_esterno"));
  const QString archivio =
      parametri_->ValoreKestaUser(fileParametri_, QStringLiteral("Archivio"), QString());
  if (archivio.isEmpty()) {
    Exception mancante(QStringLiteral("Nessun database della ditta %1").arg(ditta));
    mancante.setDetail(
        parametri_->descriviValoreMancante(fileParametri_, QStringLiteral("Archivio")));
    throw mancante;
  }
  // As the start-up opens it: dati.ini beside it may name a server; the credentials are the
  // connection layer's (ISC_USER, ISC_PASSWORD).
  database_ = std::make_unique<TIBDatabase>();
  // Archivio holds folder and file name in one value, while the connection function takes them
  // apart.
  if (!ConnettiArchivio(*database_, extractFilePath(archivio), extractFileName(archivio), QString(),
                        QString(), nullptr)) {
    Exception nonAperto(
        QStringLiteral("Database della ditta %1 (Archivio=%2) non aperto").arg(ditta, archivio));
    // The reason must be copied before the throw: leaving the constructor by an exception destroys
    // database_.
    nonAperto.setDetail(database_->whyNotOpen());
    throw nonAperto;
  }
}

// Defined here, where the owned classes are complete types, as std::unique_ptr needs in order to
// delete them.
TImpostazioniCasella::~TImpostazioniCasella() = default;

QString TImpostazioniCasella::database() const {
  return database_->DatabaseName();
}

// Trimmed, so that a value of blanks counts as empty for the callers.
QString TImpostazioniCasella::chiaveParametri(const QString& chiave) const {
  return parametri_->ValoreConfigIni(chiave, QString()).trimmed();
}

// Reads the row in a read-only transaction of its own and throws when the user has none. The
// messages name the file and the database, because either may be the wrong one.
TImpostazioniCasella::Riga TImpostazioniCasella::leggi() {
  auto transazione = CreaTransazione(*database_, kOpzioniReadCommitted | kOpzioneSoloLettura);
  TIBSQL query(database_.get(), transazione.get(),
               {QStringLiteral("SELECT POP3, PORTAPOP3, NOMEACCOUNT, PAROLACHIAVE FROM VELARIN "
                               "WHERE CODICEUTENTE = :CODICEUTENTE")});
  query.ParamByName(QStringLiteral("CODICEUTENTE")).SetAsInteger(utente_);
  query.ExecQuery();
  if (query.Eof())
    throw Exception(QStringLiteral("L'utente %1 (Utente in %2) non ha una riga nella tabella "
                                   "VELARIN del database della ditta %3")
                        .arg(utente_)
                        .arg(fileParametri_, database()));
  // The values follow the order of Riga's fields. They are taken before the query closes, and the
  // password is reduced to whether there is one, so its text cannot reach a description.
  Riga riga{query.FieldByName(QStringLiteral("POP3")).AsString(),
            query.FieldByName(QStringLiteral("PORTAPOP3")).AsString(),
            query.FieldByName(QStringLiteral("NOMEACCOUNT")).AsString(),
            !query.FieldByName(QStringLiteral("PAROLACHIAVE")).AsString().isEmpty()};
  query.Close();
  transazione->Commit();
  return riga;
}

QStringList TImpostazioniCasella::descrizione() {
  const Riga riga = leggi();
  const QString protocollo = chiaveParametri(kChiaveProtocollo);
  const QString sicurezza = chiaveParametri(kChiaveSicurezza);
  const quint16 predefinita = portaPredefinita(protocollo, sicurezza);
  const QString vuoto = QStringLiteral("(vuoto)");
  const QString nelFile = QStringLiteral("in ") + fileParametri_;
  // The port line has three cases: a stored port is shown as it is; a blank one shows the default,
  // as "(vuoto: 110)" when that is 110; with settings the program refuses the default is 0, and
  // plain "(vuoto)" appears.
  return {
      QStringLiteral("Casella dell'utente %1, riga VELARIN del database della ditta %2:")
          .arg(utente_)
          .arg(database()),
      QStringLiteral("  server (POP3): %1").arg(riga.server.isEmpty() ? vuoto : riga.server),
      QStringLiteral("  porta (PORTAPOP3): %1")
          .arg(!riga.porta.trimmed().isEmpty() ? riga.porta
               : predefinita != 0              ? QStringLiteral("(vuoto: %1)").arg(predefinita)
                                               : vuoto),
      QStringLiteral("  account (NOMEACCOUNT): %1")
          .arg(riga.account.isEmpty() ? vuoto : riga.account),
      QStringLiteral("  parola chiave (PAROLACHIAVE): %1")
          .arg(riga.parolaChiave ? QStringLiteral("impostata") : QStringLiteral("non impostata")),
      QStringLiteral("  protocollo (%1 %2): %3")
          .arg(kChiaveProtocollo, nelFile,
               protocollo.isEmpty() ? QStringLiteral("pop3 (predefinito)") : protocollo),
      QStringLiteral("  sicurezza (%1 %2): %3")
          .arg(kChiaveSicurezza, nelFile,
               sicurezza.isEmpty() ? QStringLiteral("auto (predefinita)") : sicurezza)};
}

void TImpostazioniCasella::cambia(const TModificheCasella& modifiche) {
  // Without this return the statement would have an empty SET list, which is not valid SQL.
  if (modifiche.nessuna()) return;
  leggi();  // the row must be there: an UPDATE of no row would report nothing
  // One table drives both loops below, so the columns named in the statement and the parameters
  // filled in cannot differ. It holds pointers into modifiche, which outlives it.
  const QList<std::pair<QString, const std::optional<QString>*>> colonne{
      {QStringLiteral("POP3"), &modifiche.server},
      {QStringLiteral("PORTAPOP3"), &modifiche.porta},
      {QStringLiteral("NOMEACCOUNT"), &modifiche.account},
      {QStringLiteral("PAROLACHIAVE"), &modifiche.parolaChiave}};
  QStringList assegnazioni;
  // An optional without a value leaves its column alone; one holding an empty text blanks it. With
  // server and account given, the list becomes "POP3 = :POP3, NOMEACCOUNT = :NOMEACCOUNT".
  for (const auto& [colonna, valore] : colonne)
    if (valore->has_value()) assegnazioni << colonna + QStringLiteral(" = :") + colonna;
  auto transazione = CreaTransazione(*database_, kOpzioniDefault);
  TIBSQL update(database_.get(), transazione.get(),
                {QStringLiteral("UPDATE VELARIN SET ") + assegnazioni.join(QStringLiteral(", ")),
                 QStringLiteral("WHERE CODICEUTENTE = :CODICEUTENTE")});
  // Values travel as parameters and are not pasted into the SQL, so a quote in a password needs no
  // escaping. Columns left out above have no parameter to fill.
  for (const auto& [colonna, valore] : colonne)
    if (valore->has_value()) update.ParamByName(colonna).SetAsString(**valore);
  update.ParamByName(QStringLiteral("CODICEUTENTE")).SetAsInteger(utente_);
  update.ExecQuery();
  // The new values become permanent here; an exception from the update skips this line.
  transazione->Commit();
}
