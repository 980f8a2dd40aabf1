/*
 * Computes the drill's rules from arguments alone: the random source and the present time are
 * passed in. RandomExercise makes a pair for an operation, and CheckShownAnswer reads such numbers
 * back from texts. Both rules on age count in whole days.
 */
#include "drill/rules.h"

#include "common/clock.h"

namespace korvex {

OperandPair RandomExercise(int operation, const RandomSource& random)
{
    int a = 0, b = 0;
    switch (operation) {
    case opSubtraction:
        a = random(18) + 2;
        b = random(a - 1) + 1;
        break;
    case opComplete:
        a = random(9) + 1;
        b = a + random(9) + 1;
        break;
    case opDivision: {
        const int quotient = random(9) + 1;
        const int divisor = random(9) + 1;
        a = quotient * divisor;
        b = divisor;
        break;
    }
    default:  // addition, multiplication
        a = random(9) + 1;
        b = random(9) + 1;
        break;
    }
    return {static_cast<quint8>(a), static_cast<quint8>(b)};
}

std::optional<int> ClassFromBirthDate(const QDate& birthDate, const QDateTime& now)
{
    // 2714 days give 2920 / 365 - 7 = 1, the first class; 2713 give 0 and so no class.
    const qint64 classNo = (WholeDaysBetween(birthDate, now) + 206) / 365 - 7;
    if (classNo < 1 || classNo > kClassCount)
        return std::nullopt;
    return static_cast<int>(classNo);
}

bool MayStartExam(const QString& name, const QString& educationId, const QDate& birthDate,
                  const QDateTime& now)
{
    return name.size() >= 7 && educationId.size() >= 11 && WholeDaysBetween(birthDate, now) / 365 >= 6;
}

std::optional<bool> CheckShownAnswer(int operation, const QString& x, const QString& y,
                                     const QString& answer)
{
    bool isNumber = false;
    // The mask makes 263 count as 7; text that is no number becomes 0 here and is turned away
    // below.
    const int value = answer.toInt(&isNumber) & 0xFF;
    if (answer.isEmpty() || !isNumber)
        return std::nullopt;
    // A division by 0 has no right answer.
    return RightAnswer(operation, x.toInt() & 0xFF, y.toInt() & 0xFF) == value;
}

}  // namespace korvex
