// Prints what a results file with a 100 MB line costs the upload list: the time to load the list
// and to paint it, each as a ratio to a floor measured in the same run (reading the file's bytes
// once; painting a list of short records), and how much the process's peak memory grew.
//   korvex_bench_upload

#include "bench/memory.h"
#include "shell/record_rows_model.h"
#include "shell/uMain.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTableView>
#include <QTemporaryDir>


#include <cstdio>
#include <functional>

namespace {

double Seconds(const std::function<void()>& work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    const QByteArray record = "e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18\r\n";
    {
        QFile file(QStringLiteral("korvex.dod"));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        file.write(record.repeated(1000));
        const QByteArray piece(1 << 20, '7');
        file.write("e,");
        for (int i = 0; i < 100; ++i)
            file.write(piece);
        file.write("\r\n" + record.repeated(1000));
    }

    TfrmKORVEX w;
    w.show();
    const long peakBefore = PeakKilobytes();
    const double floorRead = Seconds([] {
        QFile file(QStringLiteral("korvex.dod"));
        file.open(QIODevice::ReadOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        while (file.read(chunk.data(), chunk.size()) > 0) {
        }
    });
    const double load = Seconds([&w] { w.LoadUploadList(); });
    const long peakAfter = PeakKilobytes();
    const double paint = Seconds([&w] {
        for (int i = 0; i < 10; ++i)
            w.sgTransmitter->grab();
    });
    w.sgTransmitter->scrollToBottom();
    const double floorPaint = Seconds([&w] {
        for (int i = 0; i < 10; ++i)
            w.sgTransmitter->grab();
    });
    std::printf("rows: %lld, the long one cut: %s\n", static_cast<long long>(w.sgTransmitterRows->RecordCount()),
                w.sgTransmitterRows->RowIsCut(1000) ? "yes" : "no");
    std::printf("load: %.3f s, %.1f x reading the file's bytes (%.3f s)\n", load, load / floorRead, floorRead);
    std::printf("paint with the long row in view: %.4f s per paint, %.2f x a view of short rows (%.4f s)\n", paint / 10,
                paint / floorPaint, floorPaint / 10);
    std::printf("peak memory grew by %.1f MB while loading (file %.1f MB)\n", (peakAfter - peakBefore) / 1024.0,
                QFile(QStringLiteral("korvex.dod")).size() / 1048576.0);
    return 0;
}
