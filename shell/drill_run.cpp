// The exercise and rest panels: the run of one operation and the exam series.

#include "common/clock.h"
#include "common/names.h"
#include "drill/rules.h"
#include "shell/controls.h"
#include "shell/uMain.h"

using namespace korvex;

void TfrmKORVEX::BuildExercisePanel()
{
    QWidget* p = pExercise;
    // The small labels take the size of their sample text, the big ones a fixed box in which the
    // text is centred. The samples last until StartButtonOperation sets the sign and NextExercise
    // the numbers.
    const QFont small = Arial(16);
    const QFont big = Arial(128);
    // The small labels get room for their longest texts.
    lExercise = MakeLabel(p, QStringLiteral("lExercise"), QStringLiteral("1. feladat"), 24, 24, small);
    lExercise->resize(200, lExercise->height());
    lMinute = MakeLabel(p, QStringLiteral("lMinute"), QStringLiteral("01:00"), 732, 24, small);
    lDatas = MakeLabel(p, QStringLiteral("lDatas"), QStringLiteral("Adatok"), 24, 559, small);
    lDatas->resize(760, lDatas->height());
    lX = MakeLabel(p, QStringLiteral("lX"), QStringLiteral("XX"), 30, 216, big, 170, 143);
    lOperator = MakeLabel(p, QStringLiteral("lOperator"), QStringLiteral("+"), 222, 215, big, 75, 143);
    lY = MakeLabel(p, QStringLiteral("lY"), QStringLiteral("YY"), 310, 215, big, 168, 143);
    lEqual = MakeLabel(p, QStringLiteral("lEqual"), QStringLiteral("="), 508, 216, big, 75, 143);
    lZ = MakeLabel(p, QStringLiteral("lZ"), QStringLiteral("ZZ"), 604, 215, big, 156, 143);
}

void TfrmKORVEX::BuildRelaxPanel()
{
    pRelax->setFont(Arial(32, true));
    const QFont font = Arial(19, true);
    lScore = Place(new TLinesLabel(QStringLiteral("EREDMÉNYED: "), pRelax), QStringLiteral("lScore"), 30, 61, 730, 70);
    lScore->setFont(font);
    lScore->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label4 = MakeLabel(pRelax, QStringLiteral("Label4"),
                       QStringLiteral("(Ha felkészültél, kattints egyet és folytassuk a következő szinten!)"),
                       104, 489, font, 600, 22);
    // Clicks on the labels fall through to the panel.
    lScore->setAttribute(Qt::WA_TransparentForMouseEvents);
    Label4->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(pRelax, &TPanel::clicked, this, &TfrmKORVEX::pRelaxClick);
}

void TfrmKORVEX::btnAdditionClick() { StartButtonOperation(opAddition); }
void TfrmKORVEX::btnSubtractionClick() { StartButtonOperation(opSubtraction); }
void TfrmKORVEX::btnCompleteClick() { StartButtonOperation(opComplete); }
void TfrmKORVEX::btnMultiplicationClick() { StartButtonOperation(opMultiplication); }
void TfrmKORVEX::btnDivisionClick() { StartButtonOperation(opDivision); }

// Additions also stand in for a number that is no operation, so the reference always has a list
// behind it.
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

// Starts one operation from its button. Practice takes the operation from the button and counts
// its correct answers from 0; an exam keeps the OpType that EndOperation moved on to. OpType has
// to be set before StartOperation, which writes the operation's name into the data line.
void TfrmKORVEX::StartButtonOperation(int operation)
{
    if (IsPracticeMode()) {
        OpType = static_cast<quint8>(operation);
        CorrectCount[operation] = 0;
    }
    StartOperation();
    lOperator->setText(OperatorSign(operation));

    if (IsExamMode()) {
        CurrentExercises = ExamList(operation);
    } else {
        const RandomSource random = [this](int n) { return static_cast<int>(Random.bounded(n)); };
        // The pairs are overwritten in place, so the list keeps its length, and NextExercise needs
        // kExerciseCount pairs in it. They must be there before the first one is shown.
        for (OperandPair& pair : CurrentExercises)
            pair = RandomExercise(operation, random);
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
    // The class buttons count from 1, the operation names from 0. ClassNo is taken over here
    // because the score and the end of the series depend on it; with no button checked it keeps
    // its earlier value.
    for (int i = 1; i <= kClassCount; ++i) {
        if (ClassButtons[i]->isChecked()) {
            classPart = ClassButtons[i]->text() + QStringLiteral(": ") + OperationNames.value(OpType - 1) +
                        QStringLiteral(")");
            ClassNo = static_cast<quint8>(i);
        }
    }
    // The bracket opened after the term is closed by the one at the end of classPart.
    lDatas->setText((rbBegin->isChecked() ? rbBegin->text() : rbEnd->text()) + QStringLiteral(" (") +
                    lCurrentYear->text() + QStringLiteral(". ") + classPart + QStringLiteral(" ") +
                    NormalizeName(eName->text()) + QStringLiteral(" (") +
                    dtpKORVEX->date().toString(kShortDateFormat) + QStringLiteral(", ") +
                    eEducationID->text() + QStringLiteral(")"));

    // NextExercise counts up before it shows anything, so 0 leads to exercise 1.
    ExerciseNo = 0;
    SecondsLeft = 61;
    timerKORVEX->start();
}

void TfrmKORVEX::NextExercise()
{
    // The call after the last exercise ends the operation and then runs on to the labels below.
    // The number stays at kExerciseCount, which keeps the index into the list at its last pair.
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
        // The table of levels counts classes and operations from 0, CorrectCount is indexed by the
        // operation itself. The "\r" in the text become line breaks in the TLinesLabel.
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
    // Stored before OpType moves on, or the number would land under the next operation.
    ReachedCount[OpType] = ExerciseNo;
    // The first class ends its series with opComplete, the others with opDivision. The comparisons
    // rely on the numeric order of the operation constants.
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
    // Practice ends on the rest panel like any other operation. Only an exam closes for good: its
    // operation buttons vanish and the button for sending the results takes their place.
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
    // By keyboard the next operation is one key away: Return or Space on its button.
    if (QPushButton* next = OperationButton(OpType); next && next->isEnabled() && next->isVisible())
        next->setFocus(Qt::OtherFocusReason);
}

std::optional<quint16> TfrmKORVEX::Percentage(int correct, int classNo, int operation) const
{
    // Class and operation count from 1; anything outside the table gives no value instead of an
    // index past its edge.
    if (classNo < 1 || classNo > kClassCount || operation < 1 || operation > kOperationCount)
        return std::nullopt;
    // The namespace is spelled out because this method hides the free function of the same name.
    return korvex::Percentage(correct, Levels[classNo - 1][operation - 1]);
}
