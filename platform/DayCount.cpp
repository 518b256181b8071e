/*
 * Converts between Qt dates and times and a signed day count, treating whole days and time of day
 * separately.
 */
#include "platform/DayCount.h"

#include <cmath>

namespace {
constexpr double kMsPerDay = 86400000.0;
}

QDate dayCountEpoch() {
  return QDate(1899, 12, 30);
}

TDateTime toDayCount(const QDate& date, const QTime& time) {
  const double days = static_cast<double>(dayCountEpoch().daysTo(date));
  const double fraction = time.isValid() ? time.msecsSinceStartOfDay() / kMsPerDay : 0.0;
  // The fraction points away from zero: day -1 at 06:00 becomes -1 - 0.25 = -1.25.
  return days >= 0 ? days + fraction : days - fraction;
}

TDateTime toDayCount(const QDateTime& dateTime) {
  return toDayCount(dateTime.date(), dateTime.time());
}

QDate dateOf(TDateTime value) {
  // Truncation, not floor: -1.25 must give day -1, not -2.
  return dayCountEpoch().addDays(static_cast<qint64>(std::trunc(value)));
}

QTime timeOf(TDateTime value) {
  double fraction = std::fabs(value - std::trunc(value));
  auto ms = static_cast<qint64>(std::llround(fraction * kMsPerDay));
  // Rounding can reach a full 86400000 ms, which QTime cannot hold, so it stops at 23:59:59.999.
  if (ms >= static_cast<qint64>(kMsPerDay)) ms = static_cast<qint64>(kMsPerDay) - 1;
  return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

QDateTime dateTimeOf(TDateTime value) {
  return QDateTime(dateOf(value), timeOf(value));
}

TDateTime dayOf(TDateTime value) {
  return std::trunc(value);
}
