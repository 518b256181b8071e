#pragma once
// Dates and times written as the regional settings write them: the short-date format, the
// long-time format (hours, minutes, seconds, without a time zone) and the time separator.
#include <QChar>
#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include "platform/DayCount.h"

// The long-time format of the locale without the time-zone part that Qt's long format adds.
QString longTimeFormat(const QLocale& locale = QLocale());
QString shortDateText(const QDate& date, const QLocale& locale = QLocale());
QString longTimeText(const QTime& time, const QLocale& locale = QLocale());
// Short date, a blank, long time; the time is left out when it is exactly midnight.
QString dateTimeText(TDateTime value, const QLocale& locale = QLocale());
// The character between hours and minutes in the locale's time format.
QChar timeSeparator(const QLocale& locale = QLocale());
