// One start, use and end of the program, as a teacher does it, for the loop of test_program_ends:
//   korvex_run_and_end FOLDER close|shutdown
// FOLDER holds a korvex.ini that names the central server. "close" types the statistics command
// (the database is downloaded, then loaded by the helper threads, and the names are ordered in
// Qt's thread pool), filters the school, draws its diagram and closes the window by its close
// button; "shutdown" types the download command, loads the statistics in the background of the
// start panel and types the shutdown word. The program's window and application object end as in
// korvex's main, and the process ends through platform::EndProcess with the exit code of the
// event loop.

#include "common/platform.h"
#include "shell/application.h"
#include "shell/uMain.h"
#include "shell/statistics_model.h"
#include "tests/support/files.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>

namespace {

// Tells the test the rows of the statistics at once, not at the end: under Wine, output that was
// still in the buffer when the process ended itself was once missing from what the test read.
void ReportRows(const TfrmKORVEX& w)
{
    std::printf("rows %d\n", w.sgTestsRows->rowCount());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || !QDir::setCurrent(QString::fromLocal8Bit(argv[1])))
        return 9;
    const QByteArray kind = argv[2];
    int exitCode = 0;
    {
        TKorvexApplication app(argc, argv);
        TfrmKORVEX w;
        // A message box (a failed download) is confirmed, so that a fault shows in the output
        // and not as a program that waits.
        ModalAnswerer answers;
        ShowWindow(w);
        QTimer::singleShot(0, &w, [&w, kind] {
            if (kind == "close") {
                TypeCommand(w, QStringLiteral("7gulf"));
                Choose(w.cbBasic, 3);  // "Iskola"
                Choose(w.cbWhat, 1);
                w.btnFilter->click();
                w.pcStatistics->setCurrentWidget(w.tsDiagram);
                ReportRows(w);
                RequestCloseFromWindowSystem(w);
            } else {
                TypeCommand(w, QStringLiteral("frison"));
                w.LoadStatistics();
                ReportRows(w);
                TypeCommand(w, QStringLiteral("garvelon"));
            }
        });
        exitCode = app.exec();
    }
    return korvex::platform::EndProcess(exitCode);
}
