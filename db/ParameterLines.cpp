/*
 * Splits a parameter line into a lower-case name and its value, and quotes values for creation
 * lines. After the name, the next non-blank character decides how the value is read: "=", a quote,
 * or anything else. unquoted undoes the doubling that quotedParameterValue applies, so a value
 * passed through both comes back unchanged.
 */
#include "db/ParameterLines.h"

#include "db/IBError.h"

namespace {

bool isNameCharacter(QChar c) {
  return c.isLetterOrNumber() || c == u'_';
}

qsizetype skipBlanks(const QString& line, qsizetype at) {
  while (at < line.size() && line.at(at).isSpace()) ++at;
  return at;
}

// The text between the quote at `open` and its closing quote, a doubled quote standing for one;
// only blanks may follow.
QString unquoted(const QString& line, qsizetype open, const QString& name) {
  const QChar quote = line.at(open);
  QString value;
  // In "a""b" the middle pair adds one quote and the index skips its twin; the last quote ends the
  // value, giving a"b.
  for (qsizetype at = open + 1; at < line.size(); ++at) {
    if (line.at(at) != quote) {
      value += line.at(at);
    } else if (at + 1 < line.size() && line.at(at + 1) == quote) {
      value += quote;
      ++at;
    } else if (skipBlanks(line, at + 1) == line.size()) {
      return value;
    } else {
      // Text after the closing quote is refused just like a missing closing quote.
      break;
    }
  }
  throw EIBError(QStringLiteral("Malformed database parameter: %1").arg(name));
}

}  // namespace

ParameterLine parseParameterLine(const QString& line) {
  const qsizetype start = skipBlanks(line, 0);
  qsizetype end = start;
  while (end < line.size() && isNameCharacter(line.at(end))) ++end;
  if (end == start) throw EIBError(QStringLiteral("Malformed database parameter line"));
  ParameterLine parsed{line.mid(start, end - start).toLower(), {}};

  const qsizetype next = skipBlanks(line, end);
  if (next < line.size() && line.at(next) == u'=') {
    parsed.value = line.mid(next + 1);  // exactly as written, blanks and "=" included
  } else if (next < line.size() && (line.at(next) == u'"' || line.at(next) == u'\'')) {
    parsed.value = unquoted(line, next, parsed.name);
  } else {
    // A name standing alone gives an empty value.
    parsed.value = line.mid(next).trimmed();
  }
  return parsed;
}

QString quotedParameterValue(const QString& value) {
  QString quoted = value;
  quoted.replace(u'"', QStringLiteral("\"\""));
  return u'"' + quoted + u'"';
}
