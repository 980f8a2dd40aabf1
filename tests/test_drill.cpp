// The window at start, the exercise lists and norms, practice runs, answer entry and the countdown.

#include "common/clock.h"
#include "shell/messages.h"
#include "common/names.h"
#include "shell/uMain.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QInputDialog>

using namespace korvex;

// Runs the real main window through its start state, the class and school-year rules, practice
// runs, key entry and the countdown, and checks the name, percentage and answer functions beside
// it. The window tests take their control state straight from the form's public members, and send
// input either as mouse and key events or by calling the handler directly when no real event or
// second should be waited for. Each window lives in one test and is declared after its TempFolder,
// so it is destroyed before the folder. A run goes from an operation button through answers or
// timer ticks to the rest panel, where the counts and the score line are read.
class TestDrill : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so the fixed date of
    // schoolYearAndAssessment() does not last into the next test.
    void init() { SetCurrentMoment(std::nullopt); }

    // The window is not shown here, so the panels are checked with isHidden(), which tells the
    // widget's own state. isVisible() would be false for every child of a window that is not
    // shown.
    void windowAtStart()
    {
        TempFolder folder;
        TfrmKORVEX w;
        QCOMPARE(w.windowTitle(), QStringLiteral("KORVEX 1.74"));
        QCOMPARE(w.size(), QSize(800, 600));
        QVERIFY(w.StaysOnTop());
        QVERIFY(w.HasDialogBorder());
        QCOMPARE(w.AppPath, QDir::currentPath() + QLatin1Char('/'));
        QVERIFY(!w.pKORVEX->isHidden());
        for (TPanel* panel : {w.pExercise, w.pRelax, w.pTransmitter, w.pDataBase, w.pSetPass})
            QVERIFY2(panel->isHidden(), qPrintable(panel->objectName()));
        QCOMPARE(w.lMode->text(), QStringLiteral("GYAKORLÁS"));
        // The class buttons are indexed from 1, like the classes. They stand 23 pixels apart:
        // class 1 at 1 * 23 + 17 = 40, class 8 at 201.
        for (int i = 1; i <= 8; ++i) {
            QCOMPARE(w.ClassButtons[i]->text(), QStringLiteral("%1. osztály").arg(i));
            QCOMPARE(w.ClassButtons[i]->y(), i * 23 + 17);
            QCOMPARE(w.ClassButtons[i]->parentWidget(), w.gbClass);
        }
        QVERIFY(w.ClassButtons[4]->isChecked());
        QCOMPARE(w.ClassNo, 4);
        for (auto* button : {w.btnAddition, w.btnSubtraction, w.btnComplete, w.btnMultiplication, w.btnDivision})
            QVERIFY(button->isEnabled() && !button->isHidden());
        QVERIFY(w.btnSendDatas->isHidden());
        QVERIFY(!w.timerKORVEX->isActive());
        QCOMPARE(w.timerKORVEX->interval(), 1000);
        QCOMPARE(w.timerKORVEX->timerType(), Qt::PreciseTimer);
        QCOMPARE(w.Levels, DefaultLevels);
        QCOMPARE(w.Divisions, DefaultDivisions);
        QCOMPARE(w.dtpKORVEX->date(), QDate::currentDate());
        // Every named control carries its name.
        for (const char* name : {"eName", "eEducationID", "dtpKORVEX", "lCurrentYear", "lMode", "gbType", "rbBegin",
                                 "rbEnd", "cbDatas", "cbExercise", "cbTime", "lExercise", "lMinute", "lDatas", "lX",
                                 "lOperator", "lY", "lEqual", "lZ", "lScore", "Label4", "timerKORVEX", "httpKORVEX"})
            QVERIFY2(w.findChild<QObject*>(QLatin1String(name)), name);
        QCOMPARE(w.eName->maxLength(), 32);
        QCOMPARE(w.btnDivision->geometry(), QRect(608, 518, 177, 57));
        // Both buttons have the same place, so at most one of them may be shown at a time; at the
        // start it is btnComplete.
        QCOMPARE(w.btnSendDatas->geometry(), w.btnComplete->geometry());
    }

    void schoolYearAndAssessment_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<bool>("endOfYear");
        QTest::addColumn<QString>("schoolYear");
        // The school year turns between 30 June and 1 July, and the assessment with it: 30 June
        // 2025 is still the end of 2024/2025, the next day is already the beginning of 2025/2026.
        // January and October 2024/2025 show both assessments within one school year.
        QTest::newRow("30 June") << QDate(2025, 6, 30) << true << "2024/2025";
        QTest::newRow("1 July") << QDate(2025, 7, 1) << false << "2025/2026";
        QTest::newRow("January") << QDate(2025, 1, 15) << true << "2024/2025";
        QTest::newRow("October") << QDate(2024, 10, 1) << false << "2024/2025";
    }
    void schoolYearAndAssessment()
    {
        QFETCH(QDate, today);
        QFETCH(bool, endOfYear);
        QFETCH(QString, schoolYear);
        TempFolder folder;
        // The moment has to be set before the window is built, because the checks read what its
        // construction put into the controls.
        SetCurrentMoment(QDateTime(today, QTime(10, 0)));
        TfrmKORVEX w;
        QCOMPARE(w.rbEnd->isChecked(), endOfYear);
        QCOMPARE(w.rbBegin->isChecked(), !endOfYear);
        QCOMPARE(w.lCurrentYear->text(), schoolYear);
        QCOMPARE(w.dtpKORVEX->date(), today);
    }

    void schoolYearBox()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        const QString before = w.lCurrentYear->text();
        ModalAnswerer answers;
        // The answer is queued before the click, because the input box is modal:
        // lCurrentYearClick() comes back only when the box is closed. A cancelled box must leave
        // the year as it was, and the window must still be on top afterwards.
        answers.thenCancel();
        w.lCurrentYearClick();
        QCOMPARE(w.lCurrentYear->text(), before);
        QVERIFY(w.StaysOnTop());

        QString title;
        // Reads the box while it is open: title, question and the offered value, which is the year
        // now on the label. Then it accepts an empty text, which, unlike Cancel, is taken over as
        // the new year.
        answers.then([&title](QWidget* box) {
            auto* input = qobject_cast<QInputDialog*>(box);
            title = input->windowTitle() + QLatin1Char('|') + input->labelText() + QLatin1Char('|') + input->textValue();
            input->setTextValue(QString());
            input->accept();
        });
        w.lCurrentYearClick();
        QCOMPARE(title, QStringLiteral("Milyen tanítási évet írunk?|Kérem adja meg az aktuális tanítási évet!|") + before);
        QCOMPARE(w.lCurrentYear->text(), QString());
        answers.thenInput(QStringLiteral("1999/2000"));
        w.lCurrentYearClick();
        QCOMPARE(w.lCurrentYear->text(), QStringLiteral("1999/2000"));
    }

    void classRule()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        // A radio button takes a click only on its circle and text, so the click goes near the
        // left edge and not to the middle of the control, which may be empty.
        QTest::mouseClick(w.ClassButtons[1], Qt::LeftButton, {}, QPoint(5, w.ClassButtons[1]->height() / 2));
        QVERIFY(w.ClassButtons[1]->isChecked());
        QVERIFY(w.btnAddition->isEnabled() && w.btnSubtraction->isEnabled() && w.btnComplete->isEnabled());
        QVERIFY(!w.btnMultiplication->isEnabled() && !w.btnDivision->isEnabled());
        QTest::mouseClick(w.ClassButtons[2], Qt::LeftButton, {}, QPoint(5, w.ClassButtons[2]->height() / 2));
        QVERIFY(w.btnMultiplication->isEnabled() && w.btnDivision->isEnabled());

        // Naming one operation leaves that one enabled and turns the others off, whatever the
        // class allows; opNone turns off that one too.
        w.EnableOperation(opComplete);
        QVERIFY(!w.btnAddition->isEnabled() && w.btnComplete->isEnabled() && !w.btnDivision->isEnabled());
        w.EnableOperation(opNone);
        QVERIFY(!w.btnComplete->isEnabled());
        // A finished exam outranks the argument: even the operation asked for stays disabled.
        w.ExamFinished = true;
        w.EnableOperation(opAddition);
        QVERIFY(!w.btnAddition->isEnabled());
    }

    void percentage_data()
    {
        QTest::addColumn<int>("correct");
        QTest::addColumn<int>("norm");
        QTest::addColumn<QString>("shown");
        // An exact half goes to the even neighbour: 1 of 8 is 12.5 and becomes 12, while 3 of 8 is
        // 37.5 and becomes 38. Plain rounding up would give 13 in the first case.
        QTest::newRow("12.5 to even") << 1 << 8 << "12";
        QTest::newRow("37.5 to even") << 3 << 8 << "38";
        QTest::newRow("exact") << 4 << 8 << "50";
        QTest::newRow("none right") << 0 << 8 << "0";
        QTest::newRow("12.5 of 16") << 2 << 16 << "12";
        QTest::newRow("37.5 of 16") << 6 << 16 << "38";
        QTest::newRow("6.25") << 1 << 16 << "6";
        // The norm is not an upper limit: 10 right answers against a norm of 5 make 200.
        QTest::newRow("no cap") << 10 << 5 << "200";
        QTest::newRow("largest") << 255 << 1 << "25500";
        // A norm of 0 has no percentage, so the text is two dashes instead of the result of a
        // division by zero.
        QTest::newRow("norm of 0") << 3 << 0 << "--";
    }
    void percentage()
    {
        QFETCH(int, correct);
        QFETCH(int, norm);
        QFETCH(QString, shown);
        QCOMPARE(PercentageText(correct, norm), shown);
    }

    void builtInLists()
    {
        // Exercise 1 and 75 of each list, as the exam shows them.
        const std::array<std::pair<OperandPair, OperandPair>, 5> ends = {{
            {{5, 5}, {9, 6}}, {{5, 4}, {11, 5}}, {{3, 9}, {2, 8}}, {{4, 5}, {3, 3}}, {{24, 6}, {6, 2}},
        }};
        // The order must follow the operation numbers, since lists[op] is checked as operation op
        // + 1. The ends above stand in the same order.
        const std::array<const ExerciseList*, 5> lists = {&DefaultAdditions, &DefaultSubtractions, &DefaultCompletes,
                                                          &DefaultMultiplications, &DefaultDivisions};
        for (int op = 0; op < 5; ++op) {
            QCOMPARE(lists[op]->front(), ends[op].first);
            QCOMPARE(lists[op]->back(), ends[op].second);
            for (const OperandPair& pair : *lists[op]) {
                const int answer = *RightAnswer(op + 1, pair.a, pair.b);
                QVERIFY(answer >= 1 && answer <= 81);
                if (op + 1 == opDivision)
                    QCOMPARE(pair.a % pair.b, 0);
            }
        }
        QCOMPARE(OperationNames.size(), 5);
        QCOMPARE(OperationNames[4], QStringLiteral("BENNFOGLALÁS"));
        // A division by 0 has no right answer and gives an empty optional, so a caller with pairs
        // from elsewhere has to test it before use.
        QCOMPARE(RightAnswer(opDivision, 7, 0), std::nullopt);
    }

    void normalizeName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("result");
        QTest::newRow("two words") << "kiss anna" << "Kiss Anna";
        QTest::newRow("capitals stay") << "KISS ANNA" << "KISS ANNA";
        // Only the unaccented small letters are raised at the start of a word, so "kovács" changes
        // and "éva" does not.
        QTest::newRow("accented stays small") << "kovács éva" << "Kovács éva";
        QTest::newRow("accented first") << "ádám" << "ádám";
        QTest::newRow("one word") << "anna" << "Anna";
        QTest::newRow("rest untouched") << "mcDonald" << "McDonald";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("spacing kept") << " kiss  anna " << " Kiss  Anna ";
        // A word starts after a space or at the beginning of the text: the b after a digit and the
        // x after a hyphen stay small.
        QTest::newRow("digits and signs") << "3b -x" << "3b -x";
    }
    void normalizeName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, result);
        QCOMPARE(NormalizeName(typed), result);
    }

    // A whole practice run of each operation, answered right and wrong in turn.
    void practiceRun_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("sign");
        // Operations are numbered from 1 and OperationNames from 0, hence the op - 1 here and the
        // operation - 1 further down.
        for (int op = 1; op <= 5; ++op)
            QTest::newRow(qPrintable(OperationNames[op - 1])) << op << OperatorSign(op);
    }
    void practiceRun()
    {
        QFETCH(int, operation);
        QFETCH(QString, sign);
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        TypeText(w, QString());
        w.eName->setText(QStringLiteral("kiss anna"));
        w.eEducationID->setText(QStringLiteral("12345678901"));
        w.dtpKORVEX->setDate(QDate(2012, 5, 3));  // class 8 by age: the class rule still lets all five run
        w.rbBegin->setChecked(true);
        w.lCurrentYear->setText(QStringLiteral("2024/2025"));
        w.ClassButtons[4]->setChecked(true);

        QPushButton* buttons[] = {w.btnAddition, w.btnSubtraction, w.btnComplete, w.btnMultiplication, w.btnDivision};
        QTest::mouseClick(buttons[operation - 1], Qt::LeftButton);
        QVERIFY(w.pKORVEX->isHidden());
        QVERIFY(!w.pExercise->isHidden());
        QVERIFY(w.timerKORVEX->isActive());
        QCOMPARE(w.OpType, operation);
        QCOMPARE(w.lOperator->text(), sign);
        // The name was set as "kiss anna", so the label also shows that the run puts it through
        // the capital letter rule.
        QCOMPARE(w.lDatas->text(), QStringLiteral("Év eleji felmérés (2024/2025. 4. osztály: %1) Kiss Anna (2012. 05. 03., 12345678901)")
                                       .arg(OperationNames[operation - 1]));
        QCOMPARE(w.lExercise->text(), QStringLiteral("1. feladat"));
        // The placeholder stands where the answer goes: the second operand for completion, the
        // result for the other four.
        QCOMPARE((operation == opComplete ? w.lY : w.lZ)->text(), QStringLiteral("??"));

        // The random rules of the operation hold for every exercise.
        for (const OperandPair& pair : w.CurrentExercises) {
            // Works from the stored pair, not from the screen, so all the exercises of the run are
            // checked before the first is answered. In subtraction a is the number subtracted
            // from; the lower limit of 1 keeps out zero and negative results.
            const int answer = *RightAnswer(operation, pair.a, pair.b);
            switch (operation) {
            case opAddition: QVERIFY(answer >= 2 && answer <= 18); break;
            case opSubtraction: QVERIFY(pair.a >= 2 && pair.a <= 19 && answer >= 1); break;
            case opComplete: QVERIFY(answer >= 1 && answer <= 9); break;
            case opMultiplication: QVERIFY(answer >= 1 && answer <= 81); break;
            case opDivision: QVERIFY(pair.a % pair.b == 0 && answer >= 1 && answer <= 9); break;
            }
        }

        // Right, wrong, right, ... for all 75 exercises.
        int expectedCorrect = 0;
        for (int k = 1; k <= 75; ++k) {
            QCOMPARE(w.ExerciseNo, k);
            QCOMPARE(w.lExercise->text(), QStringLiteral("%1. feladat").arg(k));
            const int right = RightAnswerOnScreen(w);
            const bool answerRight = k % 2 == 1;
            // One more than the right answer is surely wrong, and the remainder by 100 keeps it
            // within the two digits the answer field holds.
            AnswerWith(w, answerRight ? right : (right + 1) % 100);
            expectedCorrect += answerRight ? 1 : 0;
            QCOMPARE(w.CorrectCount[operation], expectedCorrect);
        }
        // The 75th Enter ends the run by itself, without the countdown reaching its end.
        QVERIFY(!w.timerKORVEX->isActive());
        QVERIFY(w.pExercise->isHidden());
        QVERIFY(!w.pRelax->isHidden());
        QCOMPARE(w.ReachedCount[operation], 75);
        // The odd exercises were answered right, and there are 38 odd numbers from 1 to 75.
        QCOMPARE(expectedCorrect, 38);
        // Row 3 of the norms belongs to class 4, as the rows start from 0.
        const QString percent = PercentageText(38, DefaultLevels[3][operation - 1]);
        QCOMPARE(w.lScore->text(), QStringLiteral("EREDMÉNYED: %1%\r\rA(z) 75. feladatnál jártál és 38 feladatot oldottál meg helyesen!\r").arg(percent));

        // Keys on the rest panel do not reach the hidden operation buttons; the Enter of the last
        // answer held down (a repeated key) does not leave the panel either.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.pRelax));
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(w.pRelax, &held);
        PressKey(w, Qt::Key_A);
        PressKey(w, Qt::Key_Tab);
        QVERIFY(!w.pRelax->isHidden());
        QVERIFY(w.pExercise->isHidden());

        // Back to the start panel; a second run starts from 0 correct answers.
        QTest::mouseClick(w.pRelax, Qt::LeftButton);
        QVERIFY(!w.pKORVEX->isHidden() && w.pRelax->isHidden());
        QTest::mouseClick(buttons[operation - 1], Qt::LeftButton);
        QCOMPARE(w.CorrectCount[operation], 0);
        QCOMPARE(w.ExerciseNo, 1);
    }

    void scoreLineOfPartialRun()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        QTest::mouseClick(w.btnAddition, Qt::LeftButton);
        for (int k = 0; k < 10; ++k)
            AnswerWith(w, RightAnswerOnScreen(w));
        // An addition of the practice run gives at least 2, so 0 is a wrong answer each time.
        for (int k = 0; k < 26; ++k)
            AnswerWith(w, 0);
        QCOMPARE(w.ExerciseNo, 37);
        // The run starts with 61 seconds; tick 61 brings the count to 0 and tick 62 ends the run.
        // Calling the handler directly saves waiting a minute.
        for (int tick = 0; tick < 62; ++tick)
            w.timerKORVEXTimer();
        QVERIFY(!w.pRelax->isHidden());
        // The exercise on screen counts as reached though it was not answered: 10 + 26 = 36
        // answers, so the 37th.
        QCOMPARE(w.ReachedCount[opAddition], 37);
        // The percentage is measured against the norm and not against the exercises reached: 10
        // right answers make 50% of a norm of 20, whereas 10 of 37 would be 27%.
        QCOMPARE(w.lScore->text(), QStringLiteral("EREDMÉNYED: 50%\r\rA(z) 37. feladatnál jártál és 10 feladatot oldottál meg helyesen!\r"));
    }

    void dataLabelAtTheEndOfTheYear()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        w.rbEnd->setChecked(true);
        w.lCurrentYear->setText(QStringLiteral("2024/2025"));
        w.ClassButtons[1]->setChecked(true);
        // setChecked() sends no clicked signal, so the click handler is called by hand to bring
        // ClassNo to 1.
        w.ClickOnClass();
        w.cbDatas->setChecked(false);
        w.cbExercise->setChecked(false);
        QTest::mouseClick(w.btnComplete, Qt::LeftButton);
        // An empty name and identifier leave their places empty, which gives the two spaces before
        // the bracket and the bare comma after the date. The text is filled in even though the
        // label is hidden in this run.
        QCOMPARE(w.lDatas->text(), QStringLiteral("Év végi felmérés (2024/2025. 1. osztály: PÓTLÁS)  (%1, )")
                                       .arg(QDate::currentDate().toString(QStringLiteral("yyyy. MM. dd."))));
        QCOMPARE(w.ClassNo, 1);
        QVERIFY(w.lDatas->isHidden() && w.lExercise->isHidden() && !w.lMinute->isHidden());
    }

    // An error that escapes an event handler is reported in a message box, and the program goes on.
    void generalErrorReport()
    {
        class Faulty : public QWidget {
        protected:
            void mousePressEvent(QMouseEvent*) override { throw korvex::Error(QStringLiteral("Hibás adat.")); }
        };
        Faulty faulty;
        faulty.resize(50, 50);
        faulty.show();
        QVERIFY(QTest::qWaitForWindowExposed(&faulty));
        ModalAnswerer answers;
        QTest::mouseClick(&faulty, Qt::LeftButton);
        // The report is waited for, not read right after the click, as it need not be open yet
        // when mouseClick() returns. The second click below shows that a further error is reported
        // too.
        QVERIFY(WaitFor([&] { return !answers.messages.isEmpty(); }));
        QCOMPARE(answers.messages, QStringList{QStringLiteral("Hibás adat.")});
        QTest::mouseClick(&faulty, Qt::LeftButton);
        QVERIFY(WaitFor([&] { return answers.messages.size() == 2; }));
    }

    void normOfZero()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        // Changes the norm of class 4 for addition in this window only. One answer is enough,
        // because the score line is written during the run, not just at its end.
        w.Levels[3][0] = 0;
        QTest::mouseClick(w.btnAddition, Qt::LeftButton);
        AnswerWith(w, RightAnswerOnScreen(w));
        QVERIFY(w.lScore->text().startsWith(QStringLiteral("EREDMÉNYED: --%\r\rA(z) 2. feladatnál")));
    }

    void answerKeys_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("shown");
        const int kp = Qt::KeypadModifier;
        // The field holds two digits, and a third one starts a new number: 1 and 2 give 12, then 3
        // leaves 3.
        QTest::newRow("1 2 3") << QList<int>{Qt::Key_1, Qt::Key_2, Qt::Key_3} << "3";
        QTest::newRow("digit on placeholder") << QList<int>{Qt::Key_4} << "4";
        QTest::newRow("two digits") << QList<int>{Qt::Key_1, Qt::Key_2} << "12";
        // Backspace and Delete remove the whole placeholder at once, not one of its question
        // marks; from a number they take the last digit.
        QTest::newRow("backspace on placeholder") << QList<int>{Qt::Key_Backspace} << "";
        QTest::newRow("backspace on 12") << QList<int>{Qt::Key_1, Qt::Key_2, Qt::Key_Backspace} << "1";
        QTest::newRow("backspace on 1") << QList<int>{Qt::Key_1, Qt::Key_Backspace} << "";
        QTest::newRow("backspace on empty") << QList<int>{Qt::Key_Backspace, Qt::Key_Backspace} << "";
        QTest::newRow("delete on 12") << QList<int>{Qt::Key_1, Qt::Key_2, Qt::Key_Delete} << "1";
        QTest::newRow("delete on placeholder") << QList<int>{Qt::Key_Delete} << "";
        QTest::newRow("digit after emptying") << QList<int>{Qt::Key_Backspace, Qt::Key_7, Qt::Key_8} << "78";
        // Key and modifier are packed into one int, as Qt's values use separate bits; answerKeys()
        // takes them apart again with the modifier mask.
        QTest::newRow("keypad digit") << QList<int>{Qt::Key_5 | kp} << "5";
        QTest::newRow("other keys do nothing") << QList<int>{Qt::Key_1, Qt::Key_A, Qt::Key_Space, Qt::Key_Minus} << "1";
        QTest::newRow("modifiers do not matter") << QList<int>{Qt::Key_2 | Qt::ControlModifier, Qt::Key_3 | Qt::AltModifier} << "23";
    }
    void answerKeys()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, shown);
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        QTest::mouseClick(w.btnMultiplication, Qt::LeftButton);
        for (int key : keys)
            PressKey(w, key & ~Qt::KeyboardModifierMask, Qt::KeyboardModifiers(key & Qt::KeyboardModifierMask));
        QCOMPARE(w.lZ->text(), shown);
        // None of the rows holds an Enter, so whatever was typed, the run must still be at the
        // first exercise.
        QCOMPARE(w.ExerciseNo, 1);
    }

    void checkAnswer()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        // The exam lists make the exercises known.
        w.lMode->setText(QStringLiteral("VIZSGA"));
        w.CurrentExercises = w.Completes;

        // Completion 3 + ?? = 9, 7 + ?? = 12, 9 + ?? = 18, 9 + ?? = 16 ...
        w.OpType = opComplete;
        w.btnCompleteClick();
        QCOMPARE(ExerciseOnScreen(w), QStringLiteral("3 + ?? = 9"));
        PressKey(w, Qt::Key_Return);  // the placeholder: nothing happens
        QCOMPARE(w.ExerciseNo, 1);
        PressKey(w, Qt::Key_Backspace);
        PressKey(w, Qt::Key_Enter);  // an empty answer: nothing happens
        QCOMPARE(w.ExerciseNo, 1);
        PressKey(w, Qt::Key_6);
        QCOMPARE(w.lY->text(), QStringLiteral("6"));
        PressKey(w, Qt::Key_Enter, Qt::KeypadModifier);  // keypad Enter counts as Enter
        QCOMPARE(w.CorrectCount[opComplete], 1);
        QCOMPARE(ExerciseOnScreen(w), QStringLiteral("3 + ?? = 7"));
        AnswerWith(w, 5);  // wrong
        QCOMPARE(w.CorrectCount[opComplete], 1);
        QCOMPARE(w.ExerciseNo, 3);

        // Addition answered with a leading zero; division and subtraction.
        w.OpType = opAddition;
        w.btnAdditionClick();
        // Replaced after the handler has filled the list, otherwise it would be overwritten. Index
        // 1 is the second exercise; the first, 5 + 5, is already on screen, hence the 10 below.
        w.CurrentExercises[1] = {3, 4};
        AnswerWith(w, 10);
        QCOMPARE(ExerciseOnScreen(w), QStringLiteral("3 + 4 = ??"));
        PressKey(w, Qt::Key_0);
        PressKey(w, Qt::Key_7);
        PressKey(w, Qt::Key_Return);
        // The answer is compared as a number, so 07 counts as 7 and is the second right one after
        // the 10.
        QCOMPARE(w.CorrectCount[opAddition], 2);
        w.OpType = opDivision;
        w.btnDivisionClick();
        QCOMPARE(ExerciseOnScreen(w), QStringLiteral("24 : 6 = ??"));
        AnswerWith(w, 4);
        QCOMPARE(w.CorrectCount[opDivision], 1);
        w.OpType = opSubtraction;
        w.btnSubtractionClick();
        QCOMPARE(ExerciseOnScreen(w), QStringLiteral("5 - 4 = ??"));
        AnswerWith(w, 1);
        QCOMPARE(w.CorrectCount[opSubtraction], 1);

        // A divisor of 0 makes every answer wrong.
        w.OpType = opDivision;
        w.btnDivisionClick();
        w.CurrentExercises[1] = {7, 0};
        AnswerWith(w, 4);
        // Calling the handler directly here does not restart the count: it goes on from the 1 of
        // the division run above, and 24 : 6 answered with 4 makes it 2.
        QCOMPARE(w.CorrectCount[opDivision], 2);
        for (int answer : {0, 7, 99}) {
            // NextExercise() steps on from the current number, so setting 1 brings up exercise 2,
            // the 7 : 0, again for each answer. Each wrong answer then moves on to 3.
            w.ExerciseNo = 1;
            w.NextExercise();
            QCOMPARE(ExerciseOnScreen(w), QStringLiteral("7 : 0 = ??"));
            AnswerWith(w, answer);
            QCOMPARE(w.ExerciseNo, 3);
        }
        QCOMPARE(w.CorrectCount[opDivision], 2);
    }

    void countdown()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        w.lMinute->setText(QStringLiteral("00:00"));
        // Without the time option the clock is only hidden: the seconds still run down and the
        // hidden label is still updated.
        w.cbTime->setChecked(false);
        QTest::mouseClick(w.btnAddition, Qt::LeftButton);
        QVERIFY(w.lMinute->isHidden());
        QCOMPARE(w.SecondsLeft, 61);
        QCOMPARE(w.lMinute->text(), QStringLiteral("00:00"));  // the previous run's clock until the first tick
        // Maps a tick to the clock after it, which is 61 less the tick: tick 1 shows 60 seconds as
        // 01:00, tick 56 shows 00:05. At tick 61 the clock is at 00:00 but the exercise is still
        // on screen.
        const QMap<int, QString> shown = {{1, "01:00"}, {2, "00:59"}, {56, "00:05"}, {51, "00:10"}, {61, "00:00"}};
        for (int tick = 1; tick <= 61; ++tick) {
            w.timerKORVEXTimer();
            QCOMPARE(w.SecondsLeft, 61 - tick);
            if (shown.contains(tick))
                QCOMPARE(w.lMinute->text(), shown[tick]);
            QVERIFY(!w.pExercise->isHidden());
        }
        w.timerKORVEXTimer();  // tick 62 ends the run
        QVERIFY(w.pExercise->isHidden());
        QVERIFY(!w.timerKORVEX->isActive());
        QCOMPARE(w.lMinute->text(), QStringLiteral("00:00"));
        QCOMPARE(w.ReachedCount[opAddition], 1);
    }

    void maskAndAltF4()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        w.eName->setText(QStringLiteral("anna"));
        // Switching the mask on empties the name and puts the focus there, so the typing can start
        // at once. Switching it off empties it again, so the text typed behind the asterisks does
        // not appear in plain.
        PressKey(w, Qt::Key_F12, Qt::ControlModifier);
        QVERIFY(w.FieldsMasked());
        QCOMPARE(w.eEducationID->echoMode(), QLineEdit::Password);
        QCOMPARE(w.eName->text(), QString());
        QCOMPARE(w.focusWidget(), w.eName);
        TypeText(w, QStringLiteral("abc"));
        QCOMPARE(w.eName->text(), QStringLiteral("abc"));
        QCOMPARE(w.eName->displayText(), QStringLiteral("***"));
        PressKey(w, Qt::Key_F12, Qt::ControlModifier);
        QVERIFY(!w.FieldsMasked());
        QCOMPARE(w.eName->text(), QString());

        // During a run Ctrl+F12 does nothing.
        QTest::mouseClick(w.btnAddition, Qt::LeftButton);
        PressKey(w, Qt::Key_F12, Qt::ControlModifier);
        QVERIFY(!w.FieldsMasked());

        // Alt+F4 is swallowed on every panel.
        int key = Qt::Key_F4;
        // The handler takes the key by reference and sets it to 0 to mark it as used up. That is
        // why a variable is passed, and why it is set to F4 again before the second call.
        w.FormKeyDown(key, Qt::AltModifier);
        QCOMPARE(key, 0);
        // Ends the run, so the second Alt+F4 meets the rest panel instead of the exercise panel.
        w.EndOperation();
        key = Qt::Key_F4;
        w.FormKeyDown(key, Qt::AltModifier);
        QCOMPARE(key, 0);
        QVERIFY(w.isVisible());
        // The close button closes the window in practice.
        w.close();
        QVERIFY(!w.isVisible());
    }
};

// The class has Q_OBJECT in a .cpp file, so the code moc makes for it is included below, after the
// class it refers to.
KORVEX_TEST_MAIN(TestDrill)
#include "test_drill.moc"
