/*
 * Turns user actions into Qt events for the main window and reads the exercise back from its
 * labels. Keys are sent to the native window handle and reach whichever control has the focus, so
 * callers set the focus first and show the window before typing. The answer helpers work together:
 * one computes the right number from the labels, another types it.
 */
#include "tests/support/window.h"

#include <QComboBox>
#include <QTableView>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

void ShowWindow(TfrmKORVEX& w)
{
    w.show();
    // A failed QVERIFY leaves only this helper; the calling test runs on.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.activateWindow();
}

void PressKey(TfrmKORVEX& w, int key, Qt::KeyboardModifiers modifiers)
{
    QTest::keyClick(w.windowHandle(), static_cast<Qt::Key>(key), modifiers);
}

void TypeText(TfrmKORVEX& w, const QString& text)
{
    for (const QChar c : text) {
        const char latin = c.toLatin1();
        // Letters such as "á" or "ő" fall outside this range whether char is signed or not, and go
        // as an unknown key that carries its text.
        if (latin >= ' ' && latin < 127)
            QTest::keyClick(w.windowHandle(), latin);
        else
            QTest::sendKeyEvent(QTest::Click, w.windowHandle(), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void TypeCommand(TfrmKORVEX& w, const QString& word, const QString& name)
{
    PressKey(w, Qt::Key_F12, Qt::ControlModifier);
    w.eName->setFocus();
    TypeText(w, name);
    w.eEducationID->setFocus();
    TypeText(w, word);
}

void AnswerWith(TfrmKORVEX& w, int value)
{
    const QString digits = QString::number(value);
    // 75 becomes Key_7, Key_5. The value must not be negative, as a minus sign has no key here.
    for (const QChar c : digits)
        PressKey(w, Qt::Key_0 + (c.unicode() - '0'));
    PressKey(w, Qt::Key_Return);
}

int RightAnswerOnScreen(const TfrmKORVEX& w)
{
    const int x = w.lX->text().toInt();
    if (w.OpType == korvex::opComplete)
        return w.lZ->text().toInt() - x;
    return korvex::RightAnswer(w.OpType, x, w.lY->text().toInt()).value_or(-1);
}

QString ExerciseOnScreen(const TfrmKORVEX& w)
{
    return QStringLiteral("%1 %2 %3 = %4").arg(w.lX->text(), w.lOperator->text(), w.lY->text(), w.lZ->text());
}

void RequestCloseFromWindowSystem(TfrmKORVEX& w)
{
    // Synchronous delivery has the request handled before this returns, so visibility can be
    // checked at once.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(w.windowHandle());
}

void DoubleClickRow(TfrmKORVEX& w, int row)
{
    QTableView* grid = w.sgTransmitter;
    // A row scrolled out of view has no clickable place in the viewport.
    grid->scrollTo(grid->model()->index(row, 0));
    const QRect cell = grid->visualRect(grid->model()->index(row, 0));
    // As the mouse gives it: press, release, double click, release.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

void Choose(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index);
    // Qt emits activated only for a user's choice, not for setCurrentIndex.
    emit combo->activated(index);
}

QByteArray DatabaseRecord(const char* kind, const char* year, int classNo, const char* name, const char* counts)
{
    return QStringLiteral("%1,%2,%3,%4,2012.05.03.,71234567890,%5\r\n")
        .arg(QLatin1String(kind), QLatin1String(year))
        .arg(classNo)
        .arg(QString::fromUtf8(name), QLatin1String(counts))
        .toUtf8();
}
