// What a new teacher and a pupil meet first: the words --help lists, the names a screen reader
// reads, the boxes (their font, their place beside the control they are about, a frame of their
// own where no window manager draws one), the box of a post that waits, and windows that cannot
// be minimised.

#include "config/settings_file.h"
#include "shell/command_words.h"
#include "shell/messages.h"
#include "shell/uSendDatas.h"
#include "tests/support/exam.h"
#include "tests/support/http_server.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"
#include "transfer/http_client.h"

#include <QAccessible>
#include <QComboBox>
#include <QDateEdit>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>

namespace {

// What a screen reader says a control is. A list box is read by its text on Debian (Qt's rule
// for AT-SPI), its name coming from its label relation; on Windows by its name.
QString AccessibleName(QObject* control)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
    if (!accessible)
        return QStringLiteral("(no interface)");
    if (qobject_cast<QComboBox*>(control)) {
        for (const auto& [label, relation] : accessible->relations(QAccessible::Label))
            return label->text(QAccessible::Name);
        return static_cast<QWidget*>(control)->accessibleName();
    }
    return accessible->text(QAccessible::Name);
}

QRect GlobalRect(const QWidget* control)
{
    return QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
}

// The controls a pupil or a teacher uses: every named edit, date, list, button and grid of the
// window (not the parts Qt builds inside a date picker or a list).
QList<QWidget*> UsedControls(TfrmKORVEX& w)
{
    QList<QWidget*> controls;
    for (QWidget* widget : w.findChildren<QWidget*>()) {
        const bool kind = qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSpinBox*>(widget) ||
                          qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractButton*>(widget) ||
                          qobject_cast<QTableView*>(widget);
        if (kind && !widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_")))
            controls << widget;
    }
    return controls;
}

}  // namespace

class TestFirstUse : public QObject {
    Q_OBJECT

private slots:
    // --help tells the teacher how to give a command, and every word of a new installation.
    void helpListsTheWords()
    {
        const QString help = korvex::CommandWordsHelp();
        QVERIFY(help.contains(QStringLiteral("Ctrl+F12")));
        for (const QString& word : korvex::kDefaultKeys)
            QVERIFY2(help.contains(QStringLiteral(" %1").arg(word)), qPrintable(word));
        for (const QString& word : {korvex::kUploadListWord, korvex::kSettingsWord})
            QVERIFY2(help.contains(QStringLiteral(" %1 ").arg(word)), qPrintable(word));
        for (const char* mode : {"VIZSGA", "GYAKORLÁS", "KIKAPCSOLÁS", "LETÖLTÉS", "FELTÖLTÉS", "STATISZTIKA", "BEÁLLÍTÁS"})
            QVERIFY2(help.contains(QString::fromUtf8(mode)), mode);
    }

