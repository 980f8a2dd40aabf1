// The kiosk window of the exam session (--kiosk) on a 1024 x 768 display: full screen with the
// 800 x 600 client area in its middle, through the window style changes of the commands, and no
// close request from outside; a window destroyed from outside ends the program.

#include "shell/application.h"
#include "shell/uMain.h"
#include "shell/window_gone.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QAbstractEventDispatcher>
#include <QScreen>
#if __has_include(<xcb/xproto.h>)
#include <xcb/xproto.h>
#endif

using namespace korvex;

class TestKiosk : public QObject {
    Q_OBJECT

private slots:
    void init() { m_folder.emplace(); }
    void cleanup() { m_folder.reset(); }

    void coversTheScreen()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
        TfrmKORVEX w;
        w.SetKiosk();
        ShowWindow(w);
        CheckKiosk(w);
        QVERIFY(!w.pKORVEX->isHidden());
    }

    void keptThroughStyleChanges()
    {
        TfrmKORVEX w;
        w.SetKiosk();
        ShowWindow(w);
        TypeCommand(w, w.ExamPassword);  // the exam command removes the border
        QCOMPARE(w.Mode(), QStringLiteral("VIZSGA"));
        CheckKiosk(w);
        w.SetStayOnTop(false);  // around a modal box
        CheckKiosk(w);
        w.SetStayOnTop(true);
        CheckKiosk(w);
        w.SetDialogBorder(true);  // the practice command
        CheckKiosk(w);
    }

    void closeRequests()
    {
        TfrmKORVEX w;
        w.SetKiosk();
        ShowWindow(w);
        // In practice mode, where the close button would close the window.
        QCOMPARE(w.Mode(), QStringLiteral("GYAKORLÁS"));
        RequestCloseFromWindowSystem(w);
        QVERIFY(w.isVisible());
        // The program itself still closes (after the send, by the shutdown command).
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
    }

    void ordinaryWindow()
    {
        TfrmKORVEX w;
        ShowWindow(w);
        QCOMPARE(w.size(), QSize(800, 600));
        QCOMPARE(w.contentsRect(), QRect(0, 0, 800, 600));
        RequestCloseFromWindowSystem(w);
        QVERIFY(!w.isVisible());
    }

    // Destroyed from outside, the window ends the program with its own exit code; the end of any
    // other native window (such as one that the program replaced itself) does not. Under a real X
    // server: packaging/tests/test_packaging.sh.
    void destroyedFromOutside()
    {
#if __has_include(<xcb/xproto.h>)
        TfrmKORVEX w;
        w.SetKiosk();
        ShowWindow(w);
        const WId first = w.windowHandle()->winId();
        QVERIFY(first != 0);
        const auto destroyed = [](WId window) {
            xcb_destroy_notify_event_t event{};
            event.response_type = XCB_DESTROY_NOTIFY;
            event.event = event.window = xcb_window_t(window);
            return event;
        };
        auto event = destroyed(first);
        QVERIFY(IsWindowDestroyed("xcb_generic_event_t", &event, first));
        QVERIFY(!IsWindowDestroyed("windows_generic_MSG", &event, first));
        QVERIFY(!IsWindowDestroyed("xcb_generic_event_t", &event, first + 1));
        auto sent = event;
        sent.response_type |= 0x80;  // a client's own event says nothing of the server's windows
        QVERIFY(!IsWindowDestroyed("xcb_generic_event_t", &sent, first));
        auto unmapped = event;
        unmapped.response_type = XCB_UNMAP_NOTIFY;
        QVERIFY(!IsWindowDestroyed("xcb_generic_event_t", &unmapped, first));

        // The window in use, destroyed: the program's event loop ends with code 3.
        auto end = destroyed(first);
        QTimer::singleShot(0, [&end] {
            qintptr result = 0;
            QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &end, &result);
        });
        QTimer::singleShot(10000, [] { QCoreApplication::exit(-1); });  // only so that a fault cannot hang the test
        QCOMPARE(QCoreApplication::exec(), kExitWindowDestroyed);
#else
        QSKIP("no X11 here: no other program can destroy the window");
#endif
    }

private:
    static void CheckKiosk(TfrmKORVEX& w)
    {
        QVERIFY(w.isVisible());
        QCOMPARE(w.geometry(), QRect(0, 0, 1024, 768));
        QCOMPARE(w.contentsRect(), QRect(112, 84, 800, 600));
        for (TPanel* panel : {w.pKORVEX, w.pExercise, w.pRelax, w.pTransmitter, w.pDataBase, w.pSetPass})
            QCOMPARE(panel->geometry(), QRect(112, 84, 800, 600));
    }

    std::optional<TempFolder> m_folder;
};

// The offscreen display gets the size of a school's screen, and no window manager draws frames.
int main(int argc, char** argv)
{
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(R"({"windowFrameMargins": false,
                       "screens": [{"name": "kiosk", "x": 0, "y": 0, "width": 1024, "height": 768,
                                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})") < 0)
        return 1;
    file.close();
    // Named from its own folder: a Windows path's drive colon would end the platform's argument.
    QDir::setCurrent(dir.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screens.json");
    TKorvexApplication app(argc, argv);
    TestKiosk test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_kiosk.moc"
