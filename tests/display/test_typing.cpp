// Typing on a real display, as a pupil and a teacher do: keys from the X server (xdotool) reach the
// window through the platform's own way (Qt's xcb platform on Debian, Qt's windows platform under
// Wine), with no click to wake the window. After every change of the window's style (the exam and
// the practice command, a modal box that switches stay-on-top off and on) the keys typed next must
// reach the field that has the focus; a birth date is typed after one click into its field.
// Run by tests/display/real_display.py; without it the test is skipped.

#include "common/platform.h"
#include "shell/application.h"
#include "shell/uMain.h"
#include "tests/display/real_input.h"
#include "tests/support/files.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTcpServer>
#include <QtTest>
#include <memory>

namespace {

const QString kPupil = QStringLiteral("Kiss Anna");

// A loopback port that nothing listens on.
quint16 ClosedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Answers the next modal box with real keys once it is open and active; closes it from the program
// when the keys did not reach it, so that a lost key fails the test instead of hanging it.
class BoxAnswer : public QObject {
public:
    BoxAnswer(std::function<bool(QWidget*)> isTheBox, QStringList commands)
        : m_isTheBox(std::move(isTheBox)), m_commands(std::move(commands))
    {
        connect(&m_timer, &QTimer::timeout, this, &BoxAnswer::poll);
        m_timer.start(20);
    }
    // Waits until the box was answered and is gone; false when it had to be closed by the program.
    bool closedByKeys(int timeoutMs = 30000)
    {
        if (!WaitFor([this] { return m_closedByKeys || m_forced; }, timeoutMs))
            return false;
        if (m_request && !realinput::Sent(m_request))
            return false;
        return m_closedByKeys;
    }

private:
    void poll()
    {
        QWidget* box = QApplication::activeModalWidget();
        if (!m_opened) {
            if (box && m_isTheBox(box) && box->isActiveWindow()) {
                m_opened = true;
                m_box = box;
                m_request = realinput::Send(m_commands);
                m_sentAt.start();
            }
            return;
        }
        if (!m_box || box != m_box) {
            m_closedByKeys = true;
            m_timer.stop();
        } else if (m_sentAt.elapsed() > 10000) {
            qWarning("the box did not take the keys: closed by the program");
            m_forced = true;
            m_timer.stop();
            if (auto* dialog = qobject_cast<QDialog*>(box))
                dialog->done(0);
        }
    }

    std::function<bool(QWidget*)> m_isTheBox;
    QStringList m_commands;
    QTimer m_timer;
    QPointer<QWidget> m_box;
    QElapsedTimer m_sentAt;
    int m_request = 0;
    bool m_opened = false;
    bool m_closedByKeys = false;
    bool m_forced = false;
};

}  // namespace

