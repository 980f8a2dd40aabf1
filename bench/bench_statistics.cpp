// Prints how fast the statistics core loads a database copy, how much memory the table takes, how
// long every filter mode, the switch to the Diagram tab and the CSV export of a school year take.
//   korvex_bench_statistics [records] [district|country|both]
//       records: default 1000000 (a district's is about 83 MB, a country's about 90 MB); 5000000 and
//       10000000 give the large runs. The kind: default both, one after the other.
// Two kinds of database are generated into a temporary folder (by a child run of this program, so
// that the memory the load adds is measured in a process that held nothing else):
//   district: pupils followed over twelve school years with both tests each year, a few thousand
//             distinct Hungarian names, eight classes;
//   country:  two records a pupil (the beginning and the end of one school year), every pupil with
//             an identifier of their own, about half as many distinct names as pupils.
// The load uses every processor core: its time is wall time, the best of three runs, set against a
// floor measured in the same run on one thread: a bare read of the same file, its split into lines
// and fields, and the class and counts of each line turned into numbers (the split alone is
// printed too). The memory a load adds is measured in a child process that held nothing before
// it: what stays after the load, and the most it held while it ran. The load told of its progress
// (as the window's progress box is) is set against the plain load. Filters are wall seconds (a
// large sort runs on two threads) with their processor seconds, the diagram processor seconds,
// the best of three runs. The CSV export (of the school year and of all rows) is set against a
// write floor: the same bytes written to a file the same way (whole, synced).

#include "bench/memory.h"
#include "common/platform.h"
#include "diagrams/diagram.h"
#include "diagrams/filter_result_rows.h"
#include "statistics/csv_export.h"
#include "statistics/filter.h"
#include "statistics/kept_table.h"
#include "statistics/statistics_table.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>

using namespace korvex;

