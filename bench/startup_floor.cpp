// The floor of korvex_bench_startup: a minimal Qt Widgets program, built with the same Qt as
// KORVEX and started the same way. An 800 x 600 window with a label, an edit and a button in the
// platform's default font; it prints when it started and when its window was first painted, and
// ends.

#include "bench/startup_report.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv)
{
    StartupReport report;
    QApplication app(argc, argv);
    report.Mark("application");
    QWidget window;
    window.setWindowTitle(QStringLiteral("floor"));
    window.setFixedSize(800, 600);
    auto* label = new QLabel(QStringLiteral("A tanuló neve:"), &window);
    label->move(400, 27);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(560, 24, 225, 27);
    auto* button = new QPushButton(QStringLiteral("ÖSSZEADÁS"), &window);
    button->setGeometry(16, 24, 177, 57);
    report.Mark("window");
    report.WatchFirstPaint(&window);
    window.show();
    report.Mark("shown");
    return app.exec();
}
