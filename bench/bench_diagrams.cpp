// Prints how long the diagram takes to gather a million-row filter result, as a ratio to a floor
// measured in the same run: one pass that reads each row's percentage from the compact table.
//   bench_diagrams

#include "diagrams/diagram.h"
#include "diagrams/series.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace korvex;

namespace {

// The loop that fills the table, the spread of the classes and rowCount() all use this count, so
// they change together.
constexpr int kRows = 1000000;

// A filter result kept compact, as the statistics keep theirs: texts only when asked for.
class CompactRows : public DiagramRows {
public:
    CompactRows()
    {
        m_rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            // Classes in runs, each pupil with a start and an end of year row.
            Row row;
            row.endOfYear = i % 2 == 1;
            // Gives classes 1 to 8 in equal runs of 125000 rows: row 0 is in class 1, row 125000
            // in class 2 and row 999999 in class 8.
            row.classNo = quint8(1 + qint64(i) * 8 / kRows);
            row.name = i / 2;
            row.year = quint8(i % 7);
            // Stays within 40 to 129: row 0 gets 40, row 1 gets 129 and row 2 gets 128. The
            // product reaches about 7.9 billion in the last rows, more than an int holds, hence
            // the qint64.
            row.percent = quint16(40 + (qint64(i) * 7919) % 90);
            for (int k = 0; k < 5; ++k)
                row.operations[k] = quint16(30 + (i + 13 * k) % 120);
            m_rows.push_back(row);
        }
    }
    int rowCount() const override { return kRows; }
    // Each call builds a new string from the compact row, which is the cost that the typed reads
    // below avoid. The birth date and the identifier are the same for each row.
    QString cell(int row, int column) const override
    {
        const Row& r = m_rows[row];
        switch (column) {
        case colNumber: return QString::number(row + 1);
        case colKind: return r.endOfYear ? QStringLiteral("Év végi") : QStringLiteral("Év eleji");
        // The year runs from 0 to 6, so the terms go from 2015/2016 to 2021/2022; the last one is
        // the term that Choices() asks for.
        case colYear: return QStringLiteral("%1/%2").arg(2015 + r.year).arg(2016 + r.year);
        case colClass: return QString::number(r.classNo);
        case colBirthDate: return QStringLiteral("2012.05.03.");
        case colIdentifier: return QStringLiteral("71234567890");
        case colName: return QStringLiteral("Tanuló %1").arg(r.name);
        case colAverage: return QString::number(r.percent);
        // A column not named above is taken for an operation, so it must lie within the five
        // columns from colFirstOperation on. Only the percentage varies: row 0 gives "20/18=30%"
        // in the first of them.
        default: return QStringLiteral("20/18=%1%").arg(r.operations[column - colFirstOperation]);
        }
    }
    SurveyKind surveyKind(int row) const override
    {
        return m_rows[row].endOfYear ? SurveyKind::EndOfYear : SurveyKind::StartOfYear;
    }
    int classNumber(int row) const override { return m_rows[row].classNo; }
    int percentage(int row) const override { return m_rows[row].percent; }
    // Operations count from 1 here but from 0 in the array: operation 1 reads the value that
    // cell() shows in colFirstOperation.
    int operationPercent(int row, int operation) const override { return m_rows[row].operations[operation - 1]; }
    // Must give the same answer as comparing the two cell texts. The short cuts hold because in
    // these columns different numbers always make different texts; a change to the text of such a
    // column in cell() has to keep that true.
    bool sameText(int row, int otherRow, int column) const override
    {
        const Row &a = m_rows[row], &b = m_rows[otherRow];
        switch (column) {
        case colName: return a.name == b.name;
        case colYear: return a.year == b.year;
        case colClass: return a.classNo == b.classNo;
        default: return cell(row, column) == cell(otherRow, column);
        }
    }

    // The floor: one pass over the rows reading the percentage.
    qint64 SumOfPercentages() const
    {
        qint64 sum = 0;
        for (const Row& row : m_rows)
            sum += row.percent;
        return sum;
    }

private:
    // With the usual alignment a row takes 20 bytes, about 20 MB in all. The floor's pass steps
    // over whole rows to read two bytes of each, so adding fields here also raises the floor and
    // lowers the printed ratios.
    struct Row {
        bool endOfYear;
        quint8 classNo;
        quint8 year;
        quint16 percent;
        quint16 operations[5];
        int name;
    };
    std::vector<Row> m_rows;
};