    // A screen reader names every control by its label, caption or text.
    void accessibleNames_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("name");
        QTest::newRow("pupil's name") << "eName" << "A tanuló neve:";
        QTest::newRow("birth date") << "dtpKORVEX" << "Születési dátuma:";
        QTest::newRow("identifier") << "eEducationID" << "Oktatási azonosítója:";
        QTest::newRow("a class") << "ClassButton4" << "4. osztály";
        QTest::newRow("an operation") << "btnAddition" << "ÖSSZEADÁS";
        QTest::newRow("rest panel") << "pRelax" << "MOST PIHENJÜNK EGY KICSIT";
        QTest::newRow("settings: a password") << "eExam" << "Vizsga jelszó:";
        QTest::newRow("settings: proxy password") << "eProxyPassword" << "Proxy Password:";
        QTest::newRow("filter: what by") << "cbBasic" << "Mi alapján?";
        QTest::newRow("filter: name") << "eFName" << "Név:";
        QTest::newRow("filter: birth date") << "dtpBirthDate" << "Születés:";
        QTest::newRow("filter: school year") << "cbTerm" << "Év";
        QTest::newRow("upload list") << "sgTransmitter" << "FELTÖLTÉS";
    }
    void accessibleNames()
    {
        QFETCH(QString, control);
        QFETCH(QString, name);
        TempFolder folder;
        TfrmKORVEX w;
        QWidget* widget = w.findChild<QWidget*>(control);
        QVERIFY(widget);
        QCOMPARE(AccessibleName(widget), name);
    }

    void everyUsedControlHasAName()
    {
        TempFolder folder;
        TfrmKORVEX w;
        const QList<QWidget*> controls = UsedControls(w);
        QVERIFY(controls.size() > 40);
        for (QWidget* control : controls)
            QVERIFY2(!AccessibleName(control).trimmed().isEmpty(), qPrintable(control->objectName()));
        for (QWidget* control : w.frmSendDatas->findChildren<QWidget*>())
            if (qobject_cast<QLineEdit*>(control) || qobject_cast<QPushButton*>(control))
                QVERIFY2(!AccessibleName(control).isEmpty(), qPrintable(control->objectName()));
        QCOMPARE(AccessibleName(w.frmSendDatas->ePassword), QStringLiteral("Jelszó:"));
    }

    // The score line and the send dialog's record are read as lines, without carriage returns.
    void linesReadAsLines()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        w.btnAdditionClick();
        AnswerWith(w, RightAnswerOnScreen(w));
        w.SecondsLeft = 0;
        w.timerKORVEXTimer();
        QVERIFY(w.pRelax->isVisible());
        QVERIFY(w.lScore->text().contains(QLatin1Char('\r')));
        const QString score = AccessibleName(w.lScore);
        QVERIFY2(!score.contains(QLatin1Char('\r')) && score.startsWith(QStringLiteral("EREDMÉNYED: ")), qPrintable(score));
        QCOMPARE(score.count(QLatin1Char('\n')), 2);
        QVERIFY(score.endsWith(QStringLiteral("oldottál meg helyesen!")));

        w.ResultRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");
        w.frmSendDatas->FormActivate();
        QCOMPARE(AccessibleName(w.frmSendDatas->lSendDatas),
                 QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,\n12345678901,40,35,38,30,33,30,25,20,22,18"));
    }

    // Boxes and the statistics read in the panels' font, not the system's small default.
    void boxesInThePanelsFont()
    {
        TempFolder folder;
        TfrmKORVEX w;
        ShowWindow(w);
        QFont shown;
        ModalAnswerer answers;
        answers.then([&shown](QWidget* box) {
            shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->font();
            static_cast<QDialog*>(box)->accept();
        });
        korvex::ShowMessage(&w, QStringLiteral("Szöveg"));
        QCOMPARE(shown.family(), QStringLiteral("Arial"));
        QCOMPARE(shown.pixelSize(), 16);
        QCOMPARE(w.pDataBase->font(), w.pKORVEX->font());
        QCOMPARE(w.sgFilter->font().pixelSize(), 16);
        QCOMPARE(w.cbBasic->font().pixelSize(), 16);
    }

    // The send dialog and the refusal stand beside the send button, never over it; the
    // school-year box beside the school year.
    void boxesBesideTheirControl()
    {
        FinishedExam exam;
        TfrmKORVEX& w = exam.w;
        const QRect button = GlobalRect(w.btnSendDatas);
        QRect dialog, refusal;
        ModalAnswerer answers;
        answers.then([&](QWidget* box) {
            dialog = box->frameGeometry();
            QCOMPARE(box, static_cast<QWidget*>(w.frmSendDatas));
            w.frmSendDatas->ePassword->setText(QStringLiteral("rossz"));
            w.frmSendDatas->btnSend->click();
        });
        answers.then([&](QWidget* box) {
            refusal = box->frameGeometry();
            QVERIFY(qobject_cast<QMessageBox*>(box));
            static_cast<QDialog*>(box)->accept();
        });
        w.btnSendDatas->click();
        QCOMPARE(answers.messages, QStringList{QStringLiteral("Hozzáférés megtagadva!")});
        QVERIFY(!dialog.isEmpty() && !refusal.isEmpty());
        QVERIFY2(!dialog.intersects(button), "the send dialog covers the send button");
        QVERIFY2(!refusal.intersects(button), "the refusal covers the send button");
        // Both stay on the screen, in the middle of the window.
        const QRect screen = w.screen()->availableGeometry();
        QVERIFY(screen.contains(dialog) && screen.contains(refusal));
        QVERIFY(qAbs(dialog.center().x() - w.geometry().center().x()) <= 1);

        QRect yearBox;
        answers.then([&](QWidget* box) {
            yearBox = box->frameGeometry();
            auto* input = qobject_cast<QInputDialog*>(box);
            QVERIFY(input);
            QCOMPARE(input->okButtonText(), QStringLiteral("OK"));
            QCOMPARE(input->cancelButtonText(), QStringLiteral("Mégsem"));
            input->reject();
        });
        w.lCurrentYearClick();
        QVERIFY(!yearBox.isEmpty());
        QVERIFY2(!yearBox.intersects(GlobalRect(w.lCurrentYear)), "the school-year box covers the school year");
    }

    // A post that takes longer than a moment shows a box that says so until the answer (or the
    // time limit) comes; the window takes no input meanwhile. A quick post shows none.
    void postProgressBox_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("server accepts and never answers") << false;
        QTest::newRow("server answers at once") << true;
    }
    void postProgressBox()
    {
        QFETCH(bool, answers);
        TempFolder folder;
        TestHttpServer server;
        server.mode = answers ? TestHttpServer::Mode::Answer : TestHttpServer::Mode::NeverAnswer;
        TfrmKORVEX w;
        ShowWindow(w);
        w.ServerURL = server.url();
        w.httpKORVEX->SetTimeLimits({1500, 2500});
        w.ResultRecord = QStringLiteral("e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18");

        QString label;
        bool inputTaken = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, &w, [&] {
            auto* box = w.findChild<QProgressDialog*>(QStringLiteral("postProgress"));
            if (box && box->isVisible() && label.isEmpty()) {
                label = box->labelText();
                // A click on the window's button meanwhile does nothing.
                QTest::mouseClick(w.btnAddition, Qt::LeftButton);
                inputTaken = w.pExercise->isVisible();
            }
        });
        watch.start(50);
        ModalAnswerer boxes;
        QElapsedTimer took;
        took.start();
        w.SendResultRecord();
        watch.stop();
        if (answers) {
            QVERIFY(label.isEmpty());
            QCOMPARE(boxes.messages, QStringList{QStringLiteral("Az adatokat sikeresen továbbítottuk.")});
            return;
        }
        QVERIFY2(took.elapsed() >= 1400, "the post did not wait");
        QCOMPARE(label, QStringLiteral("Az adatok küldése folyamatban…\nKérem, várjon!"));
        QVERIFY(!inputTaken);
        QCOMPARE(boxes.messages.size(), 1);
        QVERIFY(boxes.messages.first().startsWith(QStringLiteral("Az adatokat nem tudtuk elküldeni.")));
        auto* box = w.findChild<QProgressDialog*>(QStringLiteral("postProgress"));
        QVERIFY(!box || !box->isVisible());
    }

    // A window manager's minimise does not hide the window nor the send dialog: both come back.
    void cannotBeMinimised()
    {
        FinishedExam exam;
        TfrmKORVEX& w = exam.w;
        w.setWindowState(w.windowState() | Qt::WindowMinimized);
        QTRY_VERIFY(!(w.windowState() & Qt::WindowMinimized));
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!w.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

        bool cameBack = false;
        ModalAnswerer answers;
        answers.then([&](QWidget* box) {
            box->setWindowState(box->windowState() | Qt::WindowMinimized);
            cameBack = QTest::qWaitFor([box] { return !(box->windowState() & Qt::WindowMinimized) && box->isVisible(); });
            QVERIFY(!box->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
            w.frmSendDatas->btnCancel->click();
        });
        w.btnSendDatas->click();
        QVERIFY(cameBack);
    }

    // With no window manager (the exam session) each box gets a frame and a title bar of its
    // own: a window just around the box, with the box's title, shown with it and gone with it.
    // Last: once on, it stays on.
    void ownFramesWithoutWindowManager()
    {
        FinishedExam exam;
        TfrmKORVEX& w = exam.w;
        korvex::DrawOwnBoxFrames();
        QRect boxRect, frameRect;
        QString title;
        ModalAnswerer answers;
        bool shownWithBox = false, goneWithBox = false;
        answers.then([&](QWidget* box) {
            QWidget* frame = box->findChild<QWidget*>(QStringLiteral("korvexBoxFrame"));
            shownWithBox = frame && frame->isVisible() && frame->isWindow();
            if (frame) {
                boxRect = box->geometry();
                frameRect = frame->geometry();
            }
            title = box->windowTitle();
            static_cast<QDialog*>(box)->accept();
            goneWithBox = frame && QTest::qWaitFor([frame] { return !frame->isVisible(); });
        });
        korvex::ShowMessage(&w, QStringLiteral("Hozzáférés megtagadva!"), w.btnSendDatas);
        QVERIFY(shownWithBox);
        QVERIFY(goneWithBox);
        QCOMPARE(title, QStringLiteral("KORVEX"));
        QVERIFY(frameRect.contains(boxRect));
        QVERIFY(frameRect.top() <= boxRect.top() - 20);  // the title bar
        QVERIFY2(!frameRect.intersects(GlobalRect(w.btnSendDatas)), "the framed box covers the send button");
    }
};

KORVEX_TEST_MAIN(TestFirstUse)
#include "test_first_use.moc"
