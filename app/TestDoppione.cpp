#include "app/TestDoppione.h"

#include <QStringList>

#include "db/IBSQL.h"

namespace {

const QStringList kStessoTitolo = {
    "SELECT FIRST 1 1 FROM CONTATT WHERE LINEA = :LINEA AND DATACONTATTO = :DATACONTATTO AND "
    "ORACONTATTO = :ORACONTATTO AND TITOLO = :TITOLO"};
const QStringList kStessoCorpo = {
    "SELECT COALESCE(COUNT(*),0) TOT FROM CONTATT WHERE LINEA = :LINEA AND DATACONTATTO = "
    ":DATACONTATTO AND ORACONTATTO = :ORACONTATTO AND TITOLO = :TITOLO AND NOTE = :NOTE"};

void impostaChiave(TIBSQL& statement, int linea, TDateTime giorno, const QString& ora,
                   const QString& titolo) {
  statement.ParamByName(QStringLiteral("LINEA")).SetAsInteger(linea);
  statement.ParamByName(QStringLiteral("DATACONTATTO")).SetAsDate(giorno);
  statement.ParamByName(QStringLiteral("ORACONTATTO")).SetAsString(ora);
  statement.ParamByName(QStringLiteral("TITOLO")).SetAsString(titolo);
}

}  // namespace

TTestDoppione::TTestDoppione(TIBDatabase* database, TIBTransaction* transaction)
    : senzaCorpo_(std::make_unique<TIBSQL>(database, transaction, kStessoTitolo)),
      conCorpo_(std::make_unique<TIBSQL>(database, transaction, kStessoCorpo)) {}

TTestDoppione::~TTestDoppione() = default;

bool TTestDoppione::esiste(int linea, TDateTime giorno, const QString& ora, const QString& titolo,
                           const QString& corpo) {
  // Asked with the first message, so that a run without mail prepares nothing.
  // "PLAN (CONTATT NATURAL)" reads every entry; any index the optimizer picks narrows the read.
  if (!pianoLetto_) primaSenzaCorpo_ = senzaCorpo_->Plan().contains(QStringLiteral("INDEX"));
  pianoLetto_ = true;
  // Each question gives at most one row: it is asked in one exchange with the server.
  if (primaSenzaCorpo_) {
    impostaChiave(*senzaCorpo_, linea, giorno, ora, titolo);
    senzaCorpo_->ExecSingleton();
    if (senzaCorpo_->Eof()) return false;
  }
  impostaChiave(*conCorpo_, linea, giorno, ora, titolo);
  conCorpo_->ParamByName(QStringLiteral("NOTE")).SetAsString(corpo);
  conCorpo_->ExecSingleton();
  return conCorpo_->FieldByName(QStringLiteral("TOT")).AsInteger() > 0;
}
