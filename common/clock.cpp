#include "common/clock.h"

#include <cmath>

namespace korvex {

namespace {
std::optional<QDateTime> fixedMoment;
}

QDateTime CurrentMoment()
{
    return fixedMoment ? *fixedMoment : QDateTime::currentDateTime();
}

void SetCurrentMoment(std::optional<QDateTime> moment)
{
    fixedMoment = std::move(moment);
}

qint64 WholeDaysBetween(const QDate& date, const QDateTime& moment)
{
    // Calendar days plus the part of the day already gone, as a wall clock counts them.
    const double days = date.daysTo(moment.date()) + moment.time().msecsSinceStartOfDay() / 86400000.0;
    return static_cast<qint64>(std::floor(std::fabs(days)));
}

}  // namespace korvex
