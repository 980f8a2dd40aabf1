// Command words typed into the masked pupil fields, the exam entry rule, the class from the birth
// date, and whole exams.

#include "common/clock.h"
#include "shell/uMain.h"
#include "tests/support/exam.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

using namespace korvex;

namespace {

// Ages and birth dates below are counted from this fixed moment, so the results don't depend on
// the day of the run.
const QDateTime kNow(QDate(2025, 3, 10), QTime(10, 30));

// The command word typed before the administrator name.
void TypeCommandWordFirst(TfrmKORVEX& w, const QString& name, const QString& word)
{
    // This has to come first: it masks the fields, and only masked fields are read as a command.
    PressKey(w, Qt::Key_F12, Qt::ControlModifier);
    w.eEducationID->setFocus();
    TypeText(w, word);
    w.eName->setFocus();
    TypeText(w, name);
}

QList<bool> EnabledButtons(const TfrmKORVEX& w)
{
    // The order follows the operation numbers, so operation n stands at index n - 1, as in Only().
    return {w.btnAddition->isEnabled(), w.btnSubtraction->isEnabled(), w.btnComplete->isEnabled(),
            w.btnMultiplication->isEnabled(), w.btnDivision->isEnabled()};
}

QList<bool> Only(int operation)
{
    // Only(3) gives false, false, true, false, false; Only(0) means that no button is enabled.
    QList<bool> enabled(5, false);
    if (operation > 0)
        enabled[operation - 1] = true;
    return enabled;
}

void ExpectFieldsCleared(TfrmKORVEX& w)
{
    QCOMPARE(w.eName->text(), QString());
    QCOMPARE(w.eEducationID->text(), QString());
    QVERIFY(!w.FieldsMasked());
    QCOMPARE(w.eEducationID->echoMode(), QLineEdit::Normal);
    // The focus must be back in the name field, so that the pupil's data can be typed straight
    // after a command.
    QCOMPARE(w.focusWidget(), w.eName);
}

}  // namespace

