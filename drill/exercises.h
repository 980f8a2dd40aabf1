#pragma once
// Exercise lists, grade norms and the percentage rule.

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <array>
#include <optional>

namespace korvex {

// Operation numbers, the order of every per-operation array and record field.
enum Operation : quint8 { opNone = 0, opAddition = 1, opSubtraction, opComplete, opMultiplication, opDivision };
inline constexpr int kOperationCount = 5;
inline constexpr int kClassCount = 8;
inline constexpr int kExerciseCount = 75;

// One exercise: A and B (in completion A and the sum C; in division dividend and divisor).
struct OperandPair {
    quint8 a = 0;
    quint8 b = 0;
    friend bool operator==(const OperandPair&, const OperandPair&) = default;
};

// Exercise k (1 to 75) of a list is element k - 1.
using ExerciseList = std::array<OperandPair, kExerciseCount>;
// Norms: Levels[class - 1][operation - 1].
using NormTable = std::array<std::array<quint8, kOperationCount>, kClassCount>;

extern const ExerciseList DefaultAdditions;
extern const ExerciseList DefaultSubtractions;
extern const ExerciseList DefaultCompletes;
extern const ExerciseList DefaultMultiplications;
extern const ExerciseList DefaultDivisions;
extern const NormTable DefaultLevels;

// Names of the operations in operation order (index 0 is operation 1).
extern const QStringList OperationNames;
// Operator sign shown between the operands.
QString OperatorSign(int operation);

// The right answer of an exercise, or nothing when it has none (a division by 0).
std::optional<int> RightAnswer(int operation, int x, int y);

// Correct answers against a norm, in per cent, rounded half to even. No value for a norm of 0.
std::optional<quint16> Percentage(int correct, int norm);
// The percentage as the program shows it: the number, or "--" for a norm of 0.
QString PercentageText(int correct, int norm);

}  // namespace korvex
