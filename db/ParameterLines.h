#pragma once
// The parameter lines of a database connection, in the two forms the callers write:
// connection lines "name=value" (the value is everything after the first "=", exactly as
// written: a password may hold "=" or begin or end with a blank) and creation lines
// 'NAME "value"' or "NAME value" (a quoted value keeps its blanks; a double quote inside it is
// written twice, as in SQL).
#include <QString>

struct ParameterLine {
  QString name;   // lower case
  QString value;  // without the quotes of a creation line
};

// Parses one line; raises EIBError naming only the parameter (never its value, which may be a
// password) when the line has no name or an unterminated quoted value.
ParameterLine parseParameterLine(const QString& line);

// A value for a creation line: between double quotes, an inner double quote written twice.
QString quotedParameterValue(const QString& value);
