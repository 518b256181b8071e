#include "params/ContatoreArchivio.h"

#include <QRegularExpression>

#include "db/IBDatabase.h"
#include "db/IBError.h"
#include "db/IBSQL.h"
#include "db/IBTransaction.h"
#include "db/Transactions.h"
#include "params/OrbIni22.h"

namespace {

// The counter's name is part of the statement text, so only an SQL identifier may get there:
// a plain one (letter, then letters, digits, "_" or "$", at most 31) or a double-quoted one of
// printable characters without quotes.
bool identificatoreSql(const QString& nome) {
  static const QRegularExpression semplice(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,30}$"));
  static const QRegularExpression virgolettato(
      QStringLiteral("^\"[\\x20\\x21\\x23-\\x7E]{1,31}\"$"));
  return semplice.match(nome).hasMatch() || virgolettato.match(nome).hasMatch();
}

}  // namespace

TContatoreArchivio::TContatoreArchivio(TOrbIni22& parametri, const QString& NomeGeneratore)
    : parametri_(parametri) {
  if (!identificatoreSql(NomeGeneratore))
    throw Exception(QStringLiteral("Nome di contatore non valido: %1").arg(NomeGeneratore));
  testo_ =
      QStringLiteral("SELECT GEN_ID(") + NomeGeneratore + QStringLiteral(",1) FROM RDB$DATABASE;");
}

// The statement and the transaction (whose every value is committed already) go before their
// connection.
TContatoreArchivio::~TContatoreArchivio() {
  chiudi();
}

void TContatoreArchivio::chiudi() {
  select_.reset();
  if (transazione_) {
    try {
      transazione_->Commit();
    } catch (const Exception&) {
      // Nothing is left to commit: the transaction ends with the connection.
    }
    transazione_.reset();
  }
  database_.reset();
}

bool TContatoreArchivio::apri() {
  chiudi();
  database_ = parametri_.apriArchivio();
  return static_cast<bool>(database_);
}

QString TContatoreArchivio::Valore() {
  if (!database_ && !apri()) return QString();
  try {
    return estrai();
  } catch (const EIBError&) {
    // A statement that fails on a connection that still answers has its own error.
    if (database_->Answers()) throw;
  }
  if (!apri()) return QString();
  return estrai();
}

// Each value is committed before it is handed out. The transaction is retained from one draw to
// the next (one exchange with the server for a value, not three), and read committed: it keeps
// no snapshot, so retaining it holds nothing back from the engine's garbage collection.
QString TContatoreArchivio::estrai() {
  if (!transazione_) transazione_ = CreaTransazioneReadCommitted(*database_);
  if (!select_) {
    select_ = std::make_unique<TIBSQL>(database_.get(), transazione_.get(), QStringList{testo_});
    select_->SetParamCheck(false);
  }
  select_->ExecSingleton();
  const int valore = select_->Fields(0).AsInteger();
  transazione_->CommitRetaining();
  return QString::number(valore);
}
