#pragma once
// Transactions of the kinds the system uses, and two catalogue helpers.
#include <QString>
#include <QStringList>
#include <memory>

class TIBDatabase;
class TIBTransaction;

// Transaction option bits: bit n (1..20) asks for the option whose parameter code is n.
constexpr int kOpzioniDefault = 0;
constexpr int kOpzioniSnapshot = 132;           // concurrency, nowait
constexpr int kOpzioniReadCommitted = 0x28000;  // read_committed, rec_version
constexpr int kOpzioneSoloLettura = 1 << 8;     // read: a transaction that writes nothing

// The name of option n ("concurrency" for 2), empty outside 1..20.
QString nomeOpzioneTransazione(int code);
// The code of an option name ("nowait" gives 7), 0 for an unknown name.
int codiceOpzioneTransazione(const QString& name);
// The parameter lines of the options, in ascending bit order.
QStringList lineeTransazione(int options);

void ImpostaTipoTransazione(TIBTransaction& transaction, int options);
std::unique_ptr<TIBTransaction> CreaTransazione(TIBDatabase& database, int options);
std::unique_ptr<TIBTransaction> CreaTransazioneSnapshot(TIBDatabase& database);
std::unique_ptr<TIBTransaction> CreaTransazioneReadCommitted(TIBDatabase& database);

// Advances the counter by step and returns its new value.
int IncrementaGeneratore(const QString& name, TIBDatabase& database, int step);
// Whether the catalogue lists a table or view of exactly that name.
bool EsisteTabella(TIBDatabase& database, const QString& tableName);
