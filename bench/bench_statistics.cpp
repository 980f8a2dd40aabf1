// Prints how fast the statistics core loads a district's database copy, how much memory the table
// takes, how long every filter mode and the CSV export of a school year take.
//   korvex_bench_statistics [records]     default 1,000,000 records (about 80 MB)
// The database is generated into a temporary folder: pupils followed over twelve school years with
// both tests each year, Hungarian names, eight classes. Times are processor seconds, the best of
// three runs; the load is set against a floor: a bare read, line split and field split of the same file,
// and the load told of its progress (as the window's progress box is) against the plain load.

#include "bench/memory.h"
#include "diagrams/diagram.h"
#include "diagrams/filter_result_rows.h"
#include "statistics/csv_export.h"
#include "statistics/filter.h"
#include "statistics/statistics_table.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>

using namespace korvex;

namespace {

constexpr int kFirstYear = 2012;
constexpr int kYears = 12;

QString SchoolYear(int year)
{
    return QStringLiteral("%1/%2").arg(year).arg(year + 1);
}

struct Generated {
    int records = 0;
    QString pupil;  // one pupil who was in class 1 in the first year
};

// Writes about `records` result records in the order the server collects them: school year by
// school year, the beginning-of-year tests before the end-of-year ones.
Generated GenerateDatabase(const QString& path, int records)
{
    static const char* families[] = {"Nagy",   "Kovács", "Tóth",    "Szabó",  "Horváth", "Varga",  "Kiss",
                                     "Molnár", "Németh", "Farkas",  "Balogh", "Papp",    "Takács", "Juhász",
                                     "Lakatos", "Mészáros", "Oláh", "Simon",  "Rácz",    "Fekete", "Szűcs",
                                     "Török",  "Fehér",  "Gál",     "Pintér", "Bíró",    "Szilágyi", "Ádám",
                                     "Élő",    "Ördög"};
    static const char* givens[] = {"Anna",  "Bence",  "Zsófia", "Máté",   "Hanna", "Levente", "Lili",  "Dániel",
                                   "Réka",  "Ádám",   "Eszter", "Péter",  "Júlia", "Gergő",   "Boglárka", "Ödön",
                                   "Emese", "Örs",    "Nóra",   "Áron",   "Kinga", "Dávid",   "Luca",  "Márk",
                                   "Zoé",   "Botond", "Flóra",  "Benedek", "Lőrinc", "Írisz"};
    QRandomGenerator random(1974);
    // Every cohort starts class 1 in one school year; those that started earlier are already in
    // higher classes in the first year. Each year holds eight cohorts, two tests per pupil.
    const int perCohort = std::max(1, records / (2 * 8 * kYears));
    struct Pupil {
        QByteArray name, birthDate, identifier;
        int firstYear;  // the school year in which the pupil is in class 1
    };
    std::vector<Pupil> pupils;
    for (int start = kFirstYear - 7; start < kFirstYear + kYears; ++start) {
        for (int i = 0; i < perCohort; ++i) {
            Pupil pupil;
            pupil.name = QByteArray(families[random.bounded(30)]) + ' ' + givens[random.bounded(30)];
            pupil.birthDate = QByteArray::number(start - 7) + '.' +
                              QByteArray::number(1 + random.bounded(12)).rightJustified(2, '0') + '.' +
                              QByteArray::number(1 + random.bounded(28)).rightJustified(2, '0') + '.';
            pupil.identifier = '7' + QByteArray::number(quint64(1000000000) + pupils.size()).right(10);
            pupil.firstYear = start;
            pupils.push_back(pupil);
        }
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray out;
    int written = 0;
    QString firstPupil;
    for (int year = kFirstYear; year < kFirstYear + kYears && written < records; ++year) {
        const QByteArray yearText = SchoolYear(year).toLatin1();
        for (const char* kind : {"e", "v"}) {
            for (const Pupil& pupil : pupils) {
                const int classNo = year - pupil.firstYear + 1;
                if (classNo < 1 || classNo > 8 || written >= records)
                    continue;
                if (firstPupil.isEmpty() && classNo == 1)
                    firstPupil = QString::fromUtf8(pupil.name);
                out += kind;
                out += ',' + yearText + ',' + QByteArray::number(classNo) + ',' + pupil.name + ',' + pupil.birthDate +
                       ',' + pupil.identifier;
                const int operations = classNo == 1 ? 3 : 5;
                for (int op = 0; op < 5; ++op) {
                    const int reached = op < operations ? int(random.bounded(5, 60)) : 0;
                    const int correct = reached ? int(random.bounded(reached + 1)) : 0;
                    out += ',' + QByteArray::number(reached) + ',' + QByteArray::number(correct);
                }
                out += '\n';
                ++written;
                if (out.size() > (1 << 20)) {
                    file.write(out);
                    out.clear();
                }
            }
        }
    }
    file.write(out);
    return {written, firstPupil};
}

// The floor: read the file in the same pieces, split it into lines and the lines at commas.
quint64 ReadAndSplit(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    std::vector<char> buffer(size_t(4) << 20);
    size_t kept = 0;
    quint64 fields = 0;
    std::string_view parts[16];
    const auto split = [&](std::string_view line) {
        int count = 0;
        size_t pos = 0;
        while (count < 16) {
            const size_t comma = std::min(line.find(',', pos), line.size());
            parts[count++] = line.substr(pos, comma - pos);
            if (comma == line.size())
                break;
            pos = comma + 1;
        }
        fields += quint64(count) + parts[count - 1].size();
    };
    for (;;) {
        const qint64 got = file.read(buffer.data() + kept, qint64(buffer.size() - kept));
        const size_t end = kept + size_t(std::max<qint64>(got, 0));
        if (got <= 0) {
            if (end > 0)
                split(std::string_view(buffer.data(), end));
            break;
        }
        size_t pos = 0;
        while (const void* found = std::memchr(buffer.data() + pos, '\n', end - pos)) {
            const size_t lineEnd = size_t(static_cast<const char*>(found) - buffer.data());
            split(std::string_view(buffer.data() + pos, lineEnd - pos));
            pos = lineEnd + 1;
        }
        std::memmove(buffer.data(), buffer.data() + pos, end - pos);
        kept = end - pos;
    }
    return fields;
}

// The processor time (user and system) of this process, in seconds: the machine is shared, and
// wall time would count the waits for other programs.
// The best of three runs, in processor seconds.
double BestOf3(const std::function<void()>& work)
{
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = ProcessorSeconds();
        work();
        best = std::min(best, ProcessorSeconds() - start);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    // The diagram's texts need fonts, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int records = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("korvex.dob"));
    const Generated generated = GenerateDatabase(path, records);
    const QString pupil = generated.pupil;
    std::printf("database: %d records, %.1f MB\n", generated.records, QFile(path).size() / 1e6);

    quint64 fields = 0;
    const double floor = BestOf3([&] { fields += ReadAndSplit(path); });

    const long before = ResidentKilobytes();
    StatisticsTable table;
    QStringList terms;
    LoadStatisticsTable(path, DefaultLevels, table, terms);
    const long after = ResidentKilobytes();
    const double load = BestOf3([&] {
        StatisticsTable again;
        QStringList moreTerms;
        LoadStatisticsTable(path, DefaultLevels, again, moreTerms);
    });
    // The load as the window runs it: told how far it has come after each piece of the file.
    int told = 0;
    const double loadTold = BestOf3([&] {
        StatisticsTable again;
        QStringList moreTerms;
        LoadStatisticsTable(path, DefaultLevels, again, moreTerms, [&told](qint64, qint64, int) { ++told; });
    });
    std::printf("floor (read + line split + field split): %.3f s\n", floor);
    std::printf("load: %.3f s = %.2f x floor (goal <= 2.5 x), %d rows\n", load, load / floor, table.rowCount());
    std::printf("load told of its progress (%d times a load): %.3f s = %.3f x the load\n", told / 3, loadTold,
                loadTold / load);
    std::printf("memory added by the table: %.1f MB resident (goal <= 400 MB)\n", (after - before) / 1024.0);

    // Cells as a view asks for them.
    {
        const int rows = std::min(table.rowCount(), 100000);
        qsizetype characters = 0;
        const double cells = BestOf3([&] {
            for (int row = 0; row < rows; ++row)
                for (int column = 0; column < kStatisticsColumns; ++column)
                    characters += table.cell(row, column).size();
        });
        std::printf("cell(): %.0f ns per cell\n", cells * 1e9 / (double(rows) * kStatisticsColumns));
    }

    const QString lastYear = terms.isEmpty() ? QString() : terms.last();
    const QString yearBefore = terms.size() > 1 ? terms[terms.size() - 2] : QString();
    const auto choices = [&](int basic, int pupilChoice, int what) {
        FilterChoices c;
        c.basic = basic;
        c.pupil = pupilChoice;
        c.what = what;
        c.term = c.termE0 = lastYear;
        c.termE1 = yearBefore;
        c.classIndex = 3;
        c.fClassIndex = 3;
        return c;
    };
    struct Case {
        const char* label;
        FilterChoices choices;
    };
    std::vector<Case> cases;
    cases.push_back({"Tanuló / Kiválasztott tanuló", choices(0, 0, 2)});
    {
        FilterChoices c = choices(0, 1, 2);
        c.byName = true;
        c.name = pupil;
        cases.push_back({"Tanuló / Konkrét tanuló, Név:, Mindkettő", c});
        c.what = 3;
        cases.push_back({"Tanuló / Konkrét tanuló, Név:, Csúsztatott", c});
        c = choices(0, 2, 2);
        c.byName = c.byClass = true;
        c.name = pupil;
        c.fClassIndex = 0;
        cases.push_back({"Tanuló / Tanuló fejlődése, Név:, Osztály: 1., Mindkettő", c});
        c.byName = false;
        cases.push_back({"Tanuló / Tanuló fejlődése, Osztály: 1., Mindkettő (all rows)", c});
    }
    cases.push_back({"Osztály 4., Év eleji felmérés (641 bars)", choices(1, -1, 0)});
    cases.push_back({"Osztály 4., Mindkettő", choices(1, -1, 2)});
    cases.push_back({"Osztály 4., Csúsztatott", choices(1, -1, 3)});
    cases.push_back({"Osztály 4., no choice in cbWhat (all rows by name)", choices(1, -1, -1)});
    {
        FilterChoices c = choices(2, -1, 1);
        c.classIndex = 7;
        cases.push_back({"Évfolyam 8., Év végi felmérés", c});
    }
    cases.push_back({"Iskola, Év eleji felmérés", choices(3, -1, 0)});
    cases.push_back({"Iskola, Mindkettő", choices(3, -1, 2)});
    // The switch to the Diagram tab after a filter: the series gathered from the result and the
    // whole picture painted. Its floor: the picture of an empty result, frame, axes and texts only.
    QImage picture = NewDiagramPicture();
    DiagramSeries series;
    const auto repaint = [&](const std::vector<int>& rows, const FilterChoices& c) {
        const FilterResultRows resultRows(table, rows);
        DiagramChoices d;
        d.basic = c.basic;
        d.pupil = c.pupil;
        d.what = c.what;
        d.classIndex = c.classIndex;
        d.termText = c.term;
        DiagramCanvas canvas(picture);
        RepaintDiagram(canvas, series, resultRows, d);
    };
    const double emptyPicture = BestOf3([&] { repaint({}, choices(3, -1, 2)); });
    std::printf("filters (goal <= 0.3 s each), then the switch to the Diagram tab (goal <= 50 ms; floor, the\n"
                "picture of an empty result: %.2f ms):\n", emptyPicture * 1e3);
    std::vector<int> school;
    for (const Case& c : cases) {
        std::vector<int> rows;
        const double seconds = BestOf3([&] { rows = RunFilter(table, c.choices); });
        const double diagram = BestOf3([&] { repaint(rows, c.choices); });
        std::printf("  %-62s %8zu rows %.3f s, diagram %6.2f ms = %5.1f x floor\n", c.label, rows.size(), seconds,
                    diagram * 1e3, diagram / emptyPicture);
        school = rows;
    }

    QByteArray bytes;
    const double csvBytes = BestOf3([&] {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        WriteCsv(buffer, table, school);
    });
    std::printf("CSV bytes of \"Iskola\", \"Mindkettő\" (%zu rows, %.1f MB) into memory: %.3f s\n", school.size(),
                bytes.size() / 1e6, csvBytes);
    const QString exportPath = folder.filePath(QStringLiteral("Export.csv"));
    const double csv = BestOf3([&] { ExportCsv(exportPath, table, school); });
    // The wait for the disk is no processor time: the export's wall time too.
    double csvWall = 1e9;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer clock;
        clock.start();
        ExportCsv(exportPath, table, school);
        csvWall = std::min(csvWall, clock.nsecsElapsed() / 1e9);
    }
    std::printf("CSV export to the file, written whole and synced to disk: %.3f s, wall time %.3f s (goal <= 0.5 s)\n",
                csv, csvWall);
    return fields == 0;
}
