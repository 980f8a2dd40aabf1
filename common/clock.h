#pragma once
// The current moment, read in one place so that tests can set it.

#include <QDateTime>
#include <optional>

namespace korvex {

// The short date form of the program's Hungarian setting: 3 May 2012 is "2012. 05. 03.". Without
// its spaces it is the form the records hold.
inline const QString kShortDateFormat = QStringLiteral("yyyy. MM. dd.");

QDateTime CurrentMoment();
// Tests fix the moment; nullopt returns to the system clock.
void SetCurrentMoment(std::optional<QDateTime> moment);

// Whole days between a date (from its midnight) and a moment, without sign.
qint64 WholeDaysBetween(const QDate& date, const QDateTime& moment);

}  // namespace korvex
