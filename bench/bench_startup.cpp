// Prints how long KORVEX takes from its start to its first painted window, against the floor: a
// minimal Qt Widgets program (korvex_startup_floor) built with the same Qt and started the same
// way, in the same run. Runs on a real display (Qt's windows platform under Wine, or xcb):
//   korvex_bench_startup [--runs N] [--stages]   the figures (medians of N starts, 5 by default);
//                                                --stages adds where the time goes
//   korvex_bench_startup --window                (started by itself) KORVEX's start, as the
//                                                program's main does it, reporting its moments
// The figures are the time from the start of the process (as a double click starts it) to the
// window's first paint, and the moments in between: main entered (the process and its libraries
// loaded), the application object made (the platform), the window built (fonts, controls), shown.

#include "bench/startup_report.h"
#include "common/platform.h"
#include "common/program_folder.h"
#include "shell/application.h"
#include "shell/uMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// --- The child: KORVEX's start --------------------------------------------------------------------

int RunWindow(int argc, char** argv)
{
    StartupReport report;
    // As shell/main.cpp does, with the program's folder given (--folder): a fresh one.
    korvex::platform::PrepareProcess();
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    const QString programFolder = folder.path();
    if (!korvex::PrepareProgramFolder(programFolder).isEmpty())
        return 1;
    korvex::CopySchoolSettings(korvex::SchoolSettingsFile(), programFolder);
    QDir::setCurrent(programFolder);
    TKorvexApplication app(argc, argv);
    report.Mark("application");
    TfrmKORVEX window;
    report.Mark("window");
    report.WatchFirstPaint(&window);
    window.show();
    report.Mark("shown");
    return app.exec();
}

// --- The launcher ---------------------------------------------------------------------------------

const char* const kStages[] = {"main", "application", "window", "shown", "painted"};

struct Variant {
    const char* name;
    QString program;
    QStringList arguments;
    // The platform with its arguments; empty: the program's own choice.
    QString platform;
};

// One start: milliseconds from the start of the process to each stage, and the display's scale
// ("scale", in per cent) that the window was painted at.
std::optional<QMap<QString, double>> StartOnce(const Variant& variant)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tests' offscreen platform is no display.
    if (environment.value(QStringLiteral("QT_QPA_PLATFORM")).startsWith(QLatin1String("offscreen")))
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    if (!variant.platform.isEmpty())
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), variant.platform);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = QDeadlineTimer::current().deadlineNSecs();
    process.start(variant.program, variant.arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    const QByteArray output = process.readAllStandardOutput();
    const qsizetype at = output.indexOf("startup ");
    if (at < 0)
        return std::nullopt;
    QMap<QString, double> moments;
    const QByteArray line = output.mid(at + 8).split('\n').value(0).trimmed();
    for (const QByteArray& pair : line.split(' ')) {
        const QList<QByteArray> parts = pair.split('=');
        if (parts.size() != 2)
            continue;
        if (parts[0] == "scale")
            moments.insert(QStringLiteral("scale"), parts[1].toDouble());
        else
            moments.insert(QString::fromLatin1(parts[0]), (parts[1].toLongLong() - started) / 1e6);
    }
    if (!moments.contains(QStringLiteral("painted")))
        return std::nullopt;
    return moments;
}

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int RunLauncher(const QStringList& arguments)
{
    const qsizetype runsAt = arguments.indexOf(QStringLiteral("--runs"));
    const int runs = runsAt >= 0 ? std::max(1, arguments.value(runsAt + 1).toInt()) : 5;
    const bool stages = arguments.contains(QStringLiteral("--stages"));
    const QString folder = QCoreApplication::applicationDirPath();
    const QString self = QCoreApplication::applicationFilePath();
    QString floor = QDir(folder).filePath(QStringLiteral("korvex_startup_floor"));
    if (QFileInfo::exists(floor + QStringLiteral(".exe")))
        floor += QStringLiteral(".exe");

    QList<Variant> variants = {{"floor", floor, {}, {}}, {"KORVEX", self, {QStringLiteral("--window")}, {}}};
    if (stages && QSysInfo::productType() == QLatin1String("windows")) {
        // Where KORVEX's extra time goes on Windows: the program draws with FreeType
        // (windows:fontengine=freetype, so that the diagram is the same pixels as on Debian); the
        // same starts with Qt's default font engine, and the floor with FreeType.
        variants.append({"KORVEX, default font engine", self, {QStringLiteral("--window")}, QStringLiteral("windows")});
        variants.append({"floor, fontengine=freetype", floor, {}, QStringLiteral("windows:fontengine=freetype")});
    }

    // A first start of each warms the system's file cache; it is not counted.
    for (const Variant& variant : variants)
        StartOnce(variant);
    QList<QMap<QString, QList<double>>> figures(variants.size());
    for (int run = 0; run < runs; ++run) {
        for (qsizetype v = 0; v < variants.size(); ++v) {
            const auto moments = StartOnce(variants[v]);
            if (!moments) {
                std::printf("%s: no window was painted\n", variants[v].name);
                return 1;
            }
            for (auto it = moments->begin(); it != moments->end(); ++it)
                figures[v][it.key()].append(it.value());
        }
    }

    const double floorMs = Median(figures[0].value(QStringLiteral("painted")));
    std::printf("start to first paint, median of %d starts (ms from the start of the process):\n", runs);
    std::printf("  %-30s %8s %12s %8s %8s %8s\n", "", "main", "application", "window", "shown", "painted");
    for (qsizetype v = 0; v < variants.size(); ++v) {
        std::printf("  %-30s", variants[v].name);
        for (const char* stage : kStages)
            std::printf(" %*.0f", stage == kStages[1] ? 12 : 8, Median(figures[v].value(QString::fromLatin1(stage))));
        const double ms = Median(figures[v].value(QStringLiteral("painted")));
        std::printf("   %.2f x floor (display scale %.0f %%)\n", floorMs > 0 ? ms / floorMs : 0.0,
                    Median(figures[v].value(QStringLiteral("scale"))));
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--window")
            return RunWindow(argc, argv);
    QCoreApplication app(argc, argv);
    return RunLauncher(app.arguments());
}
