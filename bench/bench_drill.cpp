// Prints how long a run really lasts with the real timer, and how fast key presses are handled.
//   korvex_bench            both figures (the run takes about 62 seconds)
//   korvex_bench --keys     key presses only

#include "shell/uMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QWindow>
#include <cstdio>

namespace {

// Reports when a panel is hidden.
class HideWatcher : public QObject {
public:
    explicit HideWatcher(QEventLoop& loop) : m_loop(loop) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Hide)
            m_loop.quit();
        return false;
    }

private:
    QEventLoop& m_loop;
};

void MeasureRun(TfrmKORVEX& w)
{
    QEventLoop loop;
    HideWatcher watcher(loop);
    w.pExercise->installEventFilter(&watcher);
    QElapsedTimer clock;
    clock.start();
    w.btnAdditionClick();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    w.pExercise->removeEventFilter(&watcher);
    std::printf("run length: %.3f s (goal 62.000 s, off by %+.1f ms), exercise reached %d\n", seconds,
                (seconds - 62.0) * 1000.0, w.ReachedCount[1]);
    w.pRelaxClick();
}

void MeasureKeys(TfrmKORVEX& w)
{
    constexpr int kPresses = 10000;
    w.btnMultiplicationClick();
    QWindow* window = w.windowHandle();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kPresses; ++i) {
        // Mostly digits, with an Enter after every second one (that checks an answer).
        int key = i % 3 == 2 ? Qt::Key_Return : Qt::Key_0 + i % 10;
        if (w.pExercise->isHidden())
            w.btnMultiplicationClick();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    std::printf("%d key presses: %.1f ms in all, %.2f us each\n", kPresses, ms, ms * 1000.0 / kPresses);
    w.EndOperation();
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    TfrmKORVEX w;
    w.show();
    QCoreApplication::processEvents();

    MeasureKeys(w);
    if (!app.arguments().contains(QStringLiteral("--keys")))
        MeasureRun(w);
    return 0;
}
