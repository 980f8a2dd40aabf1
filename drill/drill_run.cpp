// The run of one operation and the exam series.

#include "shell/names.h"
#include "shell/uMain.h"

using namespace korvex;

// Runs the drill's operations, in practice or in an exam. A button prepares the panel and the
// exercises, then NextExercise shows them one by one, and EndOperation closes the operation and
// leads on to the next or to the end of the series. OpType, ClassNo and ExerciseNo carry the state
// between these steps: they pick the norm, the counter and the list element, so they must be set
// before an exercise is shown. An exam takes prepared lists and advances OpType itself, while
// practice draws random numbers and takes OpType from the button.
void TfrmKORVEX::btnAdditionClick() { StartButtonOperation(opAddition); }
void TfrmKORVEX::btnSubtractionClick() { StartButtonOperation(opSubtraction); }
void TfrmKORVEX::btnCompleteClick() { StartButtonOperation(opComplete); }
void TfrmKORVEX::btnMultiplicationClick() { StartButtonOperation(opMultiplication); }
void TfrmKORVEX::btnDivisionClick() { StartButtonOperation(opDivision); }

const ExerciseList& TfrmKORVEX::ExamList(int operation) const
{
    switch (operation) {
    case opSubtraction: return Subtractions;
    case opComplete: return Completes;
    case opMultiplication: return Multiplications;
    case opDivision: return Divisions;
    default: return Additions;
    }
}

void TfrmKORVEX::StartButtonOperation(int operation)
{
    // OpType has to be set before StartOperation, which puts the operation's name in the heading.
    // An exam keeps the OpType that EndOperation advanced.
    if (IsPracticeMode()) {
        OpType = static_cast<quint8>(operation);
        CorrectCount[operation] = 0;
    }
    StartOperation();
    lOperator->setText(OperatorSign(operation));

    if (IsExamMode()) {
        CurrentExercises = ExamList(operation);
    } else {
        // random(n) is a whole number from 0 to n - 1.
        auto random = [this](int n) { return static_cast<int>(Random.bounded(n)); };
        for (OperandPair& pair : CurrentExercises) {
            int a = 0, b = 0;
            switch (operation) {
            case opSubtraction:
                // A is 2 to 19, so random(a - 1) has at least one value to give and the difference
                // is at least 1: A = 2 leaves only B = 1.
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
                // Multiplying back makes the division exact: quotient 4 and divisor 6 are shown as
                // 24 : 6.
                a = quotient * divisor;
                b = divisor;
                break;
            }
            default:  // addition, multiplication
                a = random(9) + 1;
                b = random(9) + 1;
                break;
            }
            pair = {static_cast<quint8>(a), static_cast<quint8>(b)};
        }
    }
    NextExercise();
}

void TfrmKORVEX::StartOperation()
{
    ShowPanel(pExercise, pKORVEX);
    lDatas->setVisible(cbDatas->isChecked());
    lExercise->setVisible(cbExercise->isChecked());
    lMinute->setVisible(cbTime->isChecked());

    QString classPart;
    for (int i = 1; i <= kClassCount; ++i) {
        if (ClassButtons[i]->isChecked()) {
            // The bracket closed at the end of this text is opened in the heading below.
            // OperationNames starts at 0 for operation 1, and value() gives an empty text for an
            // index out of range.
            classPart = ClassButtons[i]->text() + QStringLiteral(": ") + OperationNames.value(OpType - 1) +
                        QStringLiteral(")");
            ClassNo = static_cast<quint8>(i);
        }
    }
    lDatas->setText((rbBegin->isChecked() ? rbBegin->text() : rbEnd->text()) + QStringLiteral(" (") +
                    lCurrentYear->text() + QStringLiteral(". ") + classPart + QStringLiteral(" ") +
                    NormalizeName(eName->text()) + QStringLiteral(" (") +
                    dtpKORVEX->date().toString(QStringLiteral("yyyy. MM. dd.")) + QStringLiteral(", ") +
                    eEducationID->text() + QStringLiteral(")"));

    ExerciseNo = 0;
    SecondsLeft = 61;
    timerKORVEX->start();
}

void TfrmKORVEX::NextExercise()
{
    // The call after exercise 75 ends the operation; the number then stays at 75, so that the
    // index below stays within the list.
    if (ExerciseNo >= kExerciseCount) {
        EndOperation();
        ExerciseNo = kExerciseCount;
    } else {
        ++ExerciseNo;
    }
    ShowExerciseNumber();

    const OperandPair& pair = CurrentExercises[ExerciseNo - 1];
    lX->setText(QString::number(pair.a));
    if (OpType == opComplete) {
        lY->setText(QStringLiteral("??"));
        lZ->setText(QString::number(pair.b));
    } else {
        lY->setText(QString::number(pair.b));
        lZ->setText(QStringLiteral("??"));
    }

    if (IsExamMode()) {
        lScore->clear();
    } else {
        const int correct = CorrectCount[OpType];
        lScore->setText(QStringLiteral("EREDMÉNYED: %1%\r\rA(z) %2. feladatnál jártál és %3 feladatot oldottál meg helyesen!\r")
                            .arg(PercentageText(correct, Levels[ClassNo - 1][OpType - 1]))
                            .arg(ExerciseNo)
                            .arg(correct));
    }
}

void TfrmKORVEX::ShowExerciseNumber()
{
    lExercise->setText(QStringLiteral("%1. feladat").arg(ExerciseNo));
}

void TfrmKORVEX::EndOperation()
{
    timerKORVEX->stop();
    // Stored before OpType moves on, or the count would land on the next operation.
    ReachedCount[OpType] = ExerciseNo;
    // Class 1 stops after completion (operation 3), the higher classes after division (operation
    // 5).
    const bool anotherFollows = (ClassNo > 1 && OpType < opDivision) || (ClassNo == 1 && OpType < opComplete);
    if (anotherFollows) {
        if (IsExamMode()) {
            ++OpType;
            EnableOperation(OpType);
        }
        ShowPanel(pRelax, pExercise);
    } else {
        EndSeries();
    }
}

void TfrmKORVEX::EndSeries()
{
    if (!IsExamMode()) {
        ShowPanel(pRelax, pExercise);
        EnableClassOperations();
        return;
    }
    ShowPanel(pKORVEX, pExercise);
    EnableOperation(opNone);
    ExamFinished = true;
    for (int op = opAddition; op <= opDivision; ++op)
        OperationButton(op)->hide();
    btnSendDatas->show();
}

void TfrmKORVEX::pRelaxClick()
{
    ShowPanel(pKORVEX, pRelax);
}

std::optional<quint16> TfrmKORVEX::Percentage(int correct, int classNo, int operation) const
{
    if (classNo < 1 || classNo > kClassCount || operation < 1 || operation > kOperationCount)
        return std::nullopt;
    // The member hides the free function of the same name, so the namespace is needed. 12 correct
    // against a norm of 15 give 80.
    return korvex::Percentage(correct, Levels[classNo - 1][operation - 1]);
}