// Each test function builds its own window, so no mode, count or text carries over to the next.
// The folder is declared before the window and therefore outlives it.
class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void init() { SetCurrentMoment(kNow); }
    // QtTest runs this after each test function and data row, failed ones included, so the fixed
    // moment isn't left behind.
    void cleanup() { SetCurrentMoment(std::nullopt); }

    void examCommand()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        // Leftovers of a practice run are planted here: a count, a later operation and the
        // finished flag. Entering the exam must reset all three.
        w.CorrectCount[2] = 9;
        w.OpType = 3;
        w.ExamFinished = true;
        TypeCommand(w, QStringLiteral("vor"));
        QCOMPARE(w.Mode(), QStringLiteral("GYAKORLÁS"));  // not yet: the word is not complete
        // The fourth letter alone sets off the command; no Enter is sent.
        TypeText(w, QStringLiteral("b"));
        QCOMPARE(w.Mode(), QStringLiteral("VIZSGA"));
        ExpectFieldsCleared(w);
        // The exam has begun but the pupil fields are empty, so not even the first operation may
        // start.
        QCOMPARE(EnabledButtons(w), Only(0));
        QCOMPARE(w.OpType, 1);
        QVERIFY(!w.ExamFinished);
        QCOMPARE(w.CorrectCount[2], 0);
        // No caption bar, still on top, centred, 800 x 600 and visible.
        QVERIFY(!w.HasDialogBorder());
        QVERIFY(w.StaysOnTop());
        QVERIFY(w.isVisible());
        QCOMPARE(w.size(), QSize(800, 600));

        // In the exam the pupil cannot close the window from outside the program.
        RequestCloseFromWindowSystem(w);
        QVERIFY(w.isVisible());

        TypeCommand(w, QStringLiteral("plimbart"));
        QCOMPARE(w.Mode(), QStringLiteral("GYAKORLÁS"));
        ExpectFieldsCleared(w);
        QVERIFY(w.HasDialogBorder());
        QVERIFY(w.StaysOnTop());
        QVERIFY(w.isVisible());
        // Leaving the exam opens all the operations again without any pupil data.
        QCOMPARE(EnabledButtons(w), QList<bool>(5, true));
    }

    void commandRules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("word");
        // Says which field is filled first: the command must work whichever of the two completes
        // the pair.
        QTest::addColumn<bool>("wordFirst");
        QTest::addColumn<QString>("mode");
        // False means that the refused texts stay in the fields and the mask stays on.
        QTest::addColumn<bool>("cleared");
        QTest::newRow("word first, name second") << "tovak" << "vorb" << true << "VIZSGA" << true;
        QTest::newRow("wrong administrator") << "tovax" << "vorb" << false << "GYAKORLÁS" << false;
        QTest::newRow("case matters") << "Tovak" << "vorb" << false << "GYAKORLÁS" << false;
        QTest::newRow("unknown word") << "tovak" << "vorx" << false << "GYAKORLÁS" << false;
        QTest::newRow("download") << "tovak" << "frison" << false << "LETÖLTÉS" << true;
    }
    void commandRules()
    {
        QFETCH(QString, name);
        QFETCH(QString, word);
        QFETCH(bool, wordFirst);
        QFETCH(QString, mode);
        QFETCH(bool, cleared);
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        // With no handler queued it confirms a message box as it opens, so the row can't hang on
        // one.
        ModalAnswerer answers;  // the download may report a failure
        if (wordFirst)
            TypeCommandWordFirst(w, name, word);
        else
            TypeCommand(w, word, name);
        QCOMPARE(w.Mode(), mode);
        if (cleared) {
            ExpectFieldsCleared(w);
        } else {
            // A refused pair changes nothing, so a mistyped name or word can still be corrected in
            // place.
            QVERIFY(w.FieldsMasked());
            QCOMPARE(w.eName->text(), name);
            QCOMPARE(w.eEducationID->text(), word);
            QVERIFY(w.HasDialogBorder());
        }
        QVERIFY(!w.pKORVEX->isHidden());
    }

    void commandWordInClearFieldsIsPupilData()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        w.eName->setFocus();
        TypeText(w, QStringLiteral("tovak"));
        w.eEducationID->setFocus();
        // The same pair starts the exam after Ctrl+F12; without the mask it must stay ordinary
        // text.
        TypeText(w, QStringLiteral("vorb"));
        QCOMPARE(w.Mode(), QStringLiteral("GYAKORLÁS"));
        QCOMPARE(w.eName->text(), QStringLiteral("tovak"));
        QCOMPARE(w.eEducationID->text(), QStringLiteral("vorb"));
    }

    void sameWordForExamAndPractice()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        // With one word for both modes the window must end in practice, borders and cleared fields
        // included, and not stay in the exam.
        w.ExercisePassword = w.ExamPassword;
        TypeCommand(w, QStringLiteral("vorb"));
        QCOMPARE(w.Mode(), QStringLiteral("GYAKORLÁS"));
        QVERIFY(w.HasDialogBorder());
        ExpectFieldsCleared(w);
    }

    void shutdownCommand()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("garvelon"));
        QCOMPARE(w.Mode(), QStringLiteral("KIKAPCSOLÁS"));
        // The window is hidden by now, so the checks cover the texts and the mask but not the
        // focus.
        QVERIFY(!w.isVisible());
        QCOMPARE(w.eName->text(), QString());
        QVERIFY(!w.FieldsMasked());
    }

    void altF4IsRefused()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        // The window manager turns Alt+F4 into a close request while Alt is held.
        QTest::keyPress(w.windowHandle(), Qt::Key_Alt, Qt::AltModifier);
        // The request itself is the same in both halves of this test; only the held Alt key tells
        // them apart. It is therefore pressed without a release.
        RequestCloseFromWindowSystem(w);
        QVERIFY(w.isVisible());
        // Without this release the second request would still count as Alt+F4 and be refused.
        QTest::keyRelease(w.windowHandle(), Qt::Key_Alt);
        // The close button of practice mode closes.
        RequestCloseFromWindowSystem(w);
        QVERIFY(!w.isVisible());
    }

    void examEntryRule()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("vorb"));

        // Birth date today: nothing may start.
        w.eName->setText(QStringLiteral("Kiss Anna"));
        w.eEducationID->setText(QStringLiteral("12345678901"));
        QCOMPARE(EnabledButtons(w), Only(0));

        // Exactly 6 x 365 whole days: the button of the current operation.
        w.dtpKORVEX->setDate(kNow.date().addDays(-6 * 365));
        QCOMPARE(EnabledButtons(w), Only(1));
        // One day younger, 2189 days, is too young.
        w.dtpKORVEX->setDate(kNow.date().addDays(-6 * 365 + 1));
        QCOMPARE(EnabledButtons(w), Only(0));
        // The age is made valid again, so that the next checks depend on the name and the
        // identifier alone.
        w.dtpKORVEX->setDate(kNow.date().addDays(-6 * 365));

        // A 6-character name, or a 10-character identifier, disables it again; spaces count.
        w.eName->setText(QStringLiteral("Kiss A"));
        QCOMPARE(EnabledButtons(w), Only(0));
        // The trailing space is the seventh character, which shows that the name isn't trimmed
        // before it is measured.
        w.eName->setText(QStringLiteral("Kiss A "));
        QCOMPARE(EnabledButtons(w), Only(1));
        // The identifier is edited by keys here: Backspace takes the last digit, leaving ten, and
        // typing one restores eleven.
        w.eEducationID->setFocus();
        PressKey(w, Qt::Key_Backspace);
        QCOMPARE(w.eEducationID->text(), QStringLiteral("1234567890"));
        QCOMPARE(EnabledButtons(w), Only(0));
        TypeText(w, QStringLiteral("1"));
        QCOMPARE(EnabledButtons(w), Only(1));

        // In practice the fields only re-apply the class rule.
        TypeCommand(w, QStringLiteral("plimbart"));
        // Class 1 allows the first three operations, and a one-letter name doesn't matter outside
        // the exam.
        w.ClassButtons[1]->setChecked(true);
        w.eName->setText(QStringLiteral("x"));
        QCOMPARE(EnabledButtons(w), (QList<bool>{true, true, true, false, false}));
    }

    void classFromBirthDate_data()
    {
        // The age in days before the fixed moment; a negative number puts the birth date in the
        // future.
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("classNo");
        // The rows fit bands of 365 days from 2714 on: class = (days - 2714) / 365 + 1, in whole
        // numbers. 3079 is 2714 + 365, so class 2; 5633 is the last day of class 8, as 2714 + 8 x
        // 365 = 5634.
        QTest::newRow("2,714 days: class 1") << 2714 << 1;
        // Outside the bands the class already chosen stays, and in a new window that is class 4.
        QTest::newRow("2,713 days: unchanged") << 2713 << 4;
        QTest::newRow("3,079 days: class 2") << 3079 << 2;
        QTest::newRow("5,633 days: class 8") << 5633 << 8;
        QTest::newRow("5,634 days: unchanged") << 5634 << 4;
        // The distance counts without its sign: 3000 days lies between 2714 and 3079, so class 1.
        QTest::newRow("in the future: no sign") << -3000 << 1;
        QTest::newRow("100 days: unchanged") << 100 << 4;
    }
    void classFromBirthDate()
    {
        QFETCH(int, days);
        QFETCH(int, classNo);
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        w.dtpKORVEX->setDate(kNow.date().addDays(-days));
        QVERIFY(w.ClassButtons[classNo]->isChecked());
        // In practice a preselected class counts as a click: the class rule follows it.
        QCOMPARE(w.btnMultiplication->isEnabled(), classNo >= 2);
    }

    // A birth date typed as a pupil writes it, after one click anywhere into the field, into the
    // start panel's and the statistics filter's date pickers. Keys: text typed as it stands;
    // "<" and ">" are Left and Right, "\t" Tab, "\b" Shift+Tab.
    void typingDate_data()
    {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<double>("where");  // the click's place, a fraction of the field's width
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QDate>("date");
        const QString start = QStringLiteral("dtpKORVEX"), filter = QStringLiteral("dtpBirthDate");
        // A full year moves on to the month by itself, so the dot typed after it must not skip a
        // further section.
        QTest::newRow("dots") << start << 0.1 << "2016.03.05" << QDate(2016, 3, 5);
        QTest::newRow("dots and spaces, click on the day") << start << 0.6 << "2016. 03. 05." << QDate(2016, 3, 5);
        QTest::newRow("one-digit month and day") << start << 0.4 << "2016.3.5" << QDate(2016, 3, 5);
        // A 1 could still become 10, 11 or 12, so here the dot is what ends the month.
        QTest::newRow("month 1, then a dot") << start << 0.4 << "2015.1.28" << QDate(2015, 1, 28);
        QTest::newRow("month 12 and day 31") << start << 0.3 << "2014.12.31." << QDate(2014, 12, 31);
        QTest::newRow("spaces only") << start << 0.3 << "2013 10 02" << QDate(2013, 10, 2);
        QTest::newRow("one-digit day, closing dot") << start << 0.3 << "2013. 10. 2." << QDate(2013, 10, 2);
        // No separators at all: each section must pass on to the next once its digits are full.
        QTest::newRow("digits only") << start << 0.3 << "20120709" << QDate(2012, 7, 9);
        // Right goes from year to month; 07 fills it and moves on to the day, so two Lefts are
        // needed to reach the year. The day keeps its starting 10.
        QTest::newRow("right, left") << start << 0.5 << ">07<<2011" << QDate(2011, 7, 10);
        // 2011 moves on to the month by itself, Tab goes to the day, and two Shift+Tabs lead back
        // to the year, which is overwritten. The month keeps its starting 03.
        QTest::newRow("tab, shift+tab") << start << 0.5 << "2011\t20\b\b2010" << QDate(2010, 3, 20);
        QTest::newRow("statistics filter") << filter << 0.5 << "2016. 03. 05." << QDate(2016, 3, 5);
        QTest::newRow("statistics filter, short") << filter << 0.9 << "2009.4.6" << QDate(2009, 4, 6);
    }
    void typingDate()
    {
        QFETCH(QString, picker);
        QFETCH(double, where);
        QFETCH(QString, keys);
        QFETCH(QDate, date);
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        auto* field = w.findChild<QDateEdit*>(picker);
        QVERIFY(field);
        // The filter's picker sits on another panel and tab, which must be showing before it can
        // take a click and the focus.
        if (field == w.dtpBirthDate) {
            w.pKORVEX->hide();
            w.pDataBase->show();
            w.pcStatistics->setCurrentWidget(w.tsFilter);
            w.ShowPupilFields(true);
            w.cbFBirthDate->setChecked(true);
        }
        // A known start value makes the sections that a row doesn't type predictable.
        field->setDate(kNow.date());  // 2025. 03. 10.
        QLineEdit* edit = field->findChild<QLineEdit*>();
        QVERIFY(edit && edit->isVisible());
        // The click goes to the inner line edit, as a real one would, while the focus and the keys
        // belong to the date edit around it.
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(qRound(edit->width() * where), edit->height() / 2));
        QVERIFY(field->hasFocus());
        for (const QChar c : keys) {
            switch (c.unicode()) {
            case '<': QTest::keyClick(field, Qt::Key_Left); break;
            case '>': QTest::keyClick(field, Qt::Key_Right); break;
            case '\t': QTest::keyClick(field, Qt::Key_Tab); break;
            // Qt reports Shift+Tab as a key of its own, Key_Backtab, not as Tab with a modifier.
            case '\b': QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier); break;
            default: QTest::keyClick(field, c.toLatin1()); break;
            }
        }
        QCOMPARE(field->date(), date);
    }

    // A whole exam: each operation answered right for its first (operation + 2) exercises, then
    // wrong twice, then the time runs out; the last operation is answered to the end.
    void wholeExam_data()
    {
        QTest::addColumn<int>("daysOld");
        QTest::addColumn<int>("classNo");
        QTest::newRow("class 1") << 2800 << 1;
        // (4300 - 2714) / 365 is 4 in whole numbers, so class 5; 2800 days gives 0 and class 1.
        QTest::newRow("class 5") << 4300 << 5;
    }
    void wholeExam()
    {
        QFETCH(int, daysOld);
        QFETCH(int, classNo);
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        TypeCommand(w, QStringLiteral("vorb"));
        EnterPupil(w, {QStringLiteral("kiss anna"), QStringLiteral("12345678901"), kNow.date().addDays(-daysOld)});
        // The class was never clicked; it follows from the birth date and decides how many
        // operations the exam has.
        QVERIFY(w.ClassButtons[classNo]->isChecked());

        // Class 1 ends after the third operation, class 5 after the fifth.
        const int last = classNo == 1 ? opComplete : opDivision;
        const ExerciseList* lists[] = {&DefaultAdditions, &DefaultSubtractions, &DefaultCompletes,
                                       &DefaultMultiplications, &DefaultDivisions};
        QPushButton* buttons[] = {w.btnAddition, w.btnSubtraction, w.btnComplete, w.btnMultiplication, w.btnDivision};
        for (int op = opAddition; op <= last; ++op) {
            // Only the operation whose turn it is can be started, so none can be skipped or
            // repeated.
            QCOMPARE(EnabledButtons(w), Only(op));
            QTest::mouseClick(buttons[op - 1], Qt::LeftButton);
            QVERIFY(!w.pExercise->isHidden());
            QCOMPARE(w.CurrentExercises, *lists[op - 1]);
            QCOMPARE(w.lX->text(), QString::number((*lists[op - 1])[0].a));
            if (op == last) {
                // The last operation ends by its 75th answer and not by the clock. Class 5 gives 7
                // right and 68 wrong answers, class 1 gives 5 right and 70 wrong.
                for (int k = 0; k < 75; ++k)
                    AnswerWith(w, k < op + 2 ? RightAnswerOnScreen(w) : RightAnswerOnScreen(w) + 1);
            } else {
                for (int k = 0; k < op + 2; ++k)
                    AnswerWith(w, RightAnswerOnScreen(w));
                AnswerWith(w, RightAnswerOnScreen(w) + 1);
                AnswerWith(w, RightAnswerOnScreen(w) + 1);
                // The timer's handler is called directly, so the time runs out without any
                // waiting.
                for (int tick = 0; tick < 62; ++tick)
                    w.timerKORVEXTimer();
                QVERIFY(w.pExercise->isHidden());
                QVERIFY(!w.pRelax->isHidden());
                // During the exam the pupil isn't shown a score between operations.
                QCOMPARE(w.lScore->text(), QString());
                // The next operation is already set while the break panel shows; the click below
                // only leads back to the start panel.
                QCOMPARE(w.OpType, op + 1);
                QCOMPARE(EnabledButtons(w), Only(op + 1));
                QTest::mouseClick(w.pRelax, Qt::LeftButton);
                QVERIFY(!w.pKORVEX->isHidden());
            }
            QCOMPARE(w.CorrectCount[op], op + 2);
            // When time runs out, the exercise on screen counts as reached though unanswered:
            // addition has 3 right, 2 wrong and 1 open, so 6, which is op + 5. The last operation
            // has none open after its 75th.
            QCOMPARE(w.ReachedCount[op], op == last ? 75 : op + 5);
        }

        // The series ends on the start panel with the send button.
        QVERIFY(w.pRelax->isHidden());
        QVERIFY(!w.pKORVEX->isHidden());
        QVERIFY(w.ExamFinished);
        QVERIFY(!w.btnSendDatas->isHidden());
        for (QPushButton* button : buttons)
            QVERIFY(button->isHidden() && !button->isEnabled());
        // For class 1 these are multiplication and division, which must stay untouched; for class
        // 5 the loop has nothing to do.
        for (int op = last + 1; op <= opDivision; ++op) {
            QCOMPARE(w.CorrectCount[op], 0);
            QCOMPARE(w.ReachedCount[op], 0);
        }
        // Nothing opens the operations again.
        w.eName->setText(QStringLiteral("Another Pupil"));
        QCOMPARE(EnabledButtons(w), Only(0));
    }
};

// The class is declared in a source file, so its generated meta-object code has to be included
// after it; otherwise linking fails.
KORVEX_TEST_MAIN(TestCommands)
#include "test_commands.moc"