namespace {

constexpr int kFirstYear = 2012;
constexpr int kYears = 12;

QString SchoolYear(int year)
{
    return QStringLiteral("%1/%2").arg(year).arg(year + 1);
}

const char* const kFamilies[] = {"Nagy",     "Kovács",  "Tóth",   "Szabó",  "Horváth", "Varga",    "Kiss",
                                 "Molnár",   "Németh",  "Farkas", "Balogh", "Papp",    "Takács",   "Juhász",
                                 "Lakatos",  "Mészáros", "Oláh",  "Simon",  "Rácz",    "Fekete",   "Szűcs",
                                 "Török",    "Fehér",   "Gál",    "Pintér", "Bíró",    "Szilágyi", "Ádám",
                                 "Élő",      "Ördög",   "Vass",   "Bognár", "Sipos",   "Hegedűs",  "Kelemen",
                                 "Orsós"};
const char* const kGivens[] = {"Anna",  "Bence",  "Zsófia", "Máté",    "Hanna",  "Levente", "Lili",     "Dániel",
                               "Réka",  "Ádám",   "Eszter", "Péter",   "Júlia",  "Gergő",   "Boglárka", "Ödön",
                               "Emese", "Örs",    "Nóra",   "Áron",    "Kinga",  "Dávid",   "Luca",     "Márk",
                               "Zoé",   "Botond", "Flóra",  "Benedek", "Lőrinc", "Írisz",   "Csenge",   "Zalán",
                               "Dorka", "Olivér", "Panna",  "Barnabás"};
constexpr int kFamilyCount = int(std::size(kFamilies));
constexpr int kGivenCount = int(std::size(kGivens));

struct Pupil {
    QByteArray name, birthDate, identifier;
    int firstYear;  // the school year in which the pupil is in class 1
};

QByteArray BirthDate(QRandomGenerator& random, int year)
{
    return QByteArray::number(year) + '.' + QByteArray::number(1 + random.bounded(12)).rightJustified(2, '0') + '.' +
           QByteArray::number(1 + random.bounded(28)).rightJustified(2, '0') + '.';
}

QByteArray Identifier(qint64 number)
{
    return '7' + QByteArray::number(quint64(1000000000) + quint64(number)).right(10);
}

void AppendRecord(QByteArray& out, QRandomGenerator& random, const char* kind, const QByteArray& yearText, int classNo,
                  const Pupil& pupil)
{
    out += kind;
    out += ',' + yearText + ',' + QByteArray::number(classNo) + ',' + pupil.name + ',' + pupil.birthDate + ',' +
           pupil.identifier;
    const int operations = classNo == 1 ? 3 : 5;
    for (int op = 0; op < 5; ++op) {
        const int reached = op < operations ? int(random.bounded(5, 60)) : 0;
        const int correct = reached ? int(random.bounded(reached + 1)) : 0;
        out += ',' + QByteArray::number(reached) + ',' + QByteArray::number(correct);
    }
    out += '\n';
}

// A district: about `records` result records in the order the server collects them, school year by
// school year, the beginning-of-year tests before the end-of-year ones. Gives the name of a pupil
// who was in class 1 in the first year.
QString GenerateDistrict(QFile& file, int records)
{
    QRandomGenerator random(1974);
    // Every cohort starts class 1 in one school year; those that started earlier are already in
    // higher classes in the first year. Each year holds eight cohorts, two tests per pupil.
    const int perCohort = std::max(1, records / (2 * 8 * kYears));
    std::vector<Pupil> pupils;
    for (int start = kFirstYear - 7; start < kFirstYear + kYears; ++start) {
        for (int i = 0; i < perCohort; ++i) {
            Pupil pupil;
            pupil.name = QByteArray(kFamilies[random.bounded(30)]) + ' ' + kGivens[random.bounded(30)];
            pupil.birthDate = BirthDate(random, start - 7);
            pupil.identifier = Identifier(qint64(pupils.size()));
            pupil.firstYear = start;
            pupils.push_back(pupil);
        }
    }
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
                AppendRecord(out, random, kind, yearText, classNo, pupil);
                ++written;
                if (out.size() > (1 << 20)) {
                    file.write(out);
                    out.clear();
                }
            }
        }
    }
    file.write(out);
    return firstPupil;
}

// A country: `records` / 2 pupils, each tested at the beginning and at the end of one school year,
// spread evenly over twelve school years and eight classes; each school year lists its
// beginning-of-year tests, then its end-of-year tests in the same order of pupils. Every pupil has
// an identifier of their own; a name is two family names and two given names, so that about half
// the pupils share a name with another. Gives the name of a pupil in class 4 of the last year.
QString GenerateCountry(QFile& file, int records)
{
    QRandomGenerator random(2024);
    const qint64 pupilCount = std::max(1, records / 2);
    QByteArray out;
    QString chosen;
    qint64 number = 0;
    for (int y = 0; y < kYears; ++y) {
        const int year = kFirstYear + y;
        const QByteArray yearText = SchoolYear(year).toLatin1();
        const qint64 inYear = pupilCount * (y + 1) / kYears - pupilCount * y / kYears;
        std::vector<Pupil> pupils;
        std::vector<int> classes;
        pupils.reserve(size_t(inYear));
        for (qint64 i = 0; i < inYear; ++i) {
            const int classNo = 1 + int(i % 8);
            Pupil pupil;
            pupil.name = QByteArray(kFamilies[random.bounded(kFamilyCount)]) + '-' +
                         kFamilies[random.bounded(kFamilyCount)] + ' ' + kGivens[random.bounded(kGivenCount)] + ' ' +
                         kGivens[random.bounded(kGivenCount)];
            pupil.birthDate = BirthDate(random, year - 6 - classNo);
            pupil.identifier = Identifier(number++);
            pupils.push_back(std::move(pupil));
            classes.push_back(classNo);
        }
        for (const char* kind : {"e", "v"}) {
            for (size_t i = 0; i < pupils.size(); ++i) {
                if (chosen.isEmpty() && y == kYears - 1 && classes[i] == 4)
                    chosen = QString::fromUtf8(pupils[i].name);
                AppendRecord(out, random, kind, yearText, classes[i], pupils[i]);
                if (out.size() > (1 << 20)) {
                    file.write(out);
                    out.clear();
                }
            }
        }
    }
    file.write(out);
    return chosen;
}

