#include "shell/window_gone.h"

#include <QCoreApplication>
#include <QWindow>

#if __has_include(<xcb/xproto.h>)
#include <xcb/xproto.h>
#define KORVEX_XCB 1
#endif

TWindowGoneWatch::TWindowGoneWatch(QWidget* window, std::function<void()> gone)
    : m_window(window), m_gone(std::move(gone))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

TWindowGoneWatch::~TWindowGoneWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool TWindowGoneWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // The native window in use, asked of the platform window: a change of the window's style may
    // replace it there while the widget still names the old one. No platform window, no look.
    const QWindow* window = m_window ? m_window->windowHandle() : nullptr;
    if (window && window->handle() && korvex::IsWindowDestroyed(eventType, message, window->winId()) && m_gone)
        m_gone();
    return false;  // Qt sees the event as well
}

namespace korvex {

bool IsWindowDestroyed(const QByteArray& eventType, const void* message, WId window)
{
#ifdef KORVEX_XCB
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks an event that a client sent; a destroyed window is told by the server.
    if (event->response_type != XCB_DESTROY_NOTIFY)
        return false;
    return static_cast<const xcb_destroy_notify_event_t*>(message)->window == window;
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    Q_UNUSED(window);
    return false;
#endif
}

}  // namespace korvex
