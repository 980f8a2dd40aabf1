// A pupil without a mouse, on a real display: keys from the X server (xdotool) through the
// platform's own way. Tab follows the start panel and reaches the checked class, the arrow keys
// check another class, Return presses the focused operation button, and Return or Space leaves the
// rest panel. Then the program itself (KORVEX_PROGRAM) on a folder it cannot use: a box tells it,
// and Return on the box ends the program with its exit code.
// Run by tests/display/real_display.py; without it the test is skipped.

#include "common/platform.h"
#include "shell/application.h"
#include "shell/uMain.h"
#include "tests/display/real_input.h"
#include "tests/support/files.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>
#include <memory>

class TestKeyboard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!realinput::Available())
            QSKIP("needs a display with real input: tests/display/real_display.py");
        m_folder = std::make_unique<TempFolder>();
        m_window = std::make_unique<TfrmKORVEX>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(w().eName), 5000);
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_folder.reset();
    }

    // Name, birth date (Tab moves through its year, month and day), identifier, then the checked
    // class, not the first one; Shift+Tab goes back.
    void tabOrder()
    {
        QVERIFY(realinput::Type(QStringLiteral("Kiss Anna")));
        QTRY_COMPARE_WITH_TIMEOUT(w().eName->text(), QStringLiteral("Kiss Anna"), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("Tab")));
        QTRY_VERIFY_WITH_TIMEOUT(w().dtpKORVEX->hasFocus(), 5000);
        for (int part = 0; part < 3 && w().dtpKORVEX->hasFocus(); ++part) {
            QVERIFY(realinput::Keys(QStringLiteral("Tab")));
            QTest::qWait(50);
        }
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().eEducationID), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().ClassButtons[4]), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().btnAddition), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().ClassButtons[4]), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("shift+Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().eEducationID), 5000);
    }

    // The arrows check the next or the previous class, as a click does (the class rule runs), and
    // Tab then reaches that class.
    void arrowsCheck()
    {
        QVERIFY(realinput::Keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().ClassButtons[4]), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("Down")));
        QTRY_VERIFY_WITH_TIMEOUT(w().ClassButtons[5]->isChecked(), 5000);
        QCOMPARE(Focused(), static_cast<QWidget*>(w().ClassButtons[5]));
        QVERIFY(realinput::Keys(QStringLiteral("Up Up Up Up")));
        QTRY_VERIFY_WITH_TIMEOUT(w().ClassButtons[1]->isChecked(), 5000);
        QCOMPARE(Focused(), static_cast<QWidget*>(w().ClassButtons[1]));
        // Class 1 takes the first three operations only.
        QVERIFY(!w().btnMultiplication->isEnabled() && !w().btnDivision->isEnabled());
        QVERIFY(realinput::Keys(QStringLiteral("Down Down")));
        QTRY_VERIFY_WITH_TIMEOUT(w().ClassButtons[3]->isChecked(), 5000);
        QVERIFY(w().btnMultiplication->isEnabled());
        QVERIFY(realinput::Keys(QStringLiteral("shift+Tab Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().ClassButtons[3]), 5000);
    }

    // Return on the focused operation button starts the run; at its end Return leaves the rest
    // panel, the next run starts with Space on the same button, and Space leaves the rest panel.
    void returnAndSpace()
    {
        QVERIFY(realinput::Keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().btnAddition), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("Tab")));
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().btnSubtraction), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(w().pExercise->isVisible(), 5000);
        QCOMPARE(w().OpType, quint8(2));
        EndRun();
        QVERIFY(realinput::Keys(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(w().pKORVEX->isVisible(), 5000);
        QVERIFY(!w().pExercise->isVisible());
        // The operation just run has the focus: the next run is one key away.
        QCOMPARE(Focused(), static_cast<QWidget*>(w().btnSubtraction));
        QVERIFY(realinput::Keys(QStringLiteral("space")));
        QTRY_VERIFY_WITH_TIMEOUT(w().pExercise->isVisible(), 5000);
        EndRun();
        QVERIFY(realinput::Keys(QStringLiteral("Tab")));
        QTest::qWait(200);
        QVERIFY(w().pRelax->isVisible());
        QVERIFY(realinput::Keys(QStringLiteral("space")));
        QTRY_VERIFY_WITH_TIMEOUT(w().pKORVEX->isVisible(), 5000);
        QVERIFY(!w().pExercise->isVisible());
    }

    // The program on a folder it cannot make: the reason in a box (and on standard error), the
    // program waits for it, and ends with exit code 1 once Return closes it.
    void folderThatCannotBeWritten()
    {
        const QString program = qEnvironmentVariable("KORVEX_PROGRAM");
        if (program.isEmpty())
            QSKIP("KORVEX_PROGRAM names the program");
        // A file where the folder's parent should be: no user, root neither, can make the folder.
        QFile file(QDir::current().filePath(QStringLiteral("not-a-folder")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QProcess korvex;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        korvex.setProcessEnvironment(environment);
        korvex.start(program, {QStringLiteral("--folder"), file.fileName() + QStringLiteral("/korvex")});
        QVERIFY(korvex.waitForStarted());
        // The box is the program's only window, titled KORVEX.
        const QString search = QStringLiteral("search --onlyvisible --name ^KORVEX$");
        QDeadlineTimer deadline(20000);
        bool found = false;
        while (!found && !deadline.hasExpired() && korvex.state() == QProcess::Running) {
            found = realinput::Sent(realinput::Send({search}));
            if (!found)
                QTest::qWait(200);
        }
        QVERIFY2(found, "no box appeared");
        QVERIFY2(korvex.state() == QProcess::Running, "the program did not wait for the box to be read");
        QVERIFY(realinput::Sent(realinput::Send({search + QStringLiteral(" windowfocus --sync %1"),
                                                 QStringLiteral("key --delay 40 Return")})));
        korvex.waitForFinished(10000);
        QCOMPARE(korvex.state(), QProcess::NotRunning);
        QCOMPARE(korvex.exitStatus(), QProcess::NormalExit);
        QCOMPARE(korvex.exitCode(), 1);
        QVERIFY(QString::fromUtf8(korvex.readAllStandardError()).contains(QStringLiteral("nem hozható létre")));
    }

private:
    TfrmKORVEX& w() { return *m_window; }
    static QWidget* Focused() { return QApplication::focusWidget(); }

    // The time of the run is up, as the timer's last tick says.
    void EndRun()
    {
        w().SecondsLeft = 0;
        w().timerKORVEXTimer();
        QVERIFY(w().pRelax->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(Focused(), static_cast<QWidget*>(w().pRelax), 5000);
    }

    std::unique_ptr<TempFolder> m_folder;
    std::unique_ptr<TfrmKORVEX> m_window;
};

int main(int argc, char** argv)
{
    return realinput::RunTest<TestKeyboard>(argc, argv);
}
#include "test_keyboard.moc"
