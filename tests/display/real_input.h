#pragma once
// Key presses and clicks that come from the X server, as a keyboard's and a mouse's do: sent by
// the driver tests/display/real_display.py (xdotool), which runs the test program on a display of
// its own (Qt's xcb platform on Debian, Qt's windows platform in a Wine virtual desktop).

#include "common/platform.h"
#include "shell/application.h"

#include <QPoint>
#include <QtTest>
#include <QString>
#include <QStringList>

class QWidget;

namespace realinput {

// Whether the test program runs under the driver.
bool Available();

// Asks the driver to send these xdotool commands ("key ctrl+F12", "type tovak", ...); returns at
// once with the request's number.
int Send(const QStringList& commands);
// Processes events until the driver has sent the request's events; false after a time-out, or
// when the driver failed (the reason goes to the test's log).
bool Sent(int request, int timeoutMs = 30000);

// Sends and waits. Type writes the text key by key, as a user types it.
bool Keys(const QString& keys);  // xdotool key names, e.g. "ctrl+F12", "Tab Tab", "Return"
bool Type(const QString& text);
// A click of the left button at a point of the widget (in the widget's own coordinates), with the
// mouse moved there first; the point is turned into the display's pixels.
bool Click(const QWidget* widget, QPoint point);
QStringList ClickCommands(const QWidget* widget, QPoint point);

// The main of a test program on the real display: the program's own platform (Qt's windows
// platform on Windows, xcb on Debian), not the offscreen one of the other tests, and the
// program's application object.
template <class Test>
int RunTest(int argc, char** argv)
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("offscreen")))
        qunsetenv("QT_QPA_PLATFORM");
    korvex::platform::PrepareProcess();
    int status = 0;
    {
        TKorvexApplication app(argc, argv);
        Test test;
        status = QTest::qExec(&test, argc, argv);
    }
    // As the program ends (platform::EndProcess).
    return korvex::platform::EndProcess(status);
}

}  // namespace realinput
