// Answers typed on the keyboard, and the countdown.

#include "drill/rules.h"
#include "shell/uMain.h"

using namespace korvex;

// CheckAnswer takes the other label of the pair as given, so both must choose by the same OpType.
QLabel* TfrmKORVEX::AnswerLabel() const
{
    return OpType == opComplete ? lY : lZ;
}

void TfrmKORVEX::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift)
{
    // Tested before the panels, so the key is swallowed whichever of them is shown.
    if (Shift.testFlag(Qt::AltModifier) && Key == Qt::Key_F4) {
        Key = 0;
        return;
    }

    if (!pExercise->isHidden()) {
        // The exercise panel takes no other input: every key stops here. Keypad digits arrive
        // with the same key codes as the main row.
        QLabel* answer = AnswerLabel();
        if (Key >= Qt::Key_0 && Key <= Qt::Key_9) {
            const QChar digit(QLatin1Char(static_cast<char>('0' + (Key - Qt::Key_0))));
            const QString text = answer->text();
            // Two characters are replaced, not extended: on an empty label 4, 2 and 7 show 4, then
            // 42, then 7.
            answer->setText(text.size() == 2 ? QString(digit) : text + digit);
        } else if (Key == Qt::Key_Backspace || Key == Qt::Key_Delete) {
            const QString text = answer->text();
            // 42 loses its last digit and becomes 4; a single digit or a text that opens with a
            // question mark goes whole.
            if (!text.startsWith(QLatin1Char('?')) && text.size() == 2)
                answer->setText(text.left(1));
            else
                answer->clear();
        } else if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
            CheckAnswer();
        }
        Key = 0;
        return;
    }

    if (Shift.testFlag(Qt::ControlModifier) && Key == Qt::Key_F12) {
        const QLineEdit::EchoMode mode = FieldsMasked() ? QLineEdit::Normal : QLineEdit::Password;
        eName->setEchoMode(mode);
        eEducationID->setEchoMode(mode);
        // Both fields are emptied, so that what was typed masked does not become readable.
        eName->clear();
        eEducationID->clear();
        eName->setFocus();
        Key = 0;
    }
}

void TfrmKORVEX::CheckAnswer()
{
    const QLabel* y = OpType == opComplete ? lZ : lY;
    const std::optional<bool> right = CheckShownAnswer(OpType, lX->text(), y->text(), AnswerLabel()->text());
    // Without a verdict the exercise stays and nothing is counted.
    if (!right)
        return;
    if (*right)
        ++CorrectCount[OpType];
    // A wrong answer moves on too; it only leaves the count as it was.
    NextExercise();
}

void TfrmKORVEX::timerKORVEXTimer()
{
    // The tick that reaches 0 still shows 00:00, and the next one ends the operation.
    if (SecondsLeft > 0)
        --SecondsLeft;
    else
        EndOperation();
    ShowTimeLeft();
}

void TfrmKORVEX::ShowTimeLeft()
{
    // 125 seconds are shown as 02:05.
    lMinute->setText(QStringLiteral("%1:%2")
                         .arg(SecondsLeft / 60, 2, 10, QLatin1Char('0'))
                         .arg(SecondsLeft % 60, 2, 10, QLatin1Char('0')));
}
