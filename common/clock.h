#pragma once
// The current moment, read in one place so that tests can set it.

#include <QDateTime>
#include <optional>

namespace korvex {

QDateTime CurrentMoment();
// Tests fix the moment; nullopt returns to the system clock.
void SetCurrentMoment(std::optional<QDateTime> moment);

// Whole days between a date (from its midnight) and a moment, without sign.
qint64 WholeDaysBetween(const QDate& date, const QDateTime& moment);

}  // namespace korvex