// The floors: read the file in large pieces, split it into lines and the lines at commas; the
// full floor also turns the class and the ten counts of each line of 16 fields into numbers.
quint64 ReadAndSplit(const QString& path, bool parseNumbers)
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
        if (parseNumbers && count == 16) {
            for (const int field : {2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
                unsigned value = 0;
                std::from_chars(parts[field].data(), parts[field].data() + parts[field].size(), value);
                fields += value;
            }
        }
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

// The best of three runs, in processor seconds (the machine is shared: wall time would count the
// waits for other programs).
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

// The best of three runs in wall time, for work on more than one thread; also the processor
// seconds of that run.
struct Timing {
    double wall = 1e9, processor = 0;
};
Timing BestWallOf3(const std::function<void()>& work)
{
    Timing best;
    for (int i = 0; i < 3; ++i) {
        const double start = ProcessorSeconds();
        QElapsedTimer clock;
        clock.start();
        work();
        const double wall = clock.nsecsElapsed() / 1e9;
        if (wall < best.wall)
            best = {wall, ProcessorSeconds() - start};
    }
    return best;
}

// The child run that measures memory: prints the kilobytes (of 1000 bytes) that a load adds to the
// process, after it and at most while it ran; then, as the window goes on after a load, the most
// with the order of the names worked out after it, and what stays then.
int MeasureMemory(const QString& path, bool kept)
{
    const long before = ResidentKilobytes();
    StatisticsTable table;
    QStringList terms;
    KeptTableUse use;
    if (kept)
        OpenStatisticsTable(path, DefaultLevels, table, terms, {}, &use);
    else
        LoadStatisticsTable(path, DefaultLevels, table, terms);
    const long after = ResidentKilobytes(), peak = PeakKilobytes();
    table.nameOrder();
    const long afterOrder = ResidentKilobytes(), peakOrder = PeakKilobytes();
    std::printf("%.0f %.0f %d %.0f %.0f", (after - before) * 1.024, (peak - before) * 1.024, int(use.used),
                (peakOrder - before) * 1.024, (afterOrder - before) * 1.024);
    return 0;
}

// The child run: writes the database and prints the chosen pupil's name.
int Generate(const QString& kind, int records, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const QString pupil = kind == QLatin1String("country") ? GenerateCountry(file, records) : GenerateDistrict(file, records);
    file.close();
    std::fputs(pupil.toUtf8().constData(), stdout);
    return 0;
}

// The validator a download keeps beside the copy ("korvex.dob.etag"): the server's entity tag,
// "GENERATION-LENGTH", and the copy's size. A refresh that appended keeps the generation.
void WriteCopyValidator(const QString& path)
{
    const QByteArray size = QByteArray::number(QFileInfo(path).size());
    QFile validator(path + QStringLiteral(".etag"));
    if (!validator.open(QIODevice::WriteOnly) || validator.write("\"1c-" + size + "\"\n" + size + '\n') <= 0)
        qFatal("cannot write the validator of %s", qPrintable(path));
}

void Measure(const QString& kind, int records, QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("korvex.dob"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--generate"), kind, QString::number(records), path});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        qFatal("the database was not generated");
    const QString pupil = QString::fromUtf8(child.readAllStandardOutput());
    WriteCopyValidator(path);
    const double fileMegabytes = QFile(path).size() / 1e6;
    std::printf("\n== %s: %d records requested, %.1f MB\n", qPrintable(kind), records, fileMegabytes);

    quint64 fields = 0;
    const Timing splitFloor = BestWallOf3([&] { fields += ReadAndSplit(path, false); });
    const Timing floor = BestWallOf3([&] { fields += ReadAndSplit(path, true); });

    // The memory of a load, measured in a child that held nothing else before it.
    QProcess memoryChild;
    memoryChild.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory"), path});
    if (!memoryChild.waitForFinished(-1) || memoryChild.exitCode() != 0)
        qFatal("the memory of the load was not measured");
    const QList<QByteArray> memory = memoryChild.readAllStandardOutput().split(' ');
    const double addedMegabytes = memory.value(0).toDouble() / 1e3, peakMegabytes = memory.value(1).toDouble() / 1e3;

    // The table kept between openings: the first opening loads the copy and writes it, the next
    // ones take it (memory again in a fresh child).
    const QString kept = KeptTablePath(path);
    double firstOpening = 0, keeping = 0;
    Timing opening;
    QList<QByteArray> keptMemory;
    bool used = true;
    {
        QFile::remove(kept);
        QElapsedTimer clock;
        clock.start();
        {
            StatisticsTable first;
            QStringList firstTerms;
            KeptTableUse use;
            OpenStatisticsTable(path, DefaultLevels, first, firstTerms, {}, &use, {}, false);
            firstOpening = clock.nsecsElapsed() / 1e9;
            clock.restart();
            first.nameOrder();
            KeepStatisticsTable(use, first);
            keeping = clock.nsecsElapsed() / 1e9;
        }
        platform::ReleaseFreeMemory();
        QProcess keptChild;
        keptChild.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--memory-kept"), path});
        if (!keptChild.waitForFinished(-1) || keptChild.exitCode() != 0)
            qFatal("the memory of the kept table's opening was not measured");
        keptMemory = keptChild.readAllStandardOutput().split(' ');
        opening = BestWallOf3([&] {
            StatisticsTable again;
            QStringList moreTerms;
            KeptTableUse use;
            OpenStatisticsTable(path, DefaultLevels, again, moreTerms, {}, &use);
            used = used && use.used;
        });
    }

    StatisticsTable table;
    QStringList terms;
    LoadStatisticsTable(path, DefaultLevels, table, terms);
    // The order of the names, which the window has worked out on a thread of its own after the
    // load, while the teacher looks at the table.
    QElapsedTimer nameOrderClock;
    nameOrderClock.start();
    table.nameOrder();
    const double nameOrderSeconds = nameOrderClock.nsecsElapsed() / 1e9;
    const Timing load = BestWallOf3([&] {
        StatisticsTable again;
        QStringList moreTerms;
        LoadStatisticsTable(path, DefaultLevels, again, moreTerms);
    });
    // The load as the window runs it: told how far it has come after each piece of the file.
    int told = 0;
    const Timing loadTold = BestWallOf3([&] {
        StatisticsTable again;
        QStringList moreTerms;
        LoadStatisticsTable(path, DefaultLevels, again, moreTerms, [&told](qint64, qint64, int) { ++told; });
    });
    std::printf("floor (read + line split + field split + class and counts to numbers, one thread): %.3f s wall "
                "(%.3f s processor)\n", floor.wall, floor.processor);
    std::printf("  without the numbers (read + line split + field split): %.3f s wall\n", splitFloor.wall);
    std::printf("load: %.3f s wall = %.2f x floor (goal <= 1.2 x; %.2f x the split alone), %.3f s processor, "
                "%d rows\n", load.wall, load.wall / floor.wall, load.wall / splitFloor.wall, load.processor,
                table.rowCount());
    std::printf("load told of its progress (%d times a load): %.3f s = %.3f x the load\n", told / 3, loadTold.wall,
                loadTold.wall / load.wall);
    std::printf("the order of the names (the window works it out on a thread of its own after a load): %.3f s "
                "wall\n", nameOrderSeconds);
    std::printf("memory added by the load: %.1f MB resident = %.2f x the file (goal <= 0.6 x); at most %.1f MB "
                "while it ran = %.2f x the file\n",
                addedMegabytes, addedMegabytes / fileMegabytes, peakMegabytes, peakMegabytes / fileMegabytes);
    {
        const double withOrder = memory.value(3).toDouble() / 1e3, afterOrder = memory.value(4).toDouble() / 1e3;
        std::printf("  with the order of the names worked out after the load: at most %.1f MB = %.2f x the file "
                    "(goal <= 0.6 x), %.1f MB after = %.2f x the file\n",
                    withOrder, withOrder / fileMegabytes, afterOrder, afterOrder / fileMegabytes);
    }

    {
        std::printf("first opening (the load): %.3f s wall = %.2f x floor; then, on a thread of its own while the "
                    "table shows, the order of the names and the kept table written (%.1f MB): %.3f s\n",
                    firstOpening, firstOpening / floor.wall, QFileInfo(kept).size() / 1e6, keeping);
        std::printf("opening with the kept table%s%s: %.3f s wall = %.2f x floor (goal <= 0.05 s), %.3f s processor; "
                    "memory %.1f MB after = %.2f x the file, at most %.1f MB = %.2f x the file\n",
                    used ? "" : " (NOT USED)", keptMemory.value(2) == "1" ? "" : " (NOT USED in the child)", opening.wall, opening.wall / floor.wall, opening.processor,
                    keptMemory.value(0).toDouble() / 1e3, keptMemory.value(0).toDouble() / 1e3 / fileMegabytes,
                    keptMemory.value(1).toDouble() / 1e3, keptMemory.value(1).toDouble() / 1e3 / fileMegabytes);
    }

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
    cases.push_back({"Osztály 4., Év eleji felmérés", choices(1, -1, 0)});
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
        // A large sort runs on two threads: its wall time, and the processor time of both.
        const Timing filter = BestWallOf3([&] { rows = RunFilter(table, c.choices); });
        const double diagram = BestOf3([&] { repaint(rows, c.choices); });
        std::printf("  %-62s %8zu rows %.3f s (%.3f s processor), diagram %6.2f ms = %5.1f x floor\n", c.label,
                    rows.size(), filter.wall, filter.processor, diagram * 1e3, diagram / emptyPicture);
        school = rows;
    }

    // The CSV export of the school year and of the largest result (all rows, by name), each set
    // against its own write floor. The rows are formatted on every core and written in order.
    const auto measureCsv = [&](const char* label, const std::vector<int>& rows) {
        QByteArray bytes;
        const Timing csvBytes = BestWallOf3([&] {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            WriteCsv(buffer, table, rows);
        });
        std::printf("CSV bytes of %s (%zu rows, %.1f MB) into memory: %.3f s wall, %.3f s processor\n", label,
                    rows.size(), bytes.size() / 1e6, csvBytes.wall, csvBytes.processor);
        const QString exportPath = folder.filePath(QStringLiteral("Export.csv"));
        // The wait for the disk is no processor time: wall times, the export against the same
        // bytes written the same way (a whole file replaced, synced to disk) in 1 MB writes.
        double csvWall = 1e9, writeWall = 1e9;
        for (int i = 0; i < 3; ++i) {
            QElapsedTimer clock;
            clock.start();
            QSaveFile file(exportPath);
            file.open(QIODevice::WriteOnly);
            // As the export does: what is written goes on to the disk at every 8 MB.
            for (qsizetype at = 0; at < bytes.size(); at += 1 << 20) {
                file.write(bytes.constData() + at, std::min<qsizetype>(1 << 20, bytes.size() - at));
                if (at % (8 << 20) == (7 << 20))
                    platform::StartWritingToDisk(file, at - (7 << 20));
            }
            file.flush();
            file.commit();
            writeWall = std::min(writeWall, clock.nsecsElapsed() / 1e9);
            clock.restart();
            ExportCsv(exportPath, table, rows);
            csvWall = std::min(csvWall, clock.nsecsElapsed() / 1e9);
        }
        std::printf("CSV export to the file: %.3f s wall = %.2f x the write floor (%.3f s%s; goal <= 1 s)\n", csvWall,
                    csvWall / writeWall, writeWall, writeWall > 1 ? ", the floor alone over the goal" : "");
        QFile::remove(exportPath);
    };
    measureCsv("\"Iskola\", \"Mindkettő\"", school);
    measureCsv("\"Osztály\" with no choice in cbWhat (all rows by name)", RunFilter(table, choices(1, -1, -1)));

    // A refresh that brought 1,000 records (the last thousand once more), then the opening.
    {
        QFile copy(path);
        if (!copy.open(QIODevice::ReadWrite))
            qFatal("cannot extend %s", qPrintable(path));
        const qint64 tail = std::min<qint64>(copy.size(), 200000);
        copy.seek(copy.size() - tail);
        QList<QByteArray> lines = copy.read(tail).split('\n');
        lines.removeLast();
        const QByteArray added = lines.mid(std::max<qsizetype>(0, lines.size() - 1000)).join('\n') + '\n';
        copy.seek(copy.size());
        copy.write(added);
        copy.close();
        WriteCopyValidator(path);
        QElapsedTimer clock;
        clock.start();
        StatisticsTable refreshed;
        QStringList refreshedTerms;
        KeptTableUse use;
        OpenStatisticsTable(path, DefaultLevels, refreshed, refreshedTerms, {}, &use, {}, false);
        const double seconds = clock.nsecsElapsed() / 1e9;
        clock.restart();
        refreshed.nameOrder();
        const double order = clock.nsecsElapsed() / 1e9;
        KeepStatisticsTable(use, refreshed);
        const double written = clock.nsecsElapsed() / 1e9 - order;
        std::printf("opening after a refresh of %lld records (%s): %.3f s wall = %.2f x floor (goal <= 0.05 s plus "
                    "the new records' share, %.4f s of the floor)\n",
                    qint64(std::min<qsizetype>(lines.size(), 1000)),
                    use.extended ? "the kept table extended"
                                 : "the copy loaded again; the kept table is written anew after it, on a thread of its own",
                    seconds, seconds / floor.wall, floor.wall * double(added.size()) / double(QFileInfo(path).size()));
        std::printf("  then, on a thread of its own while the table shows: the order of the names brought up to date "
                    "%.3f s, the kept table written anew %.3f s%s\n",
                    order, written, use.writeFailure.isEmpty() ? "" : " (NOT WRITTEN)");
    }
    QFile::remove(KeptTablePath(path));
    QFile::remove(path);
    if (fields == 0)
        std::printf("(no fields read)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && (std::strcmp(argv[1], "--memory") == 0 || std::strcmp(argv[1], "--memory-kept") == 0)) {
        QCoreApplication app(argc, argv);
        return MeasureMemory(QString::fromLocal8Bit(argv[2]), std::strcmp(argv[1], "--memory-kept") == 0);
    }
    if (argc == 5 && std::strcmp(argv[1], "--generate") == 0) {
        QCoreApplication app(argc, argv);
        return Generate(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), QString::fromLocal8Bit(argv[4]));
    }
    // The diagram's texts need fonts, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int records = 1000000;
    QStringList kinds{QStringLiteral("district"), QStringLiteral("country")};
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("district") || argument == QLatin1String("country"))
            kinds = QStringList{argument};
        else if (argument != QLatin1String("both"))
            records = std::max(1, argument.toInt());
    }
    std::printf("KORVEX statistics benchmark: %d records, %s\n", records, qPrintable(kinds.join(u',')));
    QTemporaryDir folder;
    for (const QString& kind : kinds)
        Measure(kind, records, folder);
    return 0;
}
