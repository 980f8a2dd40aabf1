#pragma once
// The drill's rules as plain computations: the random exercises of practice, the class from the
// birth date, the exam's entry rule and the check of a typed answer.

#include "drill/exercises.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

namespace korvex {

// random(n) gives a whole number from 0 to n - 1.
using RandomSource = std::function<int(int)>;

// One random practice exercise of an operation (1 to 5):
// addition and multiplication A, B from 1 to 9; subtraction A from 2 to 19 and B from 1 to A - 1;
// completion A from 1 to 9 and the sum C from A + 1 to A + 9; division a quotient and a divisor
// from 1 to 9, shown as their product and the divisor.
OperandPair RandomExercise(int operation, const RandomSource& random);

// The class that the birth date suggests on a day: (whole days of age + 206) / 365 - 7, when that
// is a class from 1 to 8.
std::optional<int> ClassFromBirthDate(const QDate& birthDate, const QDateTime& now);

// In an exam a pupil may start the next operation once the name has at least 7 characters, the
// education identifier at least 11 and the pupil is at least 6 years (of 365 days) old.
bool MayStartExam(const QString& name, const QString& educationId, const QDate& birthDate,
                  const QDateTime& now);

// Checks an answer against the numbers shown (A and B; in completion A and the sum C). Nothing
// when the answer is empty or no number: such an Enter is ignored. Every number counts by its
// lowest 8 bits, as the labels hold small numbers.
std::optional<bool> CheckShownAnswer(int operation, const QString& x, const QString& y,
                                     const QString& answer);

}  // namespace korvex
