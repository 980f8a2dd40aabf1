#include "shell/screen_fit.h"

#include "common/window_scale.h"
#include "shell/uMain.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QtGui/private/qhighdpiscaling_p.h>

namespace korvex {

QMargins WindowFrameMargins()
{
    QWindow probe;
    probe.setFlags(TfrmKORVEX::DialogFrame | Qt::WindowStaysOnTopHint);
    probe.resize(kClientSize);
    probe.create();  // not shown
    const qreal ratio = probe.devicePixelRatio();
    QMargins frame = probe.frameMargins();
    // Windows tells the frame of a window once it is made; X11's window managers once it is
    // shown, so there the caption and the border of a common one are counted.
    if (frame.isNull() && QGuiApplication::platformName() != QLatin1String("offscreen"))
        frame = QMargins(4, 30, 4, 4);
    return QMargins(qRound(frame.left() * ratio), qRound(frame.top() * ratio), qRound(frame.right() * ratio),
                    qRound(frame.bottom() * ratio));
}

double FitScaleToScreen(bool kiosk)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1.0;
    const double ratio = screen->devicePixelRatio();
    const QRect area = kiosk ? screen->geometry() : screen->availableGeometry();
    const QSize available = (QSizeF(area.size()) * ratio).toSize();
    const double scale = FittingScale(available, kiosk ? QMargins() : WindowFrameMargins(), ratio);
    if (scale < ratio) {
        // Qt's own factor of the whole program (QT_SCALE_FACTOR, 1 unless set) times the screen's
        // gives the display's scale; the program's factor is made smaller by the rest. Qt has no
        // public way to change it once the application object stands.
        const double global = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                  ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                  : 1.0;
        QHighDpiScaling::setGlobalFactor((global > 0 ? global : 1.0) * scale / ratio);
    }
    return screen->devicePixelRatio();
}

}  // namespace korvex
