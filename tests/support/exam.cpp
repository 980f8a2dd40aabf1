/*
 * Drives the main window through an exam by typing, clicks and direct calls, or sets up a finished
 * exam without running it. RunExam chains three steps, each building on the state that the one
 * before left in the window. The checks are Qt Test macros, which on a failure normally leave just
 * the helper they stand in, so the caller goes on to its next step.
 */
#include "tests/support/exam.h"

#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QLineEdit>
#include <QPushButton>

void StartExamMode(TfrmKORVEX& w, const QString& userName, const QString& examWord)
{
    TypeCommand(w, examWord, userName);
    QCOMPARE(w.lMode->text(), QStringLiteral("VIZSGA"));
}

void EnterPupil(TfrmKORVEX& w, const ExamPupil& pupil)
{
    w.dtpKORVEX->setDate(pupil.birthDate);
    // TypeText is given the window and no field, so the focus has to be set before each text.
    w.eName->setFocus();
    TypeText(w, pupil.name);
    w.eEducationID->setFocus();
    TypeText(w, pupil.educationId);
}

void RunExamOperations(TfrmKORVEX& w, const QList<ExamAnswers>& answers)
{
    // The order of the exam; entries of answers after the fifth are ignored.
    QPushButton* buttons[] = {w.btnAddition, w.btnSubtraction, w.btnComplete, w.btnMultiplication, w.btnDivision};
    for (qsizetype k = 0; k < answers.size() && k < 5; ++k) {
        QPushButton* button = buttons[k];
        QVERIFY2(button->isEnabled() && !button->isHidden(), qPrintable(button->objectName()));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!w.pExercise->isHidden());
        // Counts right and wrong answers together: 70 right and 10 wrong give 70 right and 5
        // wrong.
        int given = 0;
        for (int i = 0; i < answers[k].right && given < 75; ++i, ++given)
            AnswerWith(w, RightAnswerOnScreen(w));
        for (int i = 0; i < answers[k].wrong && given < 75; ++i, ++given)
            AnswerWith(w, RightAnswerOnScreen(w) + 1);
        // The timer's handler is called directly, so no real time passes. After 75 answers the
        // panel should be hidden already and no tick is made.
        for (int tick = 0; tick < 62 && !w.pExercise->isHidden(); ++tick)
            w.timerKORVEXTimer();
        QVERIFY(w.pExercise->isHidden());
        if (!w.pRelax->isHidden())
            QTest::mouseClick(w.pRelax, Qt::LeftButton);
        QVERIFY(!w.pKORVEX->isHidden());
    }
}

void RunExam(TfrmKORVEX& w, const ExamPupil& pupil, const QList<ExamAnswers>& answers)
{
    StartExamMode(w);
    EnterPupil(w, pupil);
    RunExamOperations(w, answers);
}

void AnswerSendDialog(ModalAnswerer& answers, const QString& password, bool withEnter)
{
    // The password is captured by value, because the answer runs when the dialog opens, after this
    // function has returned.
    answers.then([password, withEnter](QWidget* dialog) {
        QVERIFY(dialog && dialog->objectName() == QStringLiteral("frmSendDatas"));
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("ePassword"));
        QVERIFY(edit);
        edit->setText(password);
        if (withEnter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnSend")), Qt::LeftButton);
    });
}

void FinishExamDirectly(TfrmKORVEX& w)
{
    w.lMode->setText(QStringLiteral("VIZSGA"));
    w.rbBegin->setChecked(true);
    w.lCurrentYear->setText(QStringLiteral("2021/2022"));
    w.eName->setText(QStringLiteral("aaa bbb"));
    w.dtpKORVEX->setDate(QDate(2012, 5, 3));
    w.ClassButtons[4]->setChecked(true);
    w.eEducationID->setText(QStringLiteral("12345678901"));
    // Pairs of reached and correct: operation 3 takes counts[4] = 33 and counts[5] = 30.
    const int counts[] = {40, 35, 38, 30, 33, 30, 25, 20, 22, 18};
    for (int op = 1; op <= 5; ++op) {
        w.ReachedCount[op] = static_cast<quint8>(counts[2 * op - 2]);
        w.CorrectCount[op] = static_cast<quint8>(counts[2 * op - 1]);
    }
    // Comes last, once the fields and counts of the finished exam are in place.
    w.EndSeries();
}

FinishedExam::FinishedExam()
{
    // Set before the exam is finished. The server is declared before the window, so it is also
    // destroyed after it.
    w.ServerURL = server.url();
    ShowWindow(w);
    FinishExamDirectly(w);
}
