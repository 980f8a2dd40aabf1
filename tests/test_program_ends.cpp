// The program always ends: started, used and ended many times over (tests/ending/run_and_end.cpp),
// by its close button and by the shutdown word, after the download, the statistics' helper
// threads and Qt's thread pool ran, and each time it ends with its exit code 0, in time. On
// Windows the end of a process with such threads behind it could hang for ever in the unloading
// of the run-time's DLLs (platform::EndProcess); the runs here are what shows it does not.
// KORVEX_END_RUNS sets the number of runs (50 unless told).

#include "tests/support/http_server.h"
#include "tests/support/testing.h"
#include "tests/support/window.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace {

// Enough records for the load to take more than one piece, so that its helper threads run.
QByteArray Database()
{
    QByteArray bytes;
    const char* names[] = {"Kis Éva", "Nagy Ida", "Kovács Ádám", "Tóth Béla"};
    for (int i = 0; i < 12000; ++i)
        bytes += DatabaseRecord(i % 3 ? "v" : "e", "2021/2022", 1 + i % 8, names[i % 4], "10,8,9,8,8,7,8,7,8,7");
    return bytes;
}

struct Run {
    int number = 0;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<QProcess> process;
    QElapsedTimer started;
};

}  // namespace

class TestProgramEnds : public QObject {
    Q_OBJECT

private slots:
    void startsUsesAndEndsManyTimes()
    {
        const int runs = qEnvironmentVariableIsSet("KORVEX_END_RUNS") ? qEnvironmentVariableIntValue("KORVEX_END_RUNS") : 50;
        constexpr int kAtOnce = 4;
        constexpr int kLimitMs = 60000;  // a run that takes longer hangs
        const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/korvex_run_and_end")
#ifdef Q_OS_WIN
                                + QStringLiteral(".exe")
#endif
            ;
        TestHttpServer server;
        server.body = Database();
        const QByteArray settings = QByteArrayLiteral("\r\n[KORVEX Server And Proxy]\r\nURL=") + server.url().toLatin1() +
                                    QByteArrayLiteral("\r\nProxy=\r\nProxyPort=0\r\nProxyUser=NOPASS\r\nProxyPW=NOPASS\r\n\r\n");

        std::vector<Run> running;
        QStringList faults;
        QList<qint64> times;
        int startedRuns = 0, hung = 0;
        QElapsedTimer all;
        all.start();
        while (startedRuns < runs || !running.empty()) {
            while (startedRuns < runs && int(running.size()) < kAtOnce) {
                Run run;
                run.number = ++startedRuns;
                run.folder = std::make_unique<QTemporaryDir>();
                QVERIFY(run.folder->isValid());
                WriteFile(run.folder->filePath(QStringLiteral("korvex.ini")), settings);
                run.process = std::make_unique<QProcess>();
                run.process->setProcessChannelMode(QProcess::SeparateChannels);
                run.process->start(program, {QDir::toNativeSeparators(run.folder->path()),
                                             run.number % 2 ? QStringLiteral("close") : QStringLiteral("shutdown")});
                run.started.start();
                running.push_back(std::move(run));
            }
            QTest::qWait(20);  // the server answers meanwhile
            for (auto it = running.begin(); it != running.end();) {
                QProcess& process = *it->process;
                const bool over = process.state() == QProcess::NotRunning;
                if (!over && it->started.elapsed() < kLimitMs) {
                    ++it;
                    continue;
                }
                const QString name = QStringLiteral("run %1 (%2)").arg(it->number).arg(process.arguments().value(1));
                if (!over) {
                    ++hung;
                    faults << name + QStringLiteral(": still running after %1 s").arg(kLimitMs / 1000);
                    process.kill();
                    process.waitForFinished(5000);
                } else {
                    times << it->started.elapsed();
                    const QByteArray output = process.readAllStandardOutput();
                    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
                        faults << name + QStringLiteral(": exit code %1, %2").arg(process.exitCode())
                                             .arg(QString::fromLocal8Bit(process.readAllStandardError().right(400)));
                    else if (!output.contains("rows 12000"))
                        faults << name + QStringLiteral(": the statistics were not loaded: ") + QString::fromLocal8Bit(output);
                    else if (ReadFile(it->folder->filePath(QStringLiteral("korvex.dob"))) != server.body)
                        faults << name + QStringLiteral(": the database was not downloaded");
                }
                it = running.erase(it);
            }
        }
        std::sort(times.begin(), times.end());
        qInfo("%d runs, %d at once, in %.1f s; a run took %.2f s at the median, %.2f s at most; hung: %d", runs, kAtOnce,
              all.elapsed() / 1000.0, times.isEmpty() ? 0.0 : times[times.size() / 2] / 1000.0,
              times.isEmpty() ? 0.0 : times.back() / 1000.0, hung);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QCOMPARE(int(times.size()), runs);
        QVERIFY(server.requests.size() >= runs);
    }
};

KORVEX_TEST_MAIN(TestProgramEnds)
#include "test_program_ends.moc"
