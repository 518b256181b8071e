#include "db/NamedParameters.h"

namespace {

bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == '_' || c == '$';
}

// The position just past the text that starts at i and that markers do not reach into (a quoted
// string or identifier, a comment), or i when none starts there.
qsizetype skipQuotedOrComment(const QString& sql, qsizetype i) {
  const QChar c = sql[i];
  const QChar next = i + 1 < sql.size() ? sql[i + 1] : QChar();
  if (c == '\'' || c == '"') {
    // A doubled quote inside closes the text and opens the next, which comes out the same.
    const qsizetype end = sql.indexOf(c, i + 1);
    return end < 0 ? sql.size() : end + 1;
  }
  if (c == '-' && next == '-') {
    const qsizetype end = sql.indexOf('\n', i);
    return end < 0 ? sql.size() : end;
  }
  if (c == '/' && next == '*') {
    const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
    return end < 0 ? sql.size() : end + 2;
  }
  return i;
}

int indexOfName(const QStringList& names, const QString& name) {
  for (qsizetype p = 0; p < names.size(); ++p)
    if (names[p].compare(name, Qt::CaseInsensitive) == 0) return static_cast<int>(p);
  return -1;
}

}  // namespace

NamedParameterText translateNamedParameters(const QString& sql) {
  NamedParameterText result;
  result.text.reserve(sql.size());
  for (qsizetype i = 0; i < sql.size();) {
    const qsizetype skipped = skipQuotedOrComment(sql, i);
    if (skipped > i) {
      result.text += QStringView(sql).mid(i, skipped - i);
      i = skipped;
      continue;
    }
    if (sql[i] == ':' && i + 1 < sql.size() && isNameChar(sql[i + 1])) {
      qsizetype end = i + 1;
      while (end < sql.size() && isNameChar(sql[end])) ++end;
      const QString name = sql.mid(i + 1, end - i - 1);
      int index = indexOfName(result.names, name);
      if (index < 0) {
        result.names << name;
        index = static_cast<int>(result.names.size()) - 1;
      }
      result.markers.push_back(index);
      result.text += '?';
      i = end;
      continue;
    }
    result.text += sql[i];
    ++i;
  }
  return result;
}
