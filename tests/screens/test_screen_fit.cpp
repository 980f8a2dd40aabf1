// The window on a screen too small for it at the display's scale: ctest runs this program on the
// offscreen platform's screens of tests/screens (1024 x 768 at 150 %, 1366 x 768 at 125 %), named
// by KORVEX_SCREEN, with the scale it expects in KORVEX_EXPECTED_SCALE. The window with its frame
// fits the screen, at the largest scale that does, and the layout is the same.

#include "common/platform.h"
#include "common/window_scale.h"
#include "shell/screen_fit.h"
#include "shell/uMain.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QScreen>
#include <QWindow>

using namespace korvex;

class TestScreenFit : public QObject {
    Q_OBJECT

private:
    double m_display = 0;  // the display's own scale
    double m_scale = 0;    // the program's

private slots:
    void initTestCase()
    {
        // As the program's entry does it: before the first window.
        m_display = QGuiApplication::primaryScreen()->devicePixelRatio();
        m_scale = FitScaleToScreen(false);
    }

    void theWindowFitsAtTheLargestScale()
    {
        if (qEnvironmentVariableIsSet("KORVEX_EXPECTED_SCALE"))
            QCOMPARE(m_scale, qEnvironmentVariable("KORVEX_EXPECTED_SCALE").toDouble());
        else
            QCOMPARE(qgetenv("KORVEX_SCREEN"), QByteArray("system"));
        QVERIFY(m_scale <= m_display);

        TfrmKORVEX w;
        ShowWindow(w);
        // The window system tells the frame once the window is shown.
        QVERIFY(WaitFor([&] { return w.frameGeometry() != w.geometry() || QGuiApplication::platformName() == QLatin1String("offscreen"); }));
        qInfo() << "frame" << w.frameGeometry() << "geometry" << w.geometry() << "available" << w.screen()->availableGeometry() << "margins" << WindowFrameMargins();
        const QScreen* screen = w.screen();
        QCOMPARE(screen->devicePixelRatio(), m_scale);
        QCOMPARE(w.windowHandle()->devicePixelRatio(), m_scale);
        // In display pixels: the client area, the whole window and the screen's available area.
        const QSize client = (QSizeF(w.size()) * m_scale).toSize();
        const QRect frame = QRect(QPoint(qRound(w.frameGeometry().x() * m_scale), qRound(w.frameGeometry().y() * m_scale)),
                                  (QSizeF(w.frameGeometry().size()) * m_scale).toSize());
        const QRect available(QPoint(qRound(screen->availableGeometry().x() * m_scale),
                                     qRound(screen->availableGeometry().y() * m_scale)),
                              (QSizeF(screen->availableGeometry().size()) * m_scale).toSize());
        qInfo("screen %s at %g %%: the window at %g %%, client area %d x %d, with its frame %d x %d at %d, %d "
              "display pixels",
              qPrintable(screen->name()), m_display * 100, m_scale * 100, client.width(), client.height(),
              frame.width(), frame.height(), frame.x(), frame.y());
        QVERIFY2(available.contains(frame), "the window lies within the available area");
        if (m_scale < m_display) {
            // One step larger would not fit.
            const QMargins margins = WindowFrameMargins();
            const double next = m_scale + 1.0 / kScaleSteps;
            QVERIFY(800 * next + margins.left() + margins.right() > available.width() ||
                    600 * next + margins.top() + margins.bottom() > available.height());
        }
        // The same layout: the client area of 800 x 600 and the controls where they always are.
        QCOMPARE(w.size(), QSize(800, 600));
        QCOMPARE(w.eName->geometry(), QRect(560, 24, 225, 27));
        QCOMPARE(w.btnDivision->geometry(), QRect(608, 518, 177, 57));
        // Texts are drawn at the scale: a picture of the window has its display pixels.
        QCOMPARE(w.grab().size(), client);
    }
};

// Wine passes no QT_* variable to a Windows program: the screen is named by KORVEX_SCREEN (a path
// without a drive's colon, which the platform's options would split at), taken before the
// application object exists. KORVEX_SCREEN=system takes the system's own platform and screen
// (Qt's windows platform in a Wine virtual desktop: tests/display/real_display.py), where the
// scale is not known beforehand and KORVEX_EXPECTED_SCALE is not given.
const bool kScreenTaken = [] {
    const QByteArray screen = qgetenv("KORVEX_SCREEN");
    if (screen == "system") {
        qunsetenv("QT_QPA_PLATFORM");
        korvex::platform::PrepareProcess();
    } else if (!screen.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screen);
    }
    return true;
}();

KORVEX_TEST_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
