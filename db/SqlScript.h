#pragma once
// An SQL script of tables, sequences and indexes, run statement by statement: what isql reads
// with its default terminator, without SET TERM (no procedures or triggers).
#include <QString>
#include <QStringList>

class TIBDatabase;

// The script's statements: "--" comments up to the end of their line are dropped, and a
// statement ends with ";" at the end of a line.
QStringList sqlScriptStatements(const QString& script);

// Runs each statement of the script on database in a transaction of its own, committed; the
// first one that fails raises EIBError, with the statement's beginning as its detail.
void runSqlScript(TIBDatabase& database, const QString& script);
