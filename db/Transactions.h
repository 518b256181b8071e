#pragma once
// Transactions of the kinds the system uses, and two catalogue helpers.
#include <QString>
#include <QStringList>
#include <memory>

#include "db/TransactionOptions.h"

class TIBDatabase;
class TIBTransaction;

void ImpostaTipoTransazione(TIBTransaction& transaction, int options);
std::unique_ptr<TIBTransaction> CreaTransazione(TIBDatabase& database, int options);
std::unique_ptr<TIBTransaction> CreaTransazioneSnapshot(TIBDatabase& database);
std::unique_ptr<TIBTransaction> CreaTransazioneReadCommitted(TIBDatabase& database);

// Advances the counter by step and returns its new value.
int IncrementaGeneratore(const QString& name, TIBDatabase& database, int step);
// Whether the catalogue lists a table or view of exactly that name.
bool EsisteTabella(TIBDatabase& database, const QString& tableName);
