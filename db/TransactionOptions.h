#pragma once
// The options of a transaction as bits and as the parameter lines of the system's settings.
#include <QString>
#include <QStringList>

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
