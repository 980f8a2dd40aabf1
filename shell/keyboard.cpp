// The window by keyboard and by screen reader: the order Tab follows on the start panel, the
// arrow keys that check the next class or survey kind, Return on a focused button, and the names
// a screen reader gives the controls that have no text of their own.

#include "shell/uMain.h"

#include <QKeyEvent>
#include <QTableView>

namespace {

// Keys for one group of radio buttons (the classes, the survey kind): Tab reaches only the
// checked one, and an arrow key checks the next or the previous one, as a click does.
class TRadioGroupKeys : public QObject {
public:
    TRadioGroupKeys(QObject* owner, QList<QRadioButton*> buttons) : QObject(owner), m_buttons(std::move(buttons))
    {
        for (QRadioButton* button : m_buttons) {
            button->installEventFilter(this);
            connect(button, &QAbstractButton::toggled, this, &TRadioGroupKeys::FollowCheck);
        }
        FollowCheck();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        int step = 0;
        if (key == Qt::Key_Down || key == Qt::Key_Right)
            step = 1;
        else if (key == Qt::Key_Up || key == Qt::Key_Left)
            step = -1;
        const qsizetype at = m_buttons.indexOf(static_cast<QRadioButton*>(watched));
        if (step == 0 || at < 0)
            return false;
        const qsizetype count = m_buttons.size();
        for (qsizetype i = 1; i < count; ++i) {
            QRadioButton* next = m_buttons[(at + step * i + count * i) % count];
            if (next->isEnabled() && next->isVisibleTo(next->window())) {
                next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                if (!next->isChecked())
                    next->click();
                break;
            }
        }
        return true;
    }

private:
    void FollowCheck()
    {
        for (QRadioButton* button : m_buttons)
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }

    QList<QRadioButton*> m_buttons;
};

// Return and Enter press a focused push button of the window, as Space does (in a dialog Qt's
// buttons do so themselves).
class TReturnPresses : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        if (keyEvent->key() != Qt::Key_Return && keyEvent->key() != Qt::Key_Enter)
            return false;
        auto* button = static_cast<QPushButton*>(watched);
        if (!keyEvent->isAutoRepeat() && button->isEnabled() && button->isVisible())
            button->click();
        return true;
    }
};

}  // namespace

void TfrmKORVEX::BuildKeyboardOrder()
{
    // The start panel's order, as a pupil fills it in: the three fields, the class, the
    // operations in their staircase (the send button in their place), then the survey kind and
    // the display options.
    QList<QWidget*> order{eName, dtpKORVEX, eEducationID};
    QList<QRadioButton*> classes;
    for (int i = 1; i <= korvex::kClassCount; ++i)
        classes << ClassButtons[i];
    for (QRadioButton* button : classes)
        order << button;
    order << btnAddition << btnSubtraction << btnComplete << btnMultiplication << btnDivision << btnSendDatas << rbBegin
          << rbEnd << cbDatas << cbExercise << cbTime;
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
    new TRadioGroupKeys(this, classes);
    new TRadioGroupKeys(this, {rbBegin, rbEnd});

    auto* returnPresses = new TReturnPresses(this);
    for (QPushButton* button : findChildren<QPushButton*>())
        button->installEventFilter(returnPresses);

    // Names for a screen reader: the pupil's fields by their labels, the lists by what they show.
    Label1->setBuddy(eName);
    Label2->setBuddy(dtpKORVEX);
    Label3->setBuddy(eEducationID);
    pRelax->setAccessibleDescription(Label4->text());
    sgTransmitter->setAccessibleName(QStringLiteral("FELTÖLTÉS"));
    imgKORVEX->setAccessibleName(QStringLiteral("Diagram"));
}