// The same rows through their texts only: the default typed reads parse the cells.
class TextRows : public DiagramRows {
public:
    explicit TextRows(const CompactRows& rows) : m_rows(rows) {}
    int rowCount() const override { return m_rows.rowCount(); }
    QString cell(int row, int column) const override { return m_rows.cell(row, column); }

private:
    // Only a reference is kept, so the compact rows must outlive this object; main declares them
    // first.
    const CompactRows& m_rows;
};

// Best of a few runs, in milliseconds.
double Best(const std::function<void()>& work, int runs = 5)
{
    // Larger than any real time, so the first run always replaces it. The smallest time is kept
    // because interruptions by other programs can only lengthen a run.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, clock.nsecsElapsed() / 1e6);
    }
    return best;
}

DiagramChoices Choices(int basic, int what)
{
    DiagramChoices choices;
    choices.basic = basic;
    choices.pupil = pupilProgress;
    choices.what = what;
    choices.whatText = QStringLiteral("Év végi felmérés");
    choices.classIndex = 3;
    choices.termText = QStringLiteral("2021/2022");
    return choices;
}

}  // namespace

int main(int argc, char** argv)
{
    // The platform is chosen when the application object is made, so this has to come first. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const CompactRows rows;
    const TextRows texts(rows);
    // Results of the measured work are added here; being volatile, the writes must really happen,
    // so the compiler can't drop the work as unused.
    volatile qint64 sink = 0;

    // Measured before anything else because report() divides by it.
    const double floor = Best([&] { sink = sink + rows.SumOfPercentages(); });
    std::printf("%d rows; floor (one pass reading each percentage): %.2f ms\n", kRows, floor);

    // Prints the time and its ratio to the floor: 6 ms over a floor of 0.5 ms shows as 12.0.
    auto report = [&](const char* what, double ms) {
        std::printf("%-52s %9.2f ms  %7.1f x floor\n", what, ms, ms / floor);
    };
    DiagramSeries series;
    auto gather = [&](const DiagramRows& source, int basic, int what) {
        return Best([&] {
            // All runs share one series object, so it is reset before each gathering. The reset
            // and the making of the choices are inside the timed part and count in the figure.
            series.Reset();
            GatherSeries(series, source, Choices(basic, what));
            sink = sink + series.FirstSeries[0];
        });
    };
    report("school averages, end of year, typed reads", gather(rows, basicSchool, surveyEnd));
    report("school averages, both halves, typed reads", gather(rows, basicSchool, surveyBoth));
    report("grade averages, end of year, typed reads", gather(rows, basicGrade, surveyEnd));
    report("class rows, end of year (641 slots), typed reads", gather(rows, basicClass, surveyEnd));
    report("class pairs, both (641 slots), typed reads", gather(rows, basicClass, surveyBoth));
    // These three repeat cases from above with the same rows and choices, so the difference
    // between the paired figures is the price of going through texts.
    report("school averages, end of year, cell texts", gather(texts, basicSchool, surveyEnd));
    report("school averages, both halves, cell texts", gather(texts, basicSchool, surveyBoth));
    report("class pairs, both (641 slots), cell texts", gather(texts, basicClass, surveyBoth));

    QImage picture = NewDiagramPicture();
    auto repaint = [&](int basic, int what) {
        return Best([&] {
            // The canvas lives for one run only, so making and destroying it is timed as well,
            // while the picture below it is reused.
            DiagramCanvas canvas(picture);
            RepaintDiagram(canvas, series, rows, Choices(basic, what));
        });
    };
    report("whole repaint, school, typed reads", repaint(basicSchool, surveyEnd));
    report("whole repaint, class pairs, 641 slots", repaint(basicClass, surveyBoth));
    // Neither choice is set here, though the rows are still passed. The figure shows how much of a
    // whole repaint doesn't depend on the chosen data.
    report("empty picture (frame, axes, grid, texts)", Best([&] {
               DiagramCanvas canvas(picture);
               RepaintDiagram(canvas, series, rows, Choices(-1, -1));
           }));
    return 0;
}
