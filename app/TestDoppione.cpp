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
  if (primaSenzaCorpo_) {
    senzaCorpo_->Close();
    impostaChiave(*senzaCorpo_, linea, giorno, ora, titolo);
    senzaCorpo_->ExecQuery();
    const bool stessoTitolo = !senzaCorpo_->Eof();
    senzaCorpo_->Close();
    if (!stessoTitolo) return false;
  }
  conCorpo_->Close();
  impostaChiave(*conCorpo_, linea, giorno, ora, titolo);
  conCorpo_->ParamByName(QStringLiteral("NOTE")).SetAsString(corpo);
  conCorpo_->ExecQuery();
  const int doppioni = conCorpo_->FieldByName(QStringLiteral("TOT")).AsInteger();
  conCorpo_->Close();
  return doppioni > 0;
}
