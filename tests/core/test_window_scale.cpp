// The scale at which the window fits a screen: the display's own where it fits, else the largest
// step that does.

#include "common/window_scale.h"

#include <QTest>

using namespace korvex;

class TestWindowScale : public QObject {
    Q_OBJECT

private slots:
    void fittingScale_data()
    {
        QTest::addColumn<QSize>("available");  // the screen less the task bar, display pixels
        QTest::addColumn<QMargins>("frame");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("expected");
        // A frame of Windows 10's dialog border: 4 px borders and a 31 px caption at 125 %, 5 and
        // 37 at 150 %; the task bar 50 and 60 px high.
        QTest::newRow("1366x768 at 125 %") << QSize(1366, 718) << QMargins(4, 31, 4, 4) << 1.25 << 1.125;
        QTest::newRow("1024x768 at 150 %") << QSize(1024, 708) << QMargins(5, 37, 5, 5) << 1.5 << 1.1;
        QTest::newRow("1920x1080 at 125 % fits") << QSize(1920, 1030) << QMargins(4, 31, 4, 4) << 1.25 << 1.25;
        QTest::newRow("1280x1024 at 100 % fits") << QSize(1280, 984) << QMargins(3, 26, 3, 3) << 1.0 << 1.0;
        QTest::newRow("800x600 at 100 %") << QSize(800, 560) << QMargins(3, 26, 3, 3) << 1.0 << 0.875;
        // Exactly the room of the scale: it fits.
        QTest::newRow("exact") << QSize(1000, 780) << QMargins(0, 30, 0, 0) << 1.25 << 1.25;
        // The width decides: 1020 / 800 is 1.275.
        QTest::newRow("narrow, tall") << QSize(1024, 2000) << QMargins(2, 2, 2, 2) << 2.0 << 1.275;
        // The kiosk: the whole screen, no frame.
        QTest::newRow("kiosk 1024x768 at 150 %") << QSize(1024, 768) << QMargins() << 1.5 << 1.275;
        // Nothing fits: one step, not nothing.
        QTest::newRow("tiny") << QSize(10, 10) << QMargins(3, 26, 3, 3) << 1.0 << 1.0 / 40;
    }
    void fittingScale()
    {
        QFETCH(QSize, available);
        QFETCH(QMargins, frame);
        QFETCH(double, scale);
        QFETCH(double, expected);
        const double fitting = FittingScale(available, frame, scale);
        QCOMPARE(fitting, expected);
        if (fitting < scale && fitting > 1.0 / kScaleSteps) {
            // The client area is whole display pixels, and one step more would not fit.
            QCOMPARE(800 * fitting, std::round(800 * fitting));
            QCOMPARE(600 * fitting, std::round(600 * fitting));
            const double next = fitting + 1.0 / kScaleSteps;
            QVERIFY(800 * next + frame.left() + frame.right() > available.width() ||
                    600 * next + frame.top() + frame.bottom() > available.height());
        }
        QVERIFY(800 * fitting + frame.left() + frame.right() <= available.width() || fitting == 1.0 / kScaleSteps);
    }
};

QTEST_GUILESS_MAIN(TestWindowScale)
#include "test_window_scale.moc"