class TestTyping : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!realinput::Available())
            QSKIP("needs a display with real input: tests/display/real_display.py");
        m_folder = std::make_unique<TempFolder>();
        m_window = std::make_unique<TfrmKORVEX>();
        // The download of the teacher's command fails at once.
        m_window->ServerURL = QStringLiteral("http://127.0.0.1:%1/").arg(ClosedPort());
        // As the program starts: shown, and nothing else.
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanupTestCase()
    {
        m_window.reset();
        m_folder.reset();
    }

    void atStart()
    {
        QVERIFY(realinput::Type(kPupil));
        QTRY_COMPARE_WITH_TIMEOUT(w().eName->text(), kPupil, 5000);
    }

    void afterExamCommand()
    {
        TypeCommand(w().ExamPassword);
        QTRY_COMPARE_WITH_TIMEOUT(w().Mode(), QStringLiteral("VIZSGA"), 5000);
        QVERIFY(!w().HasDialogBorder());
        ExpectTypedIntoName();
    }

    void afterPracticeCommand()
    {
        TypeCommand(w().ExercisePassword);
        QTRY_COMPARE_WITH_TIMEOUT(w().Mode(), QStringLiteral("GYAKORLÁS"), 5000);
        QVERIFY(w().HasDialogBorder());
        ExpectTypedIntoName();
    }

    // The download's failure message, closed with Enter.
    void afterMessageBox()
    {
        const QString word = w().UpdatePassword;
        TypeCommand(word.chopped(1));
        BoxAnswer answer([](QWidget* box) { return qobject_cast<QMessageBox*>(box) != nullptr; },
                         {QStringLiteral("key Return")});
        QVERIFY(realinput::Type(word.right(1)));
        QVERIFY(answer.closedByKeys());
        QTRY_COMPARE_WITH_TIMEOUT(w().Mode(), QStringLiteral("LETÖLTÉS"), 5000);
        ExpectTypedIntoName();
    }

    // The school-year box: a click on the label, the year typed, Enter.
    void afterInputBox()
    {
        BoxAnswer answer([](QWidget* box) { return qobject_cast<QInputDialog*>(box) != nullptr; },
                         {QStringLiteral("key --delay 40 ctrl+a"), QStringLiteral("type --delay 40 2030/2031"),
                          QStringLiteral("key Return")});
        QVERIFY(realinput::Click(w().lCurrentYear, w().lCurrentYear->rect().center()));
        QVERIFY(answer.closedByKeys());
        QTRY_COMPARE_WITH_TIMEOUT(w().lCurrentYear->text(), QStringLiteral("2030/2031"), 5000);
        ExpectTypedIntoName();
    }

    // One click anywhere into the birth date's field, then the date as a pupil writes it.
    void birthDate_data()
    {
        QTest::addColumn<double>("where");  // the click's place, as a fraction of the text's width
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QDate>("date");
        QTest::newRow("dots, on the day") << 0.8 << "2016.03.05" << QDate(2016, 3, 5);
        QTest::newRow("dots and spaces, on the month") << 0.5 << "2015. 11. 23." << QDate(2015, 11, 23);
        QTest::newRow("short month and day, on the year") << 0.1 << "2014.7.9" << QDate(2014, 7, 9);
    }
    void birthDate()
    {
        QFETCH(double, where);
        QFETCH(QString, typed);
        QFETCH(QDate, date);
        QLineEdit* field = w().dtpKORVEX->findChild<QLineEdit*>();
        QVERIFY(field);
        const int textWidth = field->fontMetrics().horizontalAdvance(field->text());
        QVERIFY(realinput::Click(field, QPoint(qRound(textWidth * where) + 2, field->height() / 2)));
        QVERIFY(realinput::Type(typed));
        QTRY_COMPARE_WITH_TIMEOUT(w().dtpKORVEX->date(), date, 5000);
    }

    // The arrow keys and Tab move between the parts of the date.
    void birthDateParts()
    {
        QLineEdit* field = w().dtpKORVEX->findChild<QLineEdit*>();
        QVERIFY(realinput::Click(field, QPoint(4, field->height() / 2)));
        // Year, Right to the month, Tab to the day, Left back to the month.
        QVERIFY(realinput::Type(QStringLiteral("2013")));
        QVERIFY(realinput::Keys(QStringLiteral("Left")));
        QVERIFY(realinput::Keys(QStringLiteral("Right")));
        QVERIFY(realinput::Type(QStringLiteral("04")));
        QVERIFY(realinput::Type(QStringLiteral("17")));
        QTRY_COMPARE_WITH_TIMEOUT(w().dtpKORVEX->date(), QDate(2013, 4, 17), 5000);
        QVERIFY(realinput::Keys(QStringLiteral("shift+Tab")));
        QVERIFY(realinput::Type(QStringLiteral("08")));
        QTRY_COMPARE_WITH_TIMEOUT(w().dtpKORVEX->date(), QDate(2013, 8, 17), 5000);
    }

private:
    TfrmKORVEX& w() { return *m_window; }

    // Ctrl+F12, the administrator name into eName, Tab on to eEducationID, the command word.
    void TypeCommand(const QString& word)
    {
        QVERIFY(realinput::Keys(QStringLiteral("ctrl+F12")));
        QTRY_VERIFY_WITH_TIMEOUT(w().FieldsMasked(), 5000);
        QVERIFY(realinput::Type(w().UserName));
        QTRY_COMPARE_WITH_TIMEOUT(w().eName->text(), w().UserName, 5000);
        for (int tabs = 0; tabs < 6 && w().focusWidget() != w().eEducationID; ++tabs) {
            QVERIFY(realinput::Keys(QStringLiteral("Tab")));
            QTest::qWait(50);
        }
        QCOMPARE(w().focusWidget(), w().eEducationID);
        QVERIFY(realinput::Type(word));
    }

    // The next keys reach eName, with no click.
    void ExpectTypedIntoName()
    {
        QTRY_COMPARE_WITH_TIMEOUT(w().focusWidget(), w().eName, 5000);
        QCOMPARE(w().eName->text(), QString());
        QVERIFY(realinput::Type(kPupil));
        QTRY_COMPARE_WITH_TIMEOUT(w().eName->text(), kPupil, 5000);
        QVERIFY(realinput::Keys(QStringLiteral("ctrl+a BackSpace")));
        QTRY_COMPARE_WITH_TIMEOUT(w().eName->text(), QString(), 5000);
    }

    std::unique_ptr<TempFolder> m_folder;
    std::unique_ptr<TfrmKORVEX> m_window;
};

int main(int argc, char** argv)
{
    return realinput::RunTest<TestTyping>(argc, argv);
}
#include "test_typing.moc"
