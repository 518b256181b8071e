#pragma once
// Statements shared by the operations of the parameter store (not part of its interface).
#include <QString>
#include <memory>

class TIBDatabase;
class TIBSQL;
class TIBTransaction;

// A statement on database in transaction, with its text; parameters are looked for.
std::unique_ptr<TIBSQL> creaStatement(TIBDatabase& database, TIBTransaction& transaction,
                                      const QString& text);
// The settings text (TILBORA) of the user whose CODICE is utente, passed to the server as text
// unchanged; "" when there is no row or the column is null.
// One column of the user's UTENTI row as text; empty when there is no row or it is NULL.
// The column name is the caller's own constant.
QString leggiColonnaUtente(TIBDatabase& database, TIBTransaction& transaction,
                           const QString& colonna, const QString& utente);
QString leggiTestoImpostazioni(TIBDatabase& database, TIBTransaction& transaction,
                               const QString& utente);
// Whether UTENTI has a row whose CODICE is utente (passed as text, unchanged).
bool esisteUtente(TIBDatabase& database, TIBTransaction& transaction, const QString& utente);
