#pragma once
// The end of the program when its main window is destroyed from outside. Under X11 any client may
// destroy any window (XDestroyWindow, as "xdotool windowclose" does); Qt then goes on with no
// window at all, which in the exam session leaves a black screen and a session that never ends.
// Elsewhere no other program can destroy the window, and the watch sees nothing.

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QPointer>
#include <QWidget>
#include <functional>

class TWindowGoneWatch : public QAbstractNativeEventFilter {
public:
    // Watches the application's native events from now on; `gone` runs once the window's native
    // window is destroyed by someone else.
    TWindowGoneWatch(QWidget* window, std::function<void()> gone);
    ~TWindowGoneWatch() override;
    TWindowGoneWatch(const TWindowGoneWatch&) = delete;
    TWindowGoneWatch& operator=(const TWindowGoneWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_gone;
};

namespace korvex {

// Whether a native event says that this native window was destroyed. The program's own changes of
// the window's style replace its native window; the end of the old one is not the end of the
// window in use, whose id is then another.
bool IsWindowDestroyed(const QByteArray& eventType, const void* message, WId window);

}  // namespace korvex
