// The company database of the configured user's company: counters and the named settings of
// table TABX. Each call finds the database afresh through the parameter file and the user
// registry, and opens and closes its own connection.
#include "db/DatabaseLocation.h"
#include "db/IBDatabase.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "params/ContatoreArchivio.h"
#include "params/OrbIni22.h"
#include "params/RegistryAccess.h"
#include "platform/Errors.h"

namespace {

// Stored values never contain the apostrophe: it becomes the acute accent.
constexpr char16_t kAccentoAcuto = u'\u00B4';

// Folder (up to and including the last separator of either notation or the drive colon) and
// file name of a database path as the user registry gives it.
std::pair<QString, QString> dividiPercorso(const QString& percorso) {
  qsizetype fine = percorso.size() - 1;
  while (fine >= 0 && percorso.at(fine) != u'/' && percorso.at(fine) != u'\\' &&
         percorso.at(fine) != u':')
    --fine;
  return {percorso.left(fine + 1), percorso.mid(fine + 1)};
}

// Only a user's rows carry the parameter :UTENTE; the shared value's conditions have none.
void impostaUtente(TIBSQL& statement, int utente) {
  if (utente > 0) statement.ParamByName(QStringLiteral("UTENTE")).SetAsInteger(utente);
}

}  // namespace

std::unique_ptr<TIBDatabase> TOrbIni22::apriArchivio() {
  const QString archivio = ValoreKestaUser(fileParametri(), QStringLiteral("Archivio"), QString());
  if (archivio.isEmpty()) return nullptr;
  const auto [cartella, nomeFile] = dividiPercorso(archivio);
  auto database = std::make_unique<TIBDatabase>();
  if (!ConnettiArchivio(*database, cartella, nomeFile, QString(), QString(), nullptr))
    return nullptr;
  return database;
}

QString TOrbIni22::ValoreGeneratore(const QString& NomeGeneratore) {
  TContatoreArchivio contatore(*this, NomeGeneratore);
  return contatore.Valore();
}

QString TOrbIni22::ValoreTabX(const QString& Nome, int Utente) {
  const auto database = apriArchivio();
  if (!database) return QString();
  const auto transaction = CreaTransazione(*database, kOpzioniDefault);
  auto select = creaStatement(
      *database, *transaction,
      QStringLiteral("SELECT TESTO FROM TABX WHERE NOME = :NOME AND ") +
          (Utente > 0 ? QStringLiteral("UTENTE = :UTENTE") : QStringLiteral("UTENTE IS NULL")));
  select->ParamByName(QStringLiteral("NOME")).SetAsString(Nome);
  impostaUtente(*select, Utente);
  select->ExecQuery();
  const QString testo =
      select->Eof() ? QString() : select->FieldByName(QStringLiteral("TESTO")).AsString();
  select->Close();
  return testo;
}

// A user's own rows for Utente > 0; for the shared value the existence test and the update take
// every row of the name, whatever its user, while an insert writes a shared row.
bool TOrbIni22::SettaValoreTabX(const QString& Nome, const QString& Valore, int Utente) {
  const auto database = apriArchivio();
  if (!database) return true;
  const auto transaction = CreaTransazioneSnapshot(*database);
  const QString condizione = QStringLiteral("NOME = :NOME") +
                             (Utente > 0 ? QStringLiteral(" AND UTENTE = :UTENTE") : QString());

  auto exists = creaStatement(*database, *transaction,
                              QStringLiteral("SELECT CODICE FROM TABX WHERE ") + condizione);
  exists->ParamByName(QStringLiteral("NOME")).SetAsString(Nome);
  impostaUtente(*exists, Utente);
  exists->ExecQuery();
  const bool trovato = !exists->Eof();
  exists->Close();

  QString testo = Valore;
  testo.replace(u'\'', QChar(kAccentoAcuto));
  try {
    std::unique_ptr<TIBSQL> write;
    if (!trovato) {
      write =
          creaStatement(*database, *transaction,
                        QStringLiteral("INSERT INTO TABX (CODICE, NOME, TESTO, UTENTE) VALUES "
                                       "(GEN_ID(CODICETABXCOUNTER, 1), :NOME, :TESTO, :UTENTE)"));
      if (Valore.isEmpty())
        write->ParamByName(QStringLiteral("TESTO")).Clear();
      else
        write->ParamByName(QStringLiteral("TESTO")).SetAsString(testo);
      if (Utente > 0)
        write->ParamByName(QStringLiteral("UTENTE")).SetAsInteger(Utente);
      else
        write->ParamByName(QStringLiteral("UTENTE")).Clear();
    } else {
      write = creaStatement(*database, *transaction,
                            QStringLiteral("UPDATE TABX SET TESTO = :TESTO WHERE ") + condizione);
      write->ParamByName(QStringLiteral("TESTO")).SetAsString(testo);
      impostaUtente(*write, Utente);
    }
    write->ParamByName(QStringLiteral("NOME")).SetAsString(Nome);
    write->ExecQuery();
    transaction->CommitRetaining();
  } catch (const Exception&) {
    return false;  // the transaction rolls back when it is freed: nothing is written
  }
  return true;
}
