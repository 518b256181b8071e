#pragma once
// Named statement parameters: ":NAME" markers in a statement's text become the positional "?"
// the server takes. A marker is a colon followed by a name (letters, digits, "_", "$"); inside
// quoted strings, quoted identifiers, "--" line comments and "/* */" block comments a colon is
// text. A string, identifier or comment left open runs to the end of the text. A name may be
// used more than once, in any case: every marker of that name takes one value. A colon not
// followed by a name character, such as the first of "::", stays as it is.
#include <QString>
#include <QStringList>
#include <vector>

struct NamedParameterText {
  QString text;              // the statement with "?" for each marker
  QStringList names;         // each name once, as first written, in order of first use
  std::vector<int> markers;  // for each "?" in order, the index of its name
};

NamedParameterText translateNamedParameters(const QString& sql);
