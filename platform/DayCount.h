#pragma once
// Date-time as a day count: the whole part counts days from 30 December 1899, the fraction is
// the time of day; 0 means none. Negative counts keep the time of day as a positive fraction
// (-1.25 is 29 December 1899, 06:00), as the installation's other programs store them.
#include <QDate>
#include <QDateTime>
#include <QTime>

using TDateTime = double;

QDate dayCountEpoch();
TDateTime toDayCount(const QDate& date, const QTime& time = QTime(0, 0));
TDateTime toDayCount(const QDateTime& dateTime);
QDate dateOf(TDateTime value);
// Time of day, to the millisecond.
QTime timeOf(TDateTime value);
QDateTime dateTimeOf(TDateTime value);
// The day alone, with the time of day cut off.
TDateTime dayOf(TDateTime value);
