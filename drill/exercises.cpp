/*
 * Holds the drill's fixed data and the small calculations on it. An exercise is a pair of numbers
 * without its operation, so the operation number decides how the pair is read, which sign it gets
 * and which answer is right. The lists, norms and names are found by position (exercise, class or
 * operation), so reordering them changes their meaning. Percentage measures correct answers
 * against a norm, and PercentageText turns its result into the text to display.
 */
#include "drill/exercises.h"

#include "common/rounding.h"

namespace korvex {

// The fixed exam lists: every pupil gets the same exercises, in this order.
const ExerciseList DefaultAdditions = {{
    {5, 5}, {5, 8}, {6, 5}, {4, 5}, {2, 2}, {7, 8}, {8, 9}, {2, 5}, {4, 8}, {7, 6},
    {9, 4}, {9, 9}, {8, 2}, {5, 7}, {3, 8}, {6, 3}, {7, 9}, {8, 7}, {6, 9}, {9, 2},
    {6, 5}, {4, 7}, {3, 5}, {6, 7}, {3, 7}, {6, 6}, {7, 7}, {5, 2}, {7, 4}, {8, 5},
    {5, 6}, {7, 3}, {6, 2}, {8, 6}, {4, 3}, {7, 2}, {2, 8}, {8, 8}, {9, 5}, {2, 7},
    {7, 5}, {6, 7}, {8, 3}, {9, 3}, {2, 6}, {7, 8}, {3, 4}, {2, 9}, {3, 3}, {9, 9},
    {9, 7}, {3, 6}, {5, 6}, {8, 5}, {7, 7}, {3, 3}, {2, 4}, {6, 5}, {3, 6}, {2, 3},
    {7, 8}, {3, 4}, {2, 9}, {4, 4}, {6, 8}, {4, 8}, {3, 2}, {4, 6}, {4, 2}, {5, 9},
    {2, 7}, {5, 3}, {8, 7}, {8, 4}, {9, 6},
}};

// First number minus second; each difference here is from 1 to 9. A list must keep its 75 pairs:
// the array would fill missing ones with {0, 0} without an error, while a surplus pair does not
// compile.
const ExerciseList DefaultSubtractions = {{
    {5, 4}, {10, 5}, {3, 2}, {7, 5}, {5, 3}, {8, 3}, {17, 8}, {12, 4}, {15, 6}, {13, 5},
    {14, 6}, {13, 8}, {10, 6}, {10, 2}, {6, 2}, {6, 4}, {5, 2}, {9, 4}, {12, 9}, {12, 6},
    {12, 3}, {11, 8}, {15, 7}, {15, 8}, {10, 8}, {8, 7}, {9, 8}, {6, 3}, {7, 2}, {9, 6},
    {17, 9}, {16, 9}, {14, 7}, {12, 7}, {11, 7}, {13, 6}, {10, 4}, {6, 5}, {4, 2}, {9, 3},
    {9, 5}, {7, 4}, {15, 9}, {16, 7}, {11, 9}, {8, 5}, {4, 3}, {11, 2}, {12, 4}, {11, 3},
    {11, 6}, {10, 9}, {7, 6}, {8, 7}, {9, 7}, {7, 3}, {8, 4}, {14, 5}, {14, 9}, {16, 8},
    {8, 5}, {4, 3}, {11, 2}, {10, 3}, {10, 7}, {10, 5}, {9, 2}, {7, 3}, {8, 6}, {18, 9},
    {14, 9}, {13, 9}, {11, 4}, {11, 3}, {11, 5},
}};

// The second number is the sum, not the missing part: {3, 9} asks for 6. The missing numbers run
// from 2 to 9.
const ExerciseList DefaultCompletes = {{
    {3, 9}, {3, 7}, {7, 12}, {9, 18}, {9, 16}, {5, 9}, {5, 12}, {6, 13}, {7, 16}, {4, 10},
    {4, 8}, {6, 13}, {5, 9}, {2, 7}, {8, 15}, {3, 11}, {8, 17}, {2, 11}, {8, 12}, {7, 15},
    {4, 13}, {6, 8}, {7, 10}, {4, 11}, {3, 8}, {4, 9}, {6, 9}, {4, 13}, {9, 14}, {5, 14},
    {7, 13}, {5, 13}, {6, 15}, {2, 4}, {9, 11}, {7, 12}, {2, 9}, {7, 9}, {9, 12}, {9, 13},
    {7, 16}, {2, 11}, {4, 12}, {8, 14}, {8, 11}, {2, 10}, {9, 15}, {8, 15}, {6, 9}, {3, 12},
    {2, 6}, {3, 6}, {9, 18}, {3, 5}, {6, 14}, {5, 11}, {9, 17}, {8, 10}, {8, 16}, {8, 13},
    {2, 10}, {9, 15}, {8, 15}, {5, 14}, {2, 5}, {4, 7}, {7, 11}, {8, 16}, {7, 14}, {5, 10},
    {4, 11}, {6, 11}, {5, 7}, {4, 6}, {2, 8},
}};

// Both factors are from 2 to 9, so the largest product is 81.
const ExerciseList DefaultMultiplications = {{
    {4, 5}, {8, 5}, {9, 5}, {9, 6}, {4, 9}, {7, 8}, {7, 3}, {8, 7}, {3, 9}, {3, 4},
    {4, 2}, {8, 8}, {6, 5}, {5, 6}, {4, 9}, {9, 3}, {9, 4}, {3, 6}, {9, 8}, {8, 3},
    {7, 6}, {7, 2}, {2, 6}, {6, 4}, {2, 8}, {5, 7}, {9, 7}, {8, 4}, {6, 9}, {8, 4},
    {6, 8}, {7, 6}, {3, 9}, {4, 3}, {6, 2}, {8, 6}, {2, 9}, {8, 2}, {2, 3}, {7, 9},
    {6, 3}, {3, 2}, {7, 8}, {9, 9}, {3, 6}, {2, 4}, {6, 6}, {3, 8}, {5, 4}, {9, 7},
    {2, 5}, {4, 8}, {5, 3}, {9, 2}, {6, 7}, {7, 9}, {6, 4}, {5, 5}, {3, 5}, {6, 8},
    {7, 7}, {3, 2}, {2, 2}, {5, 9}, {4, 4}, {7, 5}, {9, 7}, {9, 5}, {4, 6}, {5, 2},
    {8, 9}, {3, 7}, {5, 8}, {5, 2}, {3, 3},
}};

// Dividend and divisor: {24, 6} has the answer 4. Each pair divides without remainder, which new
// pairs must keep to, because RightAnswer drops a remainder.
const ExerciseList DefaultDivisions = {{
    {24, 6}, {18, 9}, {18, 6}, {40, 8}, {28, 7}, {20, 4}, {48, 8}, {54, 9}, {42, 7}, {14, 7},
    {4, 2}, {81, 9}, {24, 3}, {16, 8}, {27, 3}, {45, 9}, {24, 4}, {16, 2}, {27, 9}, {81, 9},
    {28, 7}, {10, 2}, {25, 5}, {54, 6}, {20, 4}, {18, 6}, {63, 7}, {42, 7}, {32, 4}, {32, 4},
    {72, 9}, {64, 8}, {40, 5}, {12, 4}, {12, 3}, {63, 7}, {16, 2}, {16, 4}, {9, 3}, {48, 6},
    {35, 7}, {18, 3}, {56, 7}, {72, 8}, {28, 4}, {10, 5}, {36, 6}, {27, 3}, {20, 5}, {18, 2},
    {8, 2}, {45, 5}, {32, 8}, {24, 8}, {63, 9}, {36, 4}, {30, 5}, {8, 4}, {21, 3}, {54, 6},
    {21, 7}, {12, 6}, {6, 3}, {35, 5}, {21, 3}, {15, 3}, {36, 9}, {42, 6}, {30, 6}, {12, 2},
    {56, 8}, {49, 7}, {15, 5}, {14, 2}, {6, 2},
}};

// Correct answers in one minute that count as 100 per cent, by class and operation.
const NormTable DefaultLevels = {{
    {5, 4, 4, 1, 1},
    {8, 8, 7, 6, 6},
    {15, 12, 12, 12, 11},
    {20, 15, 16, 20, 14},
    {24, 17, 18, 22, 16},
    {28, 19, 19, 24, 18},
    {31, 20, 21, 27, 20},
    {36, 24, 24, 29, 21},
}};

// Operation n has its name at n - 1, so KIVONÁS (operation 2) stands at index 1.
const QStringList OperationNames = {
    QStringLiteral("ÖSSZEADÁS"), QStringLiteral("KIVONÁS"), QStringLiteral("PÓTLÁS"),
    QStringLiteral("SZORZÁS"), QStringLiteral("BENNFOGLALÁS"),
};

QString OperatorSign(int operation)
{
    switch (operation) {
    case opAddition:
    // Completion is an addition with a gap, hence the same sign.
    case opComplete: return QStringLiteral("+");
    case opSubtraction: return QStringLiteral("-");
    case opMultiplication: return QStringLiteral("*");
    case opDivision: return QStringLiteral(":");
    default: return {};
    }
}

std::optional<int> RightAnswer(int operation, int x, int y)
{
    switch (operation) {
    case opAddition: return x + y;
    case opSubtraction: return x - y;
    case opComplete: return y - x;  // x + ?? = y
    case opMultiplication: return x * y;
    case opDivision:
        // Integer division by 0 is undefined in C++, so it is caught first.
        if (y == 0)
            return std::nullopt;
        return x / y;
    default: return std::nullopt;
    }
}

std::optional<quint16> Percentage(int correct, int norm)
{
    if (norm == 0)
        return std::nullopt;
    // Multiplying by 100.0 keeps the fraction for the rounding: 1 of 8 is 12.5 and gives 12, 3 of
    // 8 is 37.5 and gives 38. Nothing caps the result, so 18 of 15 give 120.
    return static_cast<quint16>(RoundHalfEven(correct * 100.0 / norm));
}

QString PercentageText(int correct, int norm)
{
    const auto percent = Percentage(correct, norm);
    // This tests whether there is a value, not whether it is 0: no correct answers against a valid
    // norm show 0.
    return percent ? QString::number(*percent) : QStringLiteral("--");
}

}  // namespace korvex
