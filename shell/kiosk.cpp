// Kiosk, the window of the exam session: the program alone on the display, with no desktop and no
// window manager, so a pupil has nothing else to switch to.

#include "shell/messages.h"
#include "shell/uMain.h"

#include <QGuiApplication>
#include <QScreen>

void TfrmKORVEX::SetKiosk()
{
    Kiosk = true;
    // Qt's X11 platform with no window manager: the program draws its boxes' frames itself.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        korvex::DrawOwnBoxFrames();
    // The window covers the primary display; with no window manager the geometry alone does it,
    // with one the full-screen state does.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect display = screen ? screen->geometry() : QRect(0, 0, 800, 600);
    const QSize client(800, 600);
    setFixedSize(display.size().expandedTo(client));
    move(display.topLeft());
    setWindowState(windowState() | Qt::WindowFullScreen);

    // The panels keep their 800 x 600 in the middle (FormActivate lays them into the contents
    // rectangle), on a black surround.
    const QSize left = (size() - client) / 2;
    const QSize right = size() - client - left;
    setContentsMargins(left.width(), left.height(), right.width(), right.height());
    QPalette surround = palette();
    surround.setColor(QPalette::Window, Qt::black);
    setPalette(surround);
    for (TPanel* panel : {pKORVEX, pExercise, pRelax, pTransmitter, pDataBase, pSetPass}) {
        QPalette own = QGuiApplication::palette();
        own.setColor(QPalette::Window, own.color(QPalette::Window));
        panel->setPalette(own);
        panel->setAutoFillBackground(true);
    }
    FormActivate();
}
