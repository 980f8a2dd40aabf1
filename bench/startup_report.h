#pragma once
// What a program started by korvex_bench_startup reports: the moments of its start on the
// system's steady clock (the same clock in every process), one line on standard output once its
// window has been painted for the first time, with the display's scale that it was painted at (in
// per cent); then it ends.
//   startup main=NS application=NS window=NS shown=NS painted=NS scale=PERCENT

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>

class StartupReport : public QObject {
public:
    StartupReport() { Mark("main"); }

    void Mark(const char* stage)
    {
        m_line += ' ';
        m_line += stage;
        m_line += '=';
        m_line += QByteArray::number(QDeadlineTimer::current().deadlineNSecs());
    }

    // The first paint of the window ends the program, once the painted picture has gone to the
    // screen (the paint's own event has ended).
    void WatchFirstPaint(QWidget* window)
    {
        m_window = window;
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QTimer::singleShot(0, [this] {
                Mark("painted");
                m_line += " scale=" + QByteArray::number(qRound(m_window->devicePixelRatioF() * 100));
                std::printf("startup%s\n", m_line.constData());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QByteArray m_line;
    QWidget* m_window = nullptr;
    bool m_painted = false;
};
