/*
 * Turns dates and times into text by a locale's own formats; the long-time pattern is first
 * stripped of its zone, which longTimeText and through it dateTimeText rely on.
 */
#include "platform/RegionalFormat.h"

#include <QRegularExpression>

QString longTimeFormat(const QLocale& locale) {
  QString format;
  bool quoted = false;
  for (const QChar c : locale.timeFormat(QLocale::LongFormat)) {
    if (c == u'\'') quoted = !quoted;
    if (quoted || c != u't') format += c;
  }
  // Dropping t turns "HH:mm:ss (t)" into "HH:mm:ss ()"; the empty brackets go here, and simplified
  // removes the blank left over.
  format.replace(QRegularExpression(QStringLiteral("\\(\\s*\\)")), QString());
  return format.simplified();
}

QString shortDateText(const QDate& date, const QLocale& locale) {
  return locale.toString(date, QLocale::ShortFormat);
}

QString longTimeText(const QTime& time, const QLocale& locale) {
  return locale.toString(time, longTimeFormat(locale));
}

QString dateTimeText(TDateTime value, const QLocale& locale) {
  const QTime time = timeOf(value);
  QString text = shortDateText(dateOf(value), locale);
  if (time != QTime(0, 0)) text += u' ' + longTimeText(time, locale);
  return text;
}

QChar timeSeparator(const QLocale& locale) {
  const QString format = locale.timeFormat(QLocale::ShortFormat);
  const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
  // Skips the run of hour letters: "HH:mm" gives ":", "H.mm" gives ".".
  for (qsizetype i = hour < 0 ? 0 : hour; i < format.size(); ++i) {
    const QChar c = format[i];
    if (c != u'h' && c != u'H') return hour < 0 ? QChar(u':') : c;
  }
  return u':';
}
