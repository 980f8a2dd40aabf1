// The statistics core without a window: reading the database copy, the operation cells, the filter
// modes and their order, the CSV export.

#include "common/codepage.h"
#include "common/error.h"
#include "common/platform.h"
#include "common/private_file.h"
#include "statistics/csv_export.h"
#include "statistics/filter.h"
#include "statistics/kept_table.h"
#include "statistics/statistics_table.h"
#include "tests/support/files.h"
#include "tests/support/reference_statistics.h"
#include "tests/support/system.h"

#include <QBuffer>
#include <QDateTime>
#include <QtTest>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <numeric>
#include <set>

using namespace korvex;

Q_DECLARE_METATYPE(korvex::FilterChoices)

namespace {

const QByteArray kCounts = "30,25,20,18,22,20,15,14,12,10";

QByteArray Record(const char* kind, const char* year, const char* classNo, const QString& name,
                  const char* birthDate = "2011.05.03.", const char* identifier = "71111111111",
                  const QByteArray& counts = kCounts)
{
    return QByteArray(kind) + ',' + year + ',' + classNo + ',' + name.toUtf8() + ',' + birthDate + ',' + identifier +
           ',' + counts + '\n';
}

// Writes the bytes as the database copy in the current folder and loads it.
StatisticsTable Load(const QByteArray& bytes, LoadReport* report = nullptr, const NormTable& levels = DefaultLevels,
                     QStringList* terms = nullptr)
{
    WriteFile(QStringLiteral("korvex.dob"), bytes);
    StatisticsTable table;
    QStringList ownTerms;
    const LoadReport loaded =
        LoadStatisticsTable(QStringLiteral("korvex.dob"), levels, table, terms ? *terms : ownTerms);
    if (report)
        *report = loaded;
    return table;
}

QString RowText(const StatisticsTable& table, int row)
{
    QStringList cells;
    for (int column = 0; column < kStatisticsColumns; ++column)
        cells << table.cell(row, column);
    return cells.join(u'|');
}

QStringList RowTexts(const StatisticsTable& table)
{
    QStringList rows;
    for (int row = 0; row < table.rowCount(); ++row)
        rows << RowText(table, row);
    return rows;
}

// The "#" numbers of the result rows, as the grid shows them.
QList<int> Numbers(const StatisticsTable& table, const std::vector<int>& rows)
{
    QList<int> numbers;
    for (const int row : rows)
        numbers << table.cell(row, colNumber).toInt();
    return numbers;
}

// The selection sort of the filter result, step by step, on texts: the reference for the fast one.
bool OrdinalGreater(const QString& a, const QString& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (a[i].unicode() != b[i].unicode())
            return a[i].unicode() > b[i].unicode();
    }
    return a.size() > b.size();
}

template <class Greater>
std::vector<int> LiteralSelectionSort(std::vector<int> rows, Greater greater)
{
    const int n = int(rows.size());
    if (n <= 1)
        return rows;
    for (int p = n - 1; p >= 0; --p) {
        int m = p;
        for (int i = 0; i <= p; ++i) {
            if (greater(rows[size_t(i)], rows[size_t(m)]))
                m = i;
        }
        if (m != p)
            std::swap(rows[size_t(m)], rows[size_t(p)]);
    }
    return rows;
}

// A small school followed over four school years (and one row of an older year). Its lines, in
// file order, are rows #1 to #20.
QByteArray SchoolDatabase()
{
    const QString anna = QStringLiteral("Kiss Anna"), bela = QStringLiteral("Álmos Béla"),
                  odon = QStringLiteral("Zsák Ödön"), peter = QStringLiteral("Nagy Péter");
    const char* annaBirth = "2011.05.03.";
    const char* belaBirth = "2011.02.10.";
    QByteArray bytes;
    bytes += Record("e", "2018/2019", "1", anna);                                        // 1
    bytes += Record("v", "2018/2019", "1", anna);                                        // 2
    bytes += Record("e", "2019/2020", "2", anna);                                        // 3
    bytes += Record("v", "2019/2020", "2", anna);                                        // 4
    bytes += Record("e", "2020/2021", "3", anna);                                        // 5
    bytes += Record("e", "2020/2021", "3", bela, belaBirth, "72222222222");              // 6
    bytes += Record("v", "2020/2021", "3", bela, belaBirth, "72222222222");              // 7
    bytes += Record("v", "2020/2021", "3", anna, annaBirth);                             // 8
    bytes += Record("v", "2020/2021", "3", odon, "2010.12.01.", "73333333333");          // 9
    bytes += Record("e", "2020/2021", "1", peter, "2013.09.09.", "74444444444");         // 10
    bytes += Record("v", "2020/2021", "1", peter, "2013.09.09.", "74444444444");         // 11
    bytes += Record("e", "2021/2022", "4", odon, "2010.12.01.", "73333333333");          // 12
    bytes += Record("e", "2021/2022", "4", anna);                                        // 13
    bytes += Record("e", "2021/2022", "4", bela, belaBirth, "72222222222");              // 14
    bytes += Record("v", "2021/2022", "4", anna);                                        // 15
    bytes += Record("v", "2021/2022", "4", bela, belaBirth, "72222222222");              // 16
    bytes += Record("e", "2021/2022", "2", peter, "2013.09.09.", "74444444444");         // 17
    bytes += Record("v", "2021/2022", "2", peter, "2013.09.09.", "74444444444");         // 18
    bytes += Record("e", "2021/2022", "2", QStringLiteral("Ádám Éva"), "2013.01.01.", "75555555555");  // 19
    bytes += Record("v", "2017/2018", "4", QStringLiteral("Régi Rita"), "2008.01.01.", "76666666666");  // 20
    return bytes;
}

// Choices for a school year with the year before it in the list.
FilterChoices Choices(int basic, int pupil, int what, const char* term = "2021/2022",
                      const char* termBefore = "2020/2021")
{
    FilterChoices choices;
    choices.basic = basic;
    choices.pupil = pupil;
    choices.what = what;
    choices.term = QString::fromLatin1(term);
    choices.termE0 = choices.term;
    choices.termE1 = QString::fromLatin1(termBefore);
    return choices;
}

FilterChoices WithClass(FilterChoices choices, int classNo)
{
    choices.classIndex = classNo - 1;
    return choices;
}

FilterChoices ForPupil(FilterChoices choices, const QString& name, int fClass = 0, bool byClass = false)
{
    choices.byName = !name.isEmpty();
    choices.name = name;
    choices.fClassIndex = fClass - 1;
    choices.byClass = byClass;
    return choices;
}

QList<int> AllRows(int count)
{
    QList<int> numbers;
    for (int i = 1; i <= count; ++i)
        numbers << i;
    return numbers;
}

// Every filter mode, with and without the pupil's and class's tests, on the table's last school
// year and a pupil of the table.
std::vector<FilterChoices> EveryFilter(const StatisticsTable& table, const QStringList& terms)
{
    const int n = table.rowCount();
    const QStringList pupil = n > 0 ? QStringList{table.birthDate(n / 3), table.identifier(n / 3), table.name(n / 3)}
                                    : QStringList{};
    return reference::EveryFilter(terms, n, pupil);
}

QString FilterText(const StatisticsTable& table, const FilterChoices& choices)
{
    try {
        QStringList numbers;
        for (const int row : RunFilter(table, choices))
            numbers << QString::number(row);
        return numbers.join(u',');
    } catch (const Error& error) {
        return error.text();
    }
}

struct Loaded {
    StatisticsTable table;
    QStringList terms{QStringLiteral("1999/2000")};
    LoadReport report;
};

Loaded LoadWith(const QString& path, const LoadOptions& options)
{
    Loaded loaded;
    loaded.report = LoadStatisticsTable(path, DefaultLevels, loaded.table, loaded.terms, {}, options);
    return loaded;
}

// Two loads of one file made the same table: every cell, the numbers of the texts and pupils,
// the report, the school years and every filter's rows.
void CompareLoads(const Loaded& a, const Loaded& b)
{
    QCOMPARE(RowTexts(b.table), RowTexts(a.table));
    for (int row = 0; row < a.table.rowCount(); ++row) {
        QCOMPARE(b.table.yearId(row), a.table.yearId(row));
        QCOMPARE(b.table.classTextId(row), a.table.classTextId(row));
        QCOMPARE(b.table.nameId(row), a.table.nameId(row));
        QCOMPARE(b.table.birthDateId(row), a.table.birthDateId(row));
        QCOMPARE(b.table.identifierId(row), a.table.identifierId(row));
        QCOMPARE(b.table.pupilId(row), a.table.pupilId(row));
    }
    QCOMPARE(b.report.rowsTaken, a.report.rowsTaken);
    QCOMPARE(b.report.malformedLines, a.report.malformedLines);
    QCOMPARE(b.report.firstMalformedLine, a.report.firstMalformedLine);
    QCOMPARE(b.report.firstReason, a.report.firstReason);
    QCOMPARE(b.report.message, a.report.message);
    QCOMPARE(b.terms, a.terms);
    for (const FilterChoices& choices : EveryFilter(a.table, a.terms))
        QCOMPARE(FilterText(b.table, choices), FilterText(a.table, choices));
}

// The file loaded in one piece on one thread, in small pieces on three threads and in pieces of a
// few kilobytes on two makes the table, report, school years and filter results of the plain
// reading.
void MatchesTheReference(const QByteArray& file, const NormTable& levels = DefaultLevels)
{
    const QStringList before{QStringLiteral("1999/2000")};
    const reference::Table expected = reference::Read(file, levels, before);
    QBuffer buffer;
    buffer.setData(file);
    for (const LoadOptions options : {LoadOptions{qint64(1) << 30, 1}, LoadOptions{61, 3}, LoadOptions{4096, 2}}) {
        buffer.open(QIODevice::ReadOnly);
        StatisticsTable table;
        QStringList terms = before;
        const LoadReport report =
            LoadStatisticsTable(buffer, QStringLiteral("korvex.dob"), levels, table, terms, {}, options);
        buffer.close();
        const QString difference = reference::Compare(table, terms, report, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("pieces of %1 bytes, %2 threads: %3")
                                                      .arg(options.pieceBytes)
                                                      .arg(options.threads)
                                                      .arg(difference)));
    }
}

// Opens the statistics of the copy in the current folder as the window does, and compares the
// table, report and school years with the plain reading of the copy as it is.
KeptTableUse OpenAndCompare(const NormTable& levels = DefaultLevels)
{
    const QStringList before{QStringLiteral("1999/2000")};
    QStringList terms = before;
    StatisticsTable table;
    KeptTableUse use;
    const LoadReport report = OpenStatisticsTable(QStringLiteral("korvex.dob"), levels, table, terms, {}, &use, {4096, 2});
    const QString difference =
        reference::Compare(table, terms, report, reference::Read(ReadFile(QStringLiteral("korvex.dob")), levels, before));
    if (!difference.isEmpty())
        QTest::qFail(qPrintable(QStringLiteral("kept table used %1: %2").arg(use.used).arg(difference)), __FILE__, __LINE__);
    return use;
}

// The validator a download keeps beside the copy: the server's "GENERATION-LENGTH" for the copy's
// size as it is now, and that size.
void WriteCopyValidator(const QString& copy, const QByteArray& generation)
{
    const QByteArray size = QByteArray::number(QFileInfo(copy).size());
    WriteFile(copy + QStringLiteral(".etag"), '"' + generation + '-' + size + "\"\n" + size + '\n');
}

// A refresh that appended `bytes` to the copy, with the validator the server sends for it.
void AppendToCopy(const QString& copy, const QByteArray& bytes, const QByteArray& generation = "5a0c")
{
    WriteFile(copy, ReadFile(copy) + bytes);
    WriteCopyValidator(copy, generation);
}

}  // namespace

class TestStatistics : public QObject {
    Q_OBJECT

private slots:
    void headersAndWidths()
    {
        QCOMPARE(StatisticsHeaders()[0], QStringLiteral("#"));
        QCOMPARE(StatisticsHeaders()[6], QStringLiteral("Név"));
        QCOMPARE(StatisticsHeaders()[11], QStringLiteral("Bennfoglalás"));
        QCOMPARE(StatisticsHeaders()[12], QStringLiteral("%"));
        const std::array<int, 13> widths = {60, 80, 100, 80, 100, 120, 160, 110, 110, 110, 110, 110, 60};
        QCOMPARE(StatisticsColumnWidths(), widths);
    }

    void operationCell_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("classNo");
        QTest::addColumn<int>("reached");
        QTest::addColumn<int>("correct");
        QTest::addColumn<QString>("text");  // empty: no cell
        QTest::addColumn<int>("percent");
        QTest::newRow("class 3 addition") << 1 << 3 << 30 << 25 << "30/25=167%" << 167;
        QTest::newRow("class 3 division") << 5 << 3 << 12 << 10 << "12/10=91%" << 91;
        QTest::newRow("12.5 to even") << 1 << 2 << 1 << 1 << "1/1=12%" << 12;
        QTest::newRow("37.5 to even") << 1 << 2 << 3 << 3 << "3/3=38%" << 38;
        QTest::newRow("nothing done") << 4 << 1 << 0 << 0 << "0/0=0%" << 0;
        QTest::newRow("full counts") << 4 << 1 << 255 << 255 << "255/255=25500%" << 25500;
        QTest::newRow("class 9") << 1 << 9 << 1 << 1 << "" << 0;
        QTest::newRow("operation 6") << 6 << 3 << 1 << 1 << "" << 0;
    }
    void operationCell()
    {
        QFETCH(int, operation);
        QFETCH(int, classNo);
        QFETCH(int, reached);
        QFETCH(int, correct);
        QFETCH(QString, text);
        QFETCH(int, percent);
        const auto cell = OperationCell(DefaultLevels, operation, classNo, reached, correct);
        QCOMPARE(cell.has_value(), !text.isEmpty());
        if (cell) {
            QCOMPARE(cell->text, text);
            QCOMPARE(int(cell->percent), percent);
        }
        NormTable zero = DefaultLevels;
        zero[2][0] = 0;
        QVERIFY(!OperationCell(zero, 1, 3, 1, 1));
    }

    void load_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("malformed");
        QTest::addColumn<int>("firstLine");
        QTest::addColumn<QString>("reason");

        const QString anna = QStringLiteral("Kiss Anna");
        // The class-3 example: norms 15, 12, 12, 12, 11; 692 / 5 = 138.4.
        const auto example = [](int number, const char* kind = "Év végi") {
            return QStringLiteral("%1|%2|2021/2022|3|2011.05.03.|71111111111|Kiss Anna|30/25=167%|20/18=150%|"
                                  "22/20=167%|15/14=117%|12/10=91%|138")
                .arg(number)
                .arg(QString::fromUtf8(kind));
        };
        QTest::newRow("the class-3 example") << Record("v", "2021/2022", "3", anna) << QStringList{example(1)} << 0 << 0
                                             << "";
        QTest::newRow("CR LF, last line without a line end")
            << (Record("v", "2021/2022", "3", anna).replace('\n', "\r\n") + Record("e", "2021/2022", "3", anna).chopped(1))
            << QStringList{example(1), example(2, "Év eleji")}
            << 0 << 0 << "";
        QTest::newRow("kind letters")
            << (Record("V", "2021/2022", "3", anna) + Record("e", "2021/2022", "3", anna) +
                Record("x", "2021/2022", "3", anna) + Record("v", "2021/2022", "3", anna))
            << QStringList{example(1, "Év eleji"), example(2, "Év eleji"), example(3, "Év eleji"), example(4)} << 0
            << 0 << "";
        QTest::newRow("class 1 averages three")
            << Record("e", "2020/2021", "1", anna, "2014.01.02.", "7", "5,5,4,4,4,2,1,1,1,0")
            << QStringList{QStringLiteral("1|Év eleji|2020/2021|1|2014.01.02.|7|Kiss Anna|5/5=100%|4/4=100%|4/2=50%|"
                                          "1/1=100%|1/0=0%|83")}
            << 0 << 0 << "";
        QTest::newRow("short lines between records")
            << (Record("v", "2021/2022", "3", anna) + "\n   \t\r\n" + "0123456789abcdef\n" + "  0123456789abcdef \r\n" +
                Record("v", "2021/2022", "3", anna))
            << QStringList{example(1), example(2)} << 0 << 0 << "";
        // "á" is two bytes: 16 characters in 17 bytes are still short; 17 characters are a line.
        QTest::newRow("sixteen characters, seventeen bytes")
            << QStringLiteral("0123456789abcdeá\n0123456789abcdefá\n").toUtf8() << QStringList{} << 1 << 2
            << "16-nál kevesebb mezőből áll";
        QTest::newRow("fields after the sixteenth are ignored")
            << Record("v", "2021/2022", "3", anna, "2011.05.03.", "71111111111", kCounts + ",x,,99999,y")
            << QStringList{example(1)} << 0 << 0 << "";
        QTest::newRow("fifteen fields, then a record")
            << (Record("v", "2021/2022", "3", anna, "2011.05.03.", "71111111111", "30,25,20,18,22,20,15,14,12") +
                Record("v", "2021/2022", "3", anna))
            << QStringList{example(1)} << 1 << 1 << "16-nál kevesebb mezőből áll";
        QTest::newRow("bad lines counted, the first one named")
            << (Record("v", "2021/2022", "3", anna) + Record("v", "2021/2022", "x3", anna) +
                Record("v", "2021/2022", "9", anna) + Record("v", "2021/2022", "0", anna) +
                Record("v", "2021/2022", "3", anna) + Record("v", "2021/2022", "3", anna, "", "", "30,25,20,256,22,20,15,14,12,10"))
            << QStringList{example(1), example(2)} << 4 << 2 << "az osztály nem egész szám";
        QTest::newRow("class outside 1 to 8")
            << Record("v", "2021/2022", "9", anna) << QStringList{} << 1 << 1 << "az osztály nem 1 és 8 közötti szám";
        QTest::newRow("count above 255")
            << Record("v", "2021/2022", "3", anna, "", "", "30,25,20,256,22,20,15,14,12,10") << QStringList{} << 1 << 1
            << "a darabszám nem 0 és 255 közötti szám (10. mező)";
        QTest::newRow("count with a sign")
            << Record("v", "2021/2022", "3", anna, "", "", "30,25,20,18,22,20,15,+14,12,10") << QStringList{} << 1 << 1
            << "a darabszám nem egész szám (14. mező)";
        QTest::newRow("a quoted name holds a comma")
            << QStringLiteral("v,2021/2022,3,\"Kiss, \"\"Anna\"\"\",2011.05.03.,7,1,1,1,1,1,1,1,1,1,1\n").toUtf8()
            << QStringList{QStringLiteral("1|Év végi|2021/2022|3|2011.05.03.|7|Kiss, \"Anna\"|1/1=7%|1/1=8%|1/1=8%|"
                                          "1/1=8%|1/1=9%|8")}
            << 0 << 0 << "";
        QTest::newRow("all lines short") << QByteArray("\n\nabc\n0123456789abcdef\n") << QStringList{} << 0 << 0 << "";
        QTest::newRow("empty file") << QByteArray() << QStringList{} << 0 << 0 << "";
    }
    void load()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, rows);
        QFETCH(int, malformed);
        QFETCH(int, firstLine);
        QFETCH(QString, reason);
        TempFolder folder;
        LoadReport report;
        const StatisticsTable table = Load(file, &report);
        QCOMPARE(RowTexts(table), rows);
        for (int row = 0; row < table.rowCount(); ++row)
            QCOMPARE(table.isEndOfYear(row), table.cell(row, colKind) == QStringLiteral("Év végi"));
        QCOMPARE(report.rowsTaken, table.rowCount());
        QCOMPARE(report.malformedLines, malformed);
        QCOMPARE(report.firstMalformedLine, firstLine);
        QCOMPARE(report.firstReason, reason);
        QCOMPARE(report.message.isEmpty(), malformed == 0);
        QCOMPARE(table.cell(table.rowCount(), 0), QString());
    }

    // The plain reading of every file above and of the pieces' files below.
    void referenceOnFixedFiles_data() { load_data(); }
    void referenceOnFixedFiles()
    {
        QFETCH(QByteArray, file);
        MatchesTheReference(file);
    }
    void referenceOnPiecesFiles_data() { piecesMakeTheSameTable_data(); }
    void referenceOnPiecesFiles()
    {
        QFETCH(QByteArray, file);
        MatchesTheReference(file);
    }

    // Generated databases of both kinds, clean and with bad lines of every kind among the
    // records, with the program's norms and with norms of 0 and 1 from a settings file.
    void referenceOnGeneratedFiles_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("ownNorms");
        QTest::addColumn<bool>("bad");
        for (const quint32 seed : {1u, 2u}) {
            for (const bool bad : {false, true}) {
                const QByteArray tag = QByteArray::number(seed) + (bad ? " with bad lines" : "");
                QTest::newRow("district " + tag) << reference::District(3000, seed, bad) << false << bad;
                QTest::newRow("country " + tag) << reference::Country(2000, seed, bad) << false << bad;
            }
        }
        QTest::newRow("district, norms of 0 and 1") << reference::District(2000, 3, true) << true << true;
    }
    void referenceOnGeneratedFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, ownNorms);
        QFETCH(bool, bad);
        NormTable levels = DefaultLevels;
        if (ownNorms) {
            levels[1][4] = 0;
            levels[7].fill(1);
        }
        const reference::Table expected = reference::Read(file, levels);
        QVERIFY(expected.rows.size() > 1500);
        QCOMPARE(expected.malformedLines > 0, bad);
        MatchesTheReference(file, levels);
    }

    // More birth dates than the load keeps of each identifier in its short list (two bytes a
    // number), and pupils whose second record has another birth date: every row has the birth
    // date, name and pupil of the plain reading, on one thread and on three.
    void manyBirthDates()
    {
        constexpr int kPupils = 70000;
        QByteArray file;
        for (const char* kind : {"e", "v"}) {
            for (int pupil = 0; pupil < kPupils; ++pupil) {
                const bool other = kind[0] == 'v' && pupil % 10 == 0;
                const QByteArray birthDate = "2011." + QByteArray::number(pupil) + (other ? ".x" : ".");
                const QByteArray identifier = QByteArray::number(71000000000ll + pupil);
                file += Record(kind, "2021/2022", "3", QStringLiteral("Tanuló %1").arg(pupil % 5000),
                               birthDate.constData(), identifier.constData());
            }
        }
        const reference::Table expected = reference::Read(file, DefaultLevels);
        QCOMPARE(expected.rows.size(), 2 * kPupils);
        QBuffer buffer;
        buffer.setData(file);
        for (const LoadOptions options : {LoadOptions{qint64(1) << 30, 1}, LoadOptions{4096, 3}}) {
            buffer.open(QIODevice::ReadOnly);
            StatisticsTable table;
            QStringList terms;
            LoadStatisticsTable(buffer, QStringLiteral("korvex.dob"), DefaultLevels, table, terms, {}, options);
            buffer.close();
            QCOMPARE(table.rowCount(), 2 * kPupils);
            QVERIFY(table.birthDates().size() > 65536);
            for (int row = 0; row < table.rowCount(); ++row) {
                const reference::Row& plain = expected.rows[row];
                if (table.birthDate(row) != plain.cells[colBirthDate] || int(table.birthDateId(row)) != plain.birthDate ||
                    int(table.nameId(row)) != plain.name || int(table.pupilId(row)) != plain.pupil)
                    QFAIL(qPrintable(QStringLiteral("row %1, %2 threads").arg(row).arg(options.threads)));
            }
        }
    }

    // The table kept between openings: the second opening takes it, and shows exactly what the
    // full load showed (the plain reading's table, report, school years and filter results).
    void keptTable_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("a school") << SchoolDatabase();
        QTest::newRow("district with bad lines") << reference::District(3000, 7, true);
        QTest::newRow("country with bad lines") << reference::Country(2000, 8, true);
        QTest::newRow("all lines short") << QByteArray("\n\nabc\n0123456789abcdef\n");
        QTest::newRow("empty file") << QByteArray();
    }
    void keptTable()
    {
        QFETCH(QByteArray, file);
        TempFolder folder;
        WriteFile(QStringLiteral("korvex.dob"), file);
        QVERIFY(!OpenAndCompare().used);
        QVERIFY(QFile::exists(KeptTablePath(QStringLiteral("korvex.dob"))));
        if (const auto permissions = Permissions(KeptTablePath(QStringLiteral("korvex.dob"))))
            QCOMPARE(*permissions, 0600);
        for (int opening = 0; opening < 2; ++opening) {
            const KeptTableUse use = OpenAndCompare();
            QVERIFY2(use.used, qPrintable(use.whyNotUsed));
        }
    }

    // A kept table that does not belong to the copy as it is now is never used: the copy is
    // loaded, and the kept table written anew is used at the next opening.
    void keptTableThatDoesNotMatch_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change : {"cut by one byte", "cut in half", "empty", "a byte of the header", "the version",
                                   "a byte in the middle", "the last byte", "a byte appended", "copy grown",
                                   "copy cut", "copy one byte changed", "copy of another date",
                                   "copy replaced by one of equal size", "other norms", "another user"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void keptTableThatDoesNotMatch()
    {
        QFETCH(QString, change);
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob"), kept = KeptTablePath(copy);
        const QByteArray file = reference::District(1500, 9, true);
        WriteFile(copy, file);
        OpenAndCompare();
        QByteArray bytes = ReadFile(kept);
        const QDateTime copyTime = QFileInfo(copy).lastModified();
        const auto keepTime = [&] {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(copyTime, QFileDevice::FileModificationTime));
        };
        NormTable levels = DefaultLevels;
        if (change == "cut by one byte")
            WriteFile(kept, bytes.chopped(1));
        else if (change == "cut in half")
            WriteFile(kept, bytes.left(bytes.size() / 2));
        else if (change == "empty")
            WriteFile(kept, {});
        else if (change == "a byte of the header")
            WriteFile(kept, bytes.replace(40, 1, QByteArray(1, char(bytes[40] ^ 1))));
        else if (change == "the version")
            WriteFile(kept, bytes.replace(20, 1, QByteArray(1, char(bytes[20] ^ 0x10))));
        else if (change == "a byte in the middle")
            WriteFile(kept, bytes.replace(bytes.size() / 2, 1, QByteArray(1, char(bytes[bytes.size() / 2] ^ 0x40))));
        else if (change == "the last byte")
            WriteFile(kept, bytes.replace(bytes.size() - 1, 1, QByteArray(1, char(bytes.back() ^ 1))));
        else if (change == "a byte appended")
            WriteFile(kept, bytes + 'x');
        else if (change == "copy grown")
            WriteFile(copy, file + Record("v", "2021/2022", "3", QStringLiteral("Új Elek")));
        else if (change == "copy cut")
            WriteFile(copy, file.left(file.lastIndexOf('\n', file.size() - 2) + 1));
        else if (change == "copy one byte changed") {
            // The first record's name, the size and the time of the copy as they were.
            WriteFile(copy, QByteArray(file).replace(file.indexOf(',', 12) + 1, 1, "X"));
            keepTime();
        } else if (change == "copy of another date") {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(copyTime.addSecs(-3600), QFileDevice::FileModificationTime));
        } else if (change == "copy replaced by one of equal size") {
            QByteArray other = reference::District(1500, 10, true);
            other = other.leftJustified(file.size(), '\n', true);
            WriteFile(copy, other);
            keepTime();
        } else if (change == "other norms")
            levels[2][0] = 14;
        else if (change == "another user") {
            SKIP_WITH_REASON(GiveToAnotherUser(kept));
        }
        const KeptTableUse use = OpenAndCompare(levels);
        QVERIFY2(!use.used, qPrintable(change));
        QVERIFY(use.writeFailure.isEmpty());
        const KeptTableUse again = OpenAndCompare(levels);
        QVERIFY2(again.used, qPrintable(again.whyNotUsed));
    }

    // Pools of several blocks, a text longer than a block, a file whose checksum is taken on two
    // threads: the kept table's opening makes the table of a full load.
    void keptTableOfLargerPools()
    {
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        QByteArray file = reference::Country(200000, 13, true);
        file += Record("v", "2021/2022", "3", QString(700000, QChar(0x151)));  // "ő", 1.4 MB
        file += reference::Country(20000, 14, false);
        WriteFile(copy, file);
        const Loaded full = LoadWith(copy, {});
        QVERIFY(full.table.identifiers().size() > 90000);  // more than a block of 1 MB
        for (int opening = 0; opening < 2; ++opening) {
            Loaded kept;
            KeptTableUse use;
            kept.report = OpenStatisticsTable(copy, DefaultLevels, kept.table, kept.terms, {}, &use);
            QCOMPARE(use.used, opening == 1);
            CompareLoads(full, kept);
        }
        QVERIFY(QFileInfo(KeptTablePath(copy)).size() > 8 << 20);
    }

    // The table on the screen maps the kept table while the copy is refreshed and opened again:
    // the new opening shows the new copy, and within two openings after the old table is gone
    // the kept table is the new copy's (Windows cannot replace a file that is mapped).
    void keptTableWhileTheOldOneIsShown()
    {
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        WriteFile(copy, reference::District(2000, 15, true));
        OpenAndCompare();
        StatisticsTable shown;
        QStringList terms;
        KeptTableUse use;
        OpenStatisticsTable(copy, DefaultLevels, shown, terms, {}, &use);
        QVERIFY(use.used);
        WriteFile(copy, reference::District(2100, 16, true));
        QVERIFY(!OpenAndCompare().used);
        OpenAndCompare();
        shown = StatisticsTable();
        OpenAndCompare();
        QVERIFY(OpenAndCompare().used);
        QCOMPARE(shown.rowCount(), 0);
    }

    // A copy that grows while it is loaded: nothing kept for it, and the next opening loads it.
    void keptTableOfACopyThatGrows()
    {
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        WriteFile(copy, reference::District(3000, 11, false));
        StatisticsTable table;
        QStringList terms;
        KeptTableUse use;
        bool grown = false;
        OpenStatisticsTable(copy, DefaultLevels, table, terms, [&](qint64, qint64, int) {
            if (!std::exchange(grown, true))
                WriteFile(copy, ReadFile(copy) + Record("v", "2021/2022", "3", QStringLiteral("Új Elek")));
        }, &use, {4096, 2});
        QVERIFY(grown);
        QVERIFY(!use.used);
        QVERIFY(!use.writeFailure.isEmpty());
        QVERIFY(!QFile::exists(KeptTablePath(copy)));
        QVERIFY(!OpenAndCompare().used);
        QVERIFY(OpenAndCompare().used);
    }

    // A disk too full for the kept table: the statistics open as without it, and the next opening
    // tries again.
    void keptTableOnAFullDisk()
    {
        SKIP_WITH_REASON(FileSizeLimit::unavailable());
        platform::KeepRunningAtFileSizeLimit();
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        WriteFile(copy, reference::District(3000, 12, true));
        {
            FileSizeLimit limit(4096);
            const KeptTableUse use = OpenAndCompare();
            QVERIFY(!use.used);
            QVERIFY(!use.writeFailure.isEmpty());
            QVERIFY(!QFile::exists(KeptTablePath(copy)));
        }
        QVERIFY(!OpenAndCompare().used);
        QVERIFY(OpenAndCompare().used);
    }

    // A refresh that only appended records: the kept table is extended by them alone, and shows
    // what a full load of the copy shows (cells, numbers of texts and pupils, report with the
    // line numbers of the whole copy, school years, every filter with the order of the names).
    void keptTableExtended_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("added");
        const QByteArray district = reference::District(1500, 21, false);
        QTest::newRow("good lines of known pupils") << district << reference::District(1500, 21, false).right(9000);
        QTest::newRow("new names, identifiers and years")
            << district
            << Record("e", "2031/2032", "2", QStringLiteral("Új Elek"), "2024.01.01.", "79999999999") +
                   reference::Country(400, 22, false) +
                   Record("v", "2031/2032", "2", QStringLiteral("Új Elek"), "2024.01.01.", "79999999999");
        QTest::newRow("bad lines after good ones") << district << reference::Country(600, 23, true);
        QTest::newRow("bad lines after bad ones") << reference::District(1500, 24, true) << reference::Country(600, 25, true);
        QTest::newRow("a pupil already known, once more")
            << SchoolDatabase() << Record("v", "2021/2022", "4", QStringLiteral("Zsák Ödön"), "2010.12.01.", "73333333333");
        QTest::newRow("a name known with another pupil")
            << SchoolDatabase() << Record("v", "2021/2022", "4", QStringLiteral("Kiss Anna"), "2011.05.04.", "71111111112");
        QTest::newRow("blank and short lines, CR LF")
            << SchoolDatabase() << "\n  \r\n0123456789abcdef\n" + Record("e", "2021/2022", "3", QStringLiteral("Ábel")).replace('\n', "\r\n");
        QTest::newRow("the last line without a line end")
            << SchoolDatabase() << Record("e", "2022/2023", "3", QStringLiteral("Ábel")).chopped(1);
        QTest::newRow("into an empty table") << QByteArray("\n\n") << reference::District(300, 26, true);
    }
    void keptTableExtended()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, added);
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        WriteFile(copy, before);
        WriteCopyValidator(copy, "5a0c");
        QVERIFY(!OpenAndCompare().used);
        AppendToCopy(copy, added);
        const KeptTableUse use = OpenAndCompare();
        QVERIFY2(use.used && use.extended, qPrintable(use.whyNotUsed));
        QVERIFY2(use.writeFailure.isEmpty(), qPrintable(use.writeFailure));
        // The kept table written anew is the whole copy's (on Windows in the second place: the
        // extended table maps the first while it is written).
        const KeptTableUse again = OpenAndCompare();
        QVERIFY2(again.used && !again.extended, qPrintable(again.whyNotUsed));
    }

    // A kept table that cannot be put in the first place (here a folder stands there; on Windows
    // a file that a table maps) goes to the second, which the openings take and extend; an
    // extended table is written first in the place it did not come from (it maps the other); the
    // next opening after each extension takes the whole copy's kept table from one of the two.
    void keptTableInTheSecondPlace()
    {
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        const QString first = KeptTablePath(copy), second = SecondKeptTablePath(copy);
        WriteFile(copy, reference::District(1200, 40, true));
        WriteCopyValidator(copy, "9b");
        QVERIFY(!OpenAndCompare().used);
        QVERIFY(QFile::remove(first) && QDir().mkdir(first));
        QVERIFY(!OpenAndCompare().used);
        QVERIFY(QFileInfo(second).isFile());
        QVERIFY(OpenAndCompare().used);
        AppendToCopy(copy, reference::Country(300, 41, true), "9b");
        const KeptTableUse extended = OpenAndCompare();
        QVERIFY2(extended.used && extended.extended, qPrintable(extended.whyNotUsed));
        QVERIFY(QDir().rmdir(first));
        // On Windows the second place was mapped while it was written: extended again here.
        QVERIFY(OpenAndCompare().used);
        for (int refresh = 0; refresh < 3; ++refresh) {
            AppendToCopy(copy, reference::District(1200, 40, true).right(4000 + 100 * refresh), "9b");
            QVERIFY(OpenAndCompare().extended);
            const KeptTableUse whole = OpenAndCompare();
            QVERIFY2(whole.used && !whole.extended, qPrintable(whole.whyNotUsed));
        }
#ifndef Q_OS_WIN
        // One of the two, the other removed.
        QVERIFY(QFileInfo(first).isFile() != QFileInfo(second).isFile());
#endif
    }

    // Refreshes one after the other, each extending the last kept table; one whose kept table is
    // not written (as on Windows while the shown table maps it) is covered by the next extension
    // of the older kept table. The tables of earlier openings stay alive meanwhile.
    void keptTableExtendedAgainAndAgain()
    {
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        WriteFile(copy, reference::District(1200, 27, true));
        WriteCopyValidator(copy, "77");
        QVERIFY(!OpenAndCompare().used);
        std::vector<std::unique_ptr<StatisticsTable>> shown;
        for (int refresh = 0; refresh < 6; ++refresh) {
            AppendToCopy(copy, refresh % 2 ? reference::Country(150, quint32(28 + refresh), refresh == 3)
                                           : reference::District(1200, 27, true).right(3000 + 1000 * refresh),
                         "77");
            if (refresh == 2) {
                auto table = std::make_unique<StatisticsTable>();
                QStringList terms;
                KeptTableUse use;
                OpenStatisticsTable(copy, DefaultLevels, *table, terms, {}, &use, {}, false);
                QVERIFY2(use.extended, qPrintable(use.whyNotUsed));
                shown.push_back(std::move(table));
                continue;
            }
            const KeptTableUse use = OpenAndCompare();
            QVERIFY2(use.used && use.extended, qPrintable(QStringLiteral("refresh %1: %2").arg(refresh).arg(use.whyNotUsed)));
            auto table = std::make_unique<StatisticsTable>();
            QStringList terms;
            KeptTableUse exact;
            OpenStatisticsTable(copy, DefaultLevels, *table, terms, {}, &exact, {}, false);
            QVERIFY(exact.used);
            shown.push_back(std::move(table));
        }
        shown.clear();
        QVERIFY(OpenAndCompare().used);
    }

    // Whenever the old bytes are not surely as they were, the kept table is not extended: the copy
    // is loaded, and the kept table written anew is used at the next opening.
    void keptTableNotExtended_data()
    {
        QTest::addColumn<QString>("change");
        for (const char* change :
             {"no validator", "a validator of another generation", "a validator of another form",
              "a weak validator", "a validator of the old size", "the old part changed where it is sampled",
              "the old part not ending with a line end", "a copy cut", "a copy of equal size, replaced",
              "a kept table with one byte changed", "a kept table cut short", "a kept table of another version",
              "a kept table written without a validator", "other norms"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void keptTableNotExtended()
    {
        QFETCH(QString, change);
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob"), kept = KeptTablePath(copy);
        QByteArray file = reference::District(1500, 31, true);
        const QByteArray added = reference::Country(300, 32, true);
        if (change == "the old part not ending with a line end")
            file.chop(1);
        WriteFile(copy, file);
        if (change != "a kept table written without a validator")
            WriteCopyValidator(copy, "5a0c");
        QVERIFY(!OpenAndCompare().used);
        AppendToCopy(copy, added);
        NormTable levels = DefaultLevels;
        QByteArray bytes = ReadFile(kept);
        if (change == "no validator")
            QFile::remove(copy + QStringLiteral(".etag"));
        else if (change == "a validator of another generation")
            WriteCopyValidator(copy, "5a0d");
        else if (change == "a validator of another form")
            WriteCopyValidator(copy, "5A0C");
        else if (change == "a weak validator") {
            const QByteArray size = QByteArray::number(QFileInfo(copy).size());
            WriteFile(copy + QStringLiteral(".etag"), "W/\"5a0c-" + size + "\"\n" + size + '\n');
        } else if (change == "a validator of the old size") {
            const QByteArray old = QByteArray::number(file.size());
            WriteFile(copy + QStringLiteral(".etag"), "\"5a0c-" + old + "\"\n" + old + '\n');
        } else if (change == "the old part changed where it is sampled") {
            // The first record's name: the server's file rewritten without a new generation.
            const QByteArray now = ReadFile(copy);
            WriteFile(copy, QByteArray(now).replace(now.indexOf(',', 12) + 1, 1, "X"));
        } else if (change == "a copy cut") {
            WriteFile(copy, file.left(file.size() / 2));
            WriteCopyValidator(copy, "5a0c");
        } else if (change == "a copy of equal size, replaced") {
            WriteFile(copy, reference::District(1500, 33, true).leftJustified(file.size(), '\n', true));
            WriteCopyValidator(copy, "5a0c");
        } else if (change == "a kept table with one byte changed")
            WriteFile(kept, bytes.replace(bytes.size() / 3, 1, QByteArray(1, char(bytes[bytes.size() / 3] ^ 0x08))));
        else if (change == "a kept table cut short")
            WriteFile(kept, bytes.left(bytes.size() - 100));
        else if (change == "a kept table of another version")
            WriteFile(kept, bytes.replace(20, 1, QByteArray(1, char(bytes[20] ^ 0x10))));
        else if (change == "other norms")
            levels[2][0] = 14;
        const KeptTableUse use = OpenAndCompare(levels);
        QVERIFY2(!use.used && !use.extended, qPrintable(change));
        QVERIFY(!use.whyNotUsed.isEmpty());
        QVERIFY(use.writeFailure.isEmpty());
        const KeptTableUse again = OpenAndCompare(levels);
        QVERIFY2(again.used && !again.extended, qPrintable(again.whyNotUsed));
    }

    // A pupil erased on the server: the refresh after it is answered whole with a new generation,
    // the copy is loaded, and nothing of the pupil stays in the kept table.
    void keptTableAfterAnErasure()
    {
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob"), kept = KeptTablePath(copy);
        const QString erased = QStringLiteral("Törölt Tódor");
        const QByteArray rest = reference::District(800, 34, false);
        WriteFile(copy, rest + Record("e", "2021/2022", "3", erased, "2012.12.12.", "78888888888") + rest.right(5000));
        WriteCopyValidator(copy, "1f");
        QVERIFY(!OpenAndCompare().used);
        QVERIFY(ReadFile(kept).contains("78888888888"));
        WriteFile(copy, rest + rest.right(5000) + reference::Country(200, 35, false));
        WriteCopyValidator(copy, "20");
        const KeptTableUse use = OpenAndCompare();
        QVERIFY(!use.used);
        QVERIFY(OpenAndCompare().used);
        QVERIFY(!ReadFile(kept).contains("78888888888"));
        QVERIFY(!ReadFile(kept).contains(erased.toUtf8()));
    }

    // A copy that grows while it is opened: the extension reads it as far as it reached when the
    // opening began, and no kept table is written for it; the next opening loads it whole (the
    // validator no longer names its size).
    void keptTableExtendedWhileTheCopyGrows()
    {
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        WriteFile(copy, reference::District(1500, 36, false));
        WriteCopyValidator(copy, "5a0c");
        OpenAndCompare();
        AppendToCopy(copy, reference::Country(300, 37, true));
        const QByteArray opened = ReadFile(copy);
        StatisticsTable table;
        QStringList terms;
        KeptTableUse use;
        bool grown = false;
        const LoadReport report = OpenStatisticsTable(copy, DefaultLevels, table, terms, [&](qint64, qint64, int) {
            if (!std::exchange(grown, true))
                WriteFile(copy, ReadFile(copy) + Record("v", "2021/2022", "3", QStringLiteral("Új Elek")));
        }, &use);
        QVERIFY(grown);
        QVERIFY2(use.extended, qPrintable(use.whyNotUsed));
        QVERIFY(!use.writeFailure.isEmpty());
        const QString difference = reference::Compare(table, terms, report, reference::Read(opened, DefaultLevels));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(!OpenAndCompare().used);
    }

    // A disk too full for the extended kept table: the statistics show the extension, one line
    // goes to standard error, and the next opening extends the older kept table again.
    void keptTableExtendedOnAFullDisk()
    {
        SKIP_WITH_REASON(FileSizeLimit::unavailable());
        platform::KeepRunningAtFileSizeLimit();
        TempFolder folder;
        const QString copy = QStringLiteral("korvex.dob");
        WriteFile(copy, reference::District(3000, 38, true));
        WriteCopyValidator(copy, "5a0c");
        OpenAndCompare();
        const qint64 keptSize = QFileInfo(KeptTablePath(copy)).size();
        AppendToCopy(copy, reference::Country(300, 39, true));
        {
            FileSizeLimit limit(keptSize / 2);
            const KeptTableUse use = OpenAndCompare();
            QVERIFY2(use.used && use.extended, qPrintable(use.whyNotUsed));
            QVERIFY(!use.writeFailure.isEmpty());
        }
        QCOMPARE(QFileInfo(KeptTablePath(copy)).size(), keptSize);
        QVERIFY(OpenAndCompare().extended);
        const KeptTableUse again = OpenAndCompare();
        QVERIFY(again.used && !again.extended);
    }

    void loadMessage()
    {
        TempFolder folder;
        LoadReport report;
        Load(Record("v", "2021/2022", "3", QStringLiteral("A")) + "\n" + Record("v", "2021/2022", "33", QStringLiteral("B")) +
                 Record("v", "2021/2022", "3", QStringLiteral("C"), "", "", "1,2,3"),
             &report);
        QCOMPARE(report.message, QStringLiteral("Az adatbázis 2 hibás sora kimaradt a táblázatból (korvex.dob).\r"
                                                "Az első hibás sor: 3. sor – az osztály nem 1 és 8 közötti szám."));
    }

    void zeroNormAndWideSums()
    {
        TempFolder folder;
        NormTable levels = DefaultLevels;
        levels[1][4] = 0;  // class 2 division
        for (auto& norm : levels[7])
            norm = 1;  // class 8: five percentages of 25500
        LoadReport report;
        const StatisticsTable table =
            Load(Record("v", "2021/2022", "2", QStringLiteral("A")) +
                     Record("v", "2021/2022", "8", QStringLiteral("B"), "", "", "255,255,255,255,255,255,255,255,255,255") +
                     Record("v", "2021/2022", "1", QStringLiteral("C")),
                 &report, levels);
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(report.firstMalformedLine, 1);
        QCOMPARE(report.firstReason, QStringLiteral("a norma 0 (2. osztály, Bennfoglalás)"));
        QCOMPARE(table.cell(0, colNumber), QStringLiteral("1"));
        QCOMPARE(table.cell(0, colName), QStringLiteral("B"));
        QCOMPARE(table.cell(0, colFirstOperation), QStringLiteral("255/255=25500%"));
        QCOMPARE(table.cell(0, colAverage), QStringLiteral("25500"));
        QCOMPARE(table.average(0), 25500);
        QCOMPARE(table.cell(1, colNumber), QStringLiteral("2"));
    }

    void bytesThatAreNotUtf8_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("read");
        QTest::newRow("short lines") << QByteArray("N") << QStringLiteral("N");
        // Lines past 64 bytes, their bad bytes near the end of the texts and beyond the 64th.
        QTest::newRow("long lines") << QByteArray("Kovács-Szilágyi Boglárka N") << QStringLiteral("Kovács-Szilágyi Boglárka N");
        QTest::newRow("bad bytes past the 64th")
            << QByteArray("Mészáros-Szilágyi Boglárka Barnabás Ödön Nagy N")
            << QStringLiteral("Mészáros-Szilágyi Boglárka Barnabás Ödön Nagy N");
    }
    void bytesThatAreNotUtf8()
    {
        // Two different bad bytes read as the same U+FFFD: one name, found by either line.
        QFETCH(QByteArray, name);
        QFETCH(QString, read);
        TempFolder folder;
        const StatisticsTable table = Load("v,2021/2022,3," + name + "\xff,2011.05.03.,7,1,1,1,1,1,1,1,1,1,1\n" +
                                           "v,2021/2022,3," + name + "\xfe,2011.05.03.,8,1,1,1,1,1,1,1,1,1,1\n");
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(table.name(0), read + QStringLiteral("\ufffd"));
        QCOMPARE(table.nameId(0), table.nameId(1));
        FilterChoices choices = ForPupil(Choices(0, 1, 2), read + QStringLiteral("\ufffd"));
        QCOMPARE(Numbers(table, RunFilter(table, choices)), (QList<int>{1, 2}));
    }

    // A file read in pieces of any size, by one thread or several, makes the table that one piece
    // read by one thread makes: the pieces end inside lines, inside letters of two or four bytes,
    // between CR and LF; lines are longer than a piece.
    void piecesMakeTheSameTable_data()
    {
        QTest::addColumn<QByteArray>("file");
        const QByteArray school = SchoolDatabase();
        QTest::newRow("a school") << school;
        QTest::newRow("CR LF") << QByteArray(school).replace("\n", "\r\n");
        QTest::newRow("ends in the middle of a line") << school.chopped(9);
        QTest::newRow("ends in the middle of a letter")
            << school + Record("v", "2021/2022", "3", QStringLiteral("Őz 😀")).left(17 + 23);
        QTest::newRow("bad lines, quotes, bytes that are not UTF-8, a byte order mark")
            << (school.left(200) + "\xef\xbb\xbfv,2021/2022,3,N\xff\xc3,2011.05.03.,7,1,1,1,1,1,1,1,1,1,1\n" +
                Record("v", "2021/2022", "x3", QStringLiteral("B")) + "\n \r\n" +
                QStringLiteral("e,2021/2022,02,\"Kiss, \"\"Anna\"\"\",2011.05.03.,7,1,1,1,1,1,1,1,1,1,1\r\n").toUtf8() +
                "v,2021/2022,3,N\xfe\xc3,2011.05.03.,7,1,1,1,1,1,1,1,1,1,1\n" + school.mid(200));
        QTest::newRow("one line") << Record("v", "2021/2022", "3", QStringLiteral("Kiss Anna")).chopped(1);
        QTest::newRow("empty file") << QByteArray();
    }
    void piecesMakeTheSameTable()
    {
        QFETCH(QByteArray, file);
        TempFolder folder;
        WriteFile(QStringLiteral("korvex.dob"), file);
        const Loaded whole = LoadWith(QStringLiteral("korvex.dob"), {qint64(1) << 30, 1});
        QCOMPARE(RowTexts(whole.table), RowTexts(Load(file)));
        for (const qint64 pieceBytes : {1, 2, 3, 7, 16, 61, 100, 333}) {
            for (const int threads : {1, 3}) {
                const Loaded pieces = LoadWith(QStringLiteral("korvex.dob"), {pieceBytes, threads});
                CompareLoads(whole, pieces);
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QStringLiteral("pieces of %1 bytes, %2 threads").arg(pieceBytes).arg(threads)));
            }
        }
    }

    // A district's generated database of a few thousand records, in pieces of a few kilobytes.
    void piecesOfALargerFile()
    {
        TempFolder folder;
        QRandomGenerator random(25);
        const QStringList names = {QStringLiteral("Kiss Anna"), QStringLiteral("Álmos Béla"), QStringLiteral("Zsák Ödön"),
                                   QStringLiteral("Nagy Péter"), QStringLiteral("Ádám Éva")};
        QByteArray file;
        for (int i = 0; i < 6000; ++i) {
            const int pupil = int(random.bounded(400));
            const QByteArray year = QByteArray::number(2015 + i / 1000) + '/' + QByteArray::number(2016 + i / 1000);
            file += Record(i % 1000 < 500 ? "e" : "v", year.constData(), QByteArray::number(1 + pupil % 8).constData(),
                           names[pupil % names.size()] + QString::number(pupil / 5), "2011.05.03.",
                           QByteArray::number(70000000000 + pupil).constData());
        }
        WriteFile(QStringLiteral("korvex.dob"), file);
        const Loaded whole = LoadWith(QStringLiteral("korvex.dob"), {qint64(1) << 30, 1});
        QCOMPARE(whole.table.rowCount(), 6000);
        CompareLoads(whole, LoadWith(QStringLiteral("korvex.dob"), {4096, 2}));
        CompareLoads(whole, LoadWith(QStringLiteral("korvex.dob"), {777, 4}));
    }

    // Rows are one pupil exactly when name, birth date and identifier are all equal: also when many
    // pupils share one identifier (a school that typed a placeholder), when one identifier comes
    // with another name or birth date, and when the pupils come in an order that changes.
    void pupilsAreTheirThreeTexts()
    {
        TempFolder folder;
        QRandomGenerator random(7);
        struct Triple {
            QString name;
            QByteArray birthDate, identifier;
        };
        std::vector<Triple> pupils;
        for (int i = 0; i < 40; ++i)  // one identifier for forty pupils
            pupils.push_back({QStringLiteral("Közös Név%1").arg(i % 20), i < 20 ? "2011.05.03." : "2012.06.04.",
                              "00000000000"});
        for (int i = 0; i < 30; ++i) {  // identifiers of their own, a few with a second name
            const QByteArray identifier = QByteArray::number(70000000000 + i);
            pupils.push_back({QStringLiteral("Saját %1").arg(i), "2011.05.03.", identifier});
            if (i % 10 == 0)
                pupils.push_back({QStringLiteral("Saját %1 (elírva)").arg(i), "2011.05.03.", identifier});
            if (i % 10 == 5)
                pupils.push_back({QStringLiteral("Saját %1").arg(i), "2011.05.30.", identifier});
        }
        QByteArray file;
        std::vector<int> pupilOfRow;
        for (int pass = 0; pass < 6; ++pass) {
            std::vector<int> order(pupils.size());
            std::iota(order.begin(), order.end(), 0);
            if (pass % 2)
                std::shuffle(order.begin(), order.end(), random);
            for (const int p : order) {
                file += Record(pass % 2 ? "v" : "e", "2021/2022", "3", pupils[size_t(p)].name,
                               pupils[size_t(p)].birthDate.constData(), pupils[size_t(p)].identifier.constData());
                pupilOfRow.push_back(p);
            }
        }
        WriteFile(QStringLiteral("korvex.dob"), file);
        const Loaded whole = LoadWith(QStringLiteral("korvex.dob"), {qint64(1) << 30, 1});
        const StatisticsTable& table = whole.table;
        QCOMPARE(table.rowCount(), int(pupilOfRow.size()));
        QCOMPARE(table.pupilCount(), int(pupils.size()));
        for (int a = 0; a < table.rowCount(); ++a) {
            for (int b = a + 1; b < table.rowCount(); b += 7) {
                const Triple& x = pupils[size_t(pupilOfRow[size_t(a)])];
                const Triple& y = pupils[size_t(pupilOfRow[size_t(b)])];
                QCOMPARE(table.pupilId(a) == table.pupilId(b), pupilOfRow[size_t(a)] == pupilOfRow[size_t(b)]);
                QCOMPARE(table.nameId(a) == table.nameId(b), x.name == y.name);
                QCOMPARE(table.birthDateId(a) == table.birthDateId(b), x.birthDate == y.birthDate);
                QCOMPARE(table.identifierId(a) == table.identifierId(b), x.identifier == y.identifier);
            }
            QCOMPARE(table.name(a), pupils[size_t(pupilOfRow[size_t(a)])].name);
        }
        CompareLoads(whole, LoadWith(QStringLiteral("korvex.dob"), {300, 3}));
    }

    // Tens of thousands of distinct texts, so that the tables of distinct texts grow many times,
    // to sizes foreseen from how much of the file is read: equal texts keep one number and
    // different ones get different numbers, whatever the pieces.
    void manyDistinctTexts()
    {
        TempFolder folder;
        QRandomGenerator random(31);
        QByteArray file;
        std::vector<int> pupilOfRow;
        for (int i = 0; i < 40000; ++i) {
            // New pupils at first, then more and more known ones: the foresight runs ahead.
            const int pupil = i < 20000 ? i : int(random.bounded(25000));
            const QByteArray birthDate = "20" + QByteArray::number(10 + pupil % 7) + ".0" +
                                         QByteArray::number(1 + pupil % 9) + '.' +
                                         QByteArray::number(10 + pupil % 19) + '.';
            file += Record(i % 2 ? "v" : "e", "2021/2022", QByteArray::number(1 + pupil % 8).constData(),
                           QStringLiteral("Tanuló %1").arg(pupil % 9000), birthDate.constData(),
                           QByteArray::number(70000000000 + pupil).constData());
            pupilOfRow.push_back(pupil);
        }
        WriteFile(QStringLiteral("korvex.dob"), file);
        const Loaded whole = LoadWith(QStringLiteral("korvex.dob"), {qint64(1) << 30, 1});
        const StatisticsTable& table = whole.table;
        QCOMPARE(table.rowCount(), 40000);
        // Each text's number is the same on every row and belongs to that text alone.
        const auto numbersAreTexts = [&table](auto textOf, auto numberOf) {
            QHash<QString, quint32> numberOfText;
            QSet<quint32> numbers;
            for (int row = 0; row < table.rowCount(); ++row) {
                const QString text = textOf(row);
                if (!numberOfText.contains(text))
                    numberOfText.insert(text, numberOf(row));
                if (numberOfText.value(text) != numberOf(row))
                    QFAIL(qPrintable(QStringLiteral("row %1: %2 has two numbers").arg(row).arg(text)));
                numbers.insert(numberOf(row));
            }
            QCOMPARE(numbers.size(), numberOfText.size());
        };
        numbersAreTexts([&](int row) { return table.name(row); }, [&](int row) { return table.nameId(row); });
        numbersAreTexts([&](int row) { return table.birthDate(row); }, [&](int row) { return table.birthDateId(row); });
        numbersAreTexts([&](int row) { return table.identifier(row); }, [&](int row) { return table.identifierId(row); });
        numbersAreTexts([&](int row) { return QString::number(pupilOfRow[size_t(row)]); },
                        [&](int row) { return table.pupilId(row); });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(table.pupilCount(), int(std::set<int>(pupilOfRow.begin(), pupilOfRow.end()).size()));
        CompareLoads(whole, LoadWith(QStringLiteral("korvex.dob"), {5000, 2}));
        CompareLoads(whole, LoadWith(QStringLiteral("korvex.dob"), {65536, 3}));
    }

    // A file that grows while it is read: the load reads what was there when it began.
    void fileThatGrows()
    {
        TempFolder folder;
        const QByteArray school = SchoolDatabase();
        WriteFile(QStringLiteral("korvex.dob"), school);
        StatisticsTable table;
        QStringList terms;
        int told = 0;
        LoadStatisticsTable(
            QStringLiteral("korvex.dob"), DefaultLevels, table, terms,
            [&](qint64, qint64 total, int) {
                QCOMPARE(total, qint64(school.size()));
                if (told++ == 0) {
                    QFile file(QStringLiteral("korvex.dob"));
                    QVERIFY(file.open(QIODevice::Append));
                    file.write(Record("v", "2021/2022", "3", QStringLiteral("Később Jött")).repeated(50));
                }
            },
            {100, 2});
        QVERIFY(told > 2);
        QCOMPARE(RowTexts(table), RowTexts(Load(school)));
    }

    // The kept form of a text is the UTF-8 of what Qt reads the bytes as.
    void keptTextIsWhatQtReads_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ASCII") << QByteArray("Kiss Anna 2011.05.03.");
        QTest::newRow("accents") << QStringLiteral("Ödön Őz Űr áéíóöőúüű").toUtf8();
        QTest::newRow("four bytes") << QByteArray("a\xf0\x9f\x98\x80" "b\xf4\x8f\xbf\xbf");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf" "Anna");
        QTest::newRow("U+FFFE, U+FFFF, U+FDD0") << QByteArray("\xef\xbf\xbe\xef\xbf\xbf\xef\xb7\x90");
        QTest::newRow("U+1FFFE") << QByteArray("\xf0\x9f\xbf\xbe");
        QTest::newRow("overlong") << QByteArray("\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf\xc1\xbf");
        QTest::newRow("surrogates") << QByteArray("\xed\xa0\x80\xed\xbf\xbf");
        QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80\xf5\x80\x80\x80\xff\xfe");
        QTest::newRow("cut sequences") << QByteArray("\xc3" "a\xe2\x82" "b\xf0\x9f\x98");
        QTest::newRow("cut letter of two bytes") << QByteArray("\xc3" "a");
        QTest::newRow("lone lead bytes") << QByteArray("\xff" "a\xc0" "b\xf5");
        QTest::newRow("cut at the end") << QByteArray("Anna\xf0\x9f");
        QTest::newRow("lone continuation") << QByteArray("\x80\xbf" "a");
        QTest::newRow("NUL") << QByteArray("a\0b", 3);
    }
    void keptTextIsWhatQtReads()
    {
        QFETCH(QByteArray, bytes);
        std::string scratch;
        const std::string_view kept = NormalText(std::string_view(bytes.constData(), size_t(bytes.size())), scratch);
        QCOMPARE(QByteArray(kept.data(), qsizetype(kept.size())), QString::fromUtf8(bytes).toUtf8());

        // The same as a name of a record, at every place in a sixteen of the line, at the end of
        // the field or before a letter of two bytes: one name with its kept form.
        TempFolder folder;
        QByteArray file;
        const auto nameOf = [&bytes](int row) {
            return QByteArray(row / 4, 'x') + bytes + (row % 2 ? QByteArray("é") : QByteArray());
        };
        for (int row = 0; row < 4 * 17; ++row) {
            const QByteArray name = row % 4 < 2 ? nameOf(row) : QString::fromUtf8(nameOf(row)).toUtf8();
            file += "v,2021/2022,3," + name + ",2011.05.03.,7,1,1,1,1,1,1,1,1,1,1\n";
        }
        const StatisticsTable table = Load(file);
        QCOMPARE(table.rowCount(), 4 * 17);
        for (int row = 0; row < table.rowCount(); ++row) {
            QCOMPARE(table.name(row), QString::fromUtf8(nameOf(row)));
            QCOMPARE(table.nameId(row), table.nameId(row ^ 2));
        }
    }

    void termsOverLoads()
    {
        TempFolder folder;
        const QByteArray twoYears = Record("v", "2020/2021", "3", QStringLiteral("A")) +
                                    Record("v", "2021/2022", "3", QStringLiteral("B")) +
                                    Record("e", "2020/2021", "3", QStringLiteral("C"));
        QStringList terms{QStringLiteral("2019/2020")};
        Load(twoYears, nullptr, DefaultLevels, &terms);
        Load(twoYears, nullptr, DefaultLevels, &terms);
        QCOMPARE(terms, (QStringList{"2019/2020", "2020/2021", "2021/2022"}));
        // Years of a malformed line are not listed; years of a later copy are added at the end.
        const StatisticsTable table =
            Load(Record("v", "2023/2024", "x", QStringLiteral("A")) + Record("v", "2022/2023", "3", QStringLiteral("A")) +
                     Record("v", "2021/2022", "3", QStringLiteral("B")),
                 nullptr, DefaultLevels, &terms);
        QCOMPARE(terms, (QStringList{"2019/2020", "2020/2021", "2021/2022", "2022/2023"}));
        QCOMPARE(table.rowCount(), 2);
    }

    // A load tells how far it has come after each piece of the file, and the whole at the end.
    void progressIsTold_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("minimumCalls");
        const QByteArray line = Record("v", "2021/2022", "3", QStringLiteral("Kovács Ádám"));
        QTest::newRow("empty file") << QByteArray() << 0 << 1;
        QTest::newRow("two lines") << line + line << 2 << 1;
        QTest::newRow("last line without its end") << line + line.chopped(1) << 2 << 1;
        // Beyond one piece of 4 MB: told at least once before the end.
        const int many = (5 << 20) / int(line.size());
        QTest::newRow("five megabytes") << line.repeated(many) << many << 2;
        QTest::newRow("five megabytes and bad lines") << line.repeated(many) + "rossz sor, de hosszabb 16-nál\n" << many << 2;
    }
    void progressIsTold()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rows);
        QFETCH(int, minimumCalls);
        TempFolder folder;
        WriteFile(QStringLiteral("korvex.dob"), bytes);
        struct Call {
            qint64 read, total;
            int rows;
        };
        std::vector<Call> calls;
        StatisticsTable table;
        QStringList terms;
        LoadStatisticsTable(QStringLiteral("korvex.dob"), DefaultLevels, table, terms,
                            [&](qint64 read, qint64 total, int taken) { calls.push_back({read, total, taken}); });
        QCOMPARE(table.rowCount(), rows);
        QVERIFY2(int(calls.size()) >= minimumCalls, qPrintable(QString::number(calls.size())));
        for (size_t i = 0; i < calls.size(); ++i) {
            QCOMPARE(calls[i].total, qint64(bytes.size()));
            QVERIFY(calls[i].read <= calls[i].total);
            if (i > 0)
                QVERIFY(calls[i].read >= calls[i - 1].read && calls[i].rows >= calls[i - 1].rows);
        }
        QCOMPARE(calls.back().read, qint64(bytes.size()));
        QCOMPARE(calls.back().rows, rows);
        if (minimumCalls > 1)
            QVERIFY(calls.front().rows > 0 && calls.front().rows < rows);
        // Told or not, the load is the same.
        QCOMPARE(RowTexts(table), RowTexts(Load(bytes)));
    }

    void unreadableFileKeepsTheTable()
    {
        TempFolder folder;
        QStringList terms;
        StatisticsTable table = Load(Record("v", "2021/2022", "3", QStringLiteral("A")), nullptr, DefaultLevels, &terms);
        QDir().mkdir(QStringLiteral("folder.dob"));
        bool thrown = false;
        try {
            LoadStatisticsTable(QStringLiteral("missing.dob"), DefaultLevels, table, terms);
        } catch (const Error& error) {
            thrown = true;
            QVERIFY(error.text().contains(QStringLiteral("missing.dob")));
        }
        QVERIFY(thrown);
        QVERIFY_THROWS_EXCEPTION(Error, LoadStatisticsTable(QStringLiteral("folder.dob"), DefaultLevels, table, terms));
        QCOMPARE(table.rowCount(), 1);
        QCOMPARE(table.cell(0, colName), QStringLiteral("A"));
        QCOMPARE(terms, QStringList{QStringLiteral("2021/2022")});
    }

    void filter_data()
    {
        QTest::addColumn<FilterChoices>("choices");
        QTest::addColumn<QList<int>>("numbers");

        const QString anna = QStringLiteral("Kiss Anna"), bela = QStringLiteral("Álmos Béla");
        // "Tanuló", "Kiválasztott tanuló"
        FilterChoices selected = Choices(0, 0, 2);
        selected.selectedTestRow = 4;
        QTest::newRow("selected pupil") << selected << QList<int>{5};
        selected.selectedTestRow = -1;
        QTest::newRow("no row selected: the first") << selected << QList<int>{1};
        QTest::newRow("no choice in cbPupil") << Choices(0, -1, 2) << QList<int>{};
        QTest::newRow("no choice in cbBasic") << Choices(-1, 0, 2) << QList<int>{};

        // "Tanuló", "Konkrét tanuló"
        QTest::newRow("pupil, beginning of year") << ForPupil(Choices(0, 1, 0), bela) << QList<int>{14};
        FilterChoices exact = ForPupil(Choices(0, 1, 2), bela, 4, true);
        exact.byBirthDate = exact.byIdentifier = true;
        exact.birthDateText = QStringLiteral("2011. 02. 10.");
        exact.identifier = QStringLiteral("72222222222");
        QTest::newRow("pupil, all four tests") << exact << QList<int>{14, 16};
        exact.identifier = QStringLiteral("7222222222");
        QTest::newRow("pupil, another identifier") << exact << QList<int>{};
        QTest::newRow("pupil, shifted, name only") << ForPupil(Choices(0, 1, 3), anna, 3) << QList<int>{1, 2, 3, 4, 5, 8, 13, 15};
        QTest::newRow("pupil, shifted with the class")
            << ForPupil(Choices(0, 1, 3), anna, 4, true) << QList<int>{8, 13};
        QTest::newRow("pupil, shifted, class 1") << ForPupil(Choices(0, 1, 3), anna, 1) << QList<int>{};
        QTest::newRow("pupil, shifted, no class") << ForPupil(Choices(0, 1, 3), anna, 0) << QList<int>{};
        QTest::newRow("pupil, no choice in cbWhat") << ForPupil(Choices(0, 1, -1), anna, 4, true) << AllRows(20);
        QTest::newRow("pupil, a typed year") << ForPupil(Choices(0, 1, 2, "2021"), anna) << QList<int>{};

        // "Tanuló", "Tanuló fejlődése"
        QTest::newRow("progress from class 4") << ForPupil(Choices(0, 2, 1), anna, 4, true) << QList<int>{15};
        QTest::newRow("progress from class 1") << ForPupil(Choices(0, 2, 1), anna, 1, true) << QList<int>{2, 4, 8, 15};
        QTest::newRow("progress, both, from class 1")
            << ForPupil(Choices(0, 2, 2), anna, 1, true) << QList<int>{1, 2, 3, 4, 5, 8, 13, 15};
        QTest::newRow("progress, three years back only")
            << ForPupil(Choices(0, 2, 1), anna, 4, false) << QList<int>{4, 8, 15};
        QTest::newRow("progress, 255 years back with class 1")
            << ForPupil(Choices(0, 2, 1), QStringLiteral("Régi Rita"), 1, true) << QList<int>{20};
        QTest::newRow("progress, no class: 255 years")
            << ForPupil(Choices(0, 2, 1), QStringLiteral("Régi Rita"), 0, true) << QList<int>{20};
        QTest::newRow("progress, older than the offsets")
            << ForPupil(Choices(0, 2, 1), QStringLiteral("Régi Rita"), 4, true) << QList<int>{};
        QTest::newRow("progress, shifted") << ForPupil(Choices(0, 2, 3), anna, 4, true) << QList<int>{8, 13};
        QTest::newRow("progress, no choice in cbWhat")
            << ForPupil(Choices(0, 2, -1), anna, 4, true)
            << QList<int>{1, 2, 10, 11, 17, 18, 19, 4, 3, 9, 8, 7, 6, 5, 15, 16, 14, 13, 12, 20};

        // "Osztály"
        QTest::newRow("class, both: pairs")
            << WithClass(Choices(1, -1, 2), 4) << QList<int>{13, 15, 12, 14, 16};
        QTest::newRow("class, end of year") << WithClass(Choices(1, -1, 1), 4) << QList<int>{15, 16};
        QTest::newRow("class, shifted") << WithClass(Choices(1, -1, 3), 4) << QList<int>{13, 8, 12, 9, 14, 7};
        QTest::newRow("class, shifted, class 1") << WithClass(Choices(1, -1, 3, "2020/2021", "2019/2020"), 1)
                                                 << QList<int>{};
        QTest::newRow("class, no choice in cbWhat")
            << WithClass(Choices(1, -1, -1), 4)
            << QList<int>{1, 2, 3, 4, 5, 13, 15, 8, 17, 10, 11, 18, 20, 12, 9, 19, 16, 14, 7, 6};
        QTest::newRow("class, no class") << Choices(1, -1, 2) << QList<int>{};

        // "Évfolyam"
        QTest::newRow("grade, end of year") << WithClass(Choices(2, -1, 1), 4) << QList<int>{4, 7, 8, 9, 15, 16};
        QTest::newRow("grade, both") << WithClass(Choices(2, -1, 2, "2020/2021", "2019/2020"), 3)
                                     << QList<int>{3, 4, 5, 6, 7, 8, 9};
        QTest::newRow("grade, no class 3 this year") << WithClass(Choices(2, -1, 2), 3) << QList<int>{};
        QTest::newRow("grade, shifted, class 1") << WithClass(Choices(2, -1, 3, "2020/2021", "2019/2020"), 1)
                                                 << QList<int>{10};
        QTest::newRow("grade, shifted, class 4") << WithClass(Choices(2, -1, 3), 4) << QList<int>{7, 8, 9, 12, 13, 14};
        QTest::newRow("grade, class 1") << WithClass(Choices(2, -1, 0, "2020/2021"), 1) << QList<int>{10};
        QTest::newRow("grade, no class") << Choices(2, -1, 0) << QList<int>{};
        QTest::newRow("grade, no choice in cbWhat") << WithClass(Choices(2, -1, -1), 4) << AllRows(20);

        // "Iskola"
        QTest::newRow("school, both") << Choices(3, -1, 2) << QList<int>{19, 18, 17, 15, 16, 14, 13, 12};
        QTest::newRow("school, shifted: both kinds") << Choices(3, -1, 3) << QList<int>{19, 18, 17, 15, 16, 14, 13, 12};
        QTest::newRow("school, beginning of year") << Choices(3, -1, 0) << QList<int>{19, 17, 14, 13, 12};
        QTest::newRow("school, end of year") << Choices(3, -1, 1, "2017/2018") << QList<int>{20};
        QTest::newRow("school, no choice in cbWhat") << Choices(3, -1, -1) << QList<int>{};
        QTest::newRow("school, a typed year") << Choices(3, -1, 2, "2021/2022 ") << QList<int>{};
    }
    void filter()
    {
        QFETCH(FilterChoices, choices);
        QFETCH(QList<int>, numbers);
        TempFolder folder;
        const StatisticsTable table = Load(SchoolDatabase());
        QCOMPARE(table.rowCount(), 20);
        QCOMPARE(Numbers(table, RunFilter(table, choices)), numbers);
    }

    void yearMustStartWithANumber_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<bool>("fails");
        QTest::newRow("empty") << "" << true;
        QTest::newRow("typed over") << "tavaly" << true;
        QTest::newRow("short number") << "202" << false;
        QTest::newRow("sign") << "-12" << false;
        QTest::newRow("school year") << "2021/2022" << false;
    }
    void yearMustStartWithANumber()
    {
        QFETCH(QString, term);
        QFETCH(bool, fails);
        TempFolder folder;
        const StatisticsTable table = Load(SchoolDatabase());
        const StatisticsTable empty = Load(QByteArray());
        for (const int basic : {0, 2}) {
            FilterChoices choices = WithClass(ForPupil(Choices(basic, 2, 2), QStringLiteral("Kiss Anna"), 2), 2);
            choices.term = term;
            bool thrown = false;
            try {
                RunFilter(table, choices);
            } catch (const Error& error) {
                thrown = true;
                QCOMPARE(error.text(), QStringLiteral("A megadott tanév nem évszámmal kezdődik (például 2021/2022)."));
            }
            QCOMPARE(thrown, fails);
            QVERIFY(RunFilter(empty, choices).empty());
        }
    }

    void unstableOrderOfEqualKeys()
    {
        TempFolder folder;
        const StatisticsTable table = Load(Record("v", "2021/2022", "2", QStringLiteral("A")) +
                                           Record("v", "2021/2022", "2", QStringLiteral("B")) +
                                           Record("v", "2021/2022", "1", QStringLiteral("C")));
        std::vector<int> rows{0, 1, 2};
        SortFilterRows(table, rows, colClass);
        QCOMPARE(rows, (std::vector<int>{2, 1, 0}));
        std::vector<int> single{1};
        SortFilterRows(table, single, colClass);
        QCOMPARE(single, std::vector<int>{1});
        QCOMPARE(SelectionSortOrder({}), std::vector<int>{});
    }

    void fastSortEqualsTheLiteralOne()
    {
        QRandomGenerator random(20240917);
        // Few keys (as classes), many (as names), and few keys of thousands of rows each (their
        // positions are sorted by digits, over more than one digit).
        for (int round = 0; round < 330; ++round) {
            const int n = int(round < 300 ? random.bounded(1, 60)
                                          : round < 320 ? random.bounded(200, 1500) : random.bounded(2500, 5000));
            const int distinct = int(round < 300 ? random.bounded(1, 8)
                                                 : round < 320 ? random.bounded(250, 1200) : random.bounded(1, 6));
            std::vector<int> keys(static_cast<size_t>(n));
            for (int& key : keys)
                key = int(random.bounded(distinct));
            std::vector<int> positions(static_cast<size_t>(n));
            std::iota(positions.begin(), positions.end(), 0);
            const auto expected =
                LiteralSelectionSort(positions, [&keys](int a, int b) { return keys[size_t(a)] > keys[size_t(b)]; });
            QCOMPARE(SelectionSortOrder(keys), expected);
        }
    }

    // Every way the sort goes, against the literal one, on one thread and on two: no row, one
    // row, one key for all rows, a few keys of many rows each (each key's rows looked for from the
    // first position up), many keys of a few rows each, keys of some dozens of rows, one key of
    // thousands of rows among many small ones (its moved rows sorted by digits and merged with
    // those still in place), rows already in order and in the reverse order.
    void sortPathsEqualTheLiteralOne()
    {
        QRandomGenerator random(380);
        const auto randomKeys = [&random](int n, int distinct) {
            std::vector<int> keys(static_cast<size_t>(n));
            for (int& key : keys)
                key = int(random.bounded(distinct));
            return keys;
        };
        struct Case {
            const char* what;
            std::vector<int> keys;
        };
        std::vector<Case> cases = {{"no row", {}},
                                   {"one row", {7}},
                                   {"one key", std::vector<int>(3000, 4)},
                                   {"few keys of many rows", randomKeys(4000, 8)},
                                   {"many keys of few rows", randomKeys(4000, 1500)},
                                   {"keys of some dozens of rows", randomKeys(5000, 60)}};
        std::vector<int> alternating(3001), large = randomKeys(5000, 1000), ascending(3000), descending(3000);
        for (size_t i = 0; i < alternating.size(); ++i)
            alternating[i] = int(i % 2);
        for (int& key : large) {
            if (random.bounded(2) == 0)
                key = 500;
        }
        for (size_t i = 0; i < ascending.size(); ++i) {
            ascending[i] = int(i / 3);
            descending[i] = int((ascending.size() - i) / 3);
        }
        cases.push_back({"two keys in turn", alternating});
        cases.push_back({"one key of thousands of rows among many", large});
        cases.push_back({"in order", ascending});
        cases.push_back({"in the reverse order", descending});
        for (const Case& c : cases) {
            std::vector<int> positions(c.keys.size());
            std::iota(positions.begin(), positions.end(), 0);
            const auto expected = LiteralSelectionSort(
                positions, [&c](int a, int b) { return c.keys[size_t(a)] > c.keys[size_t(b)]; });
            QVERIFY2(SelectionSortOrder(c.keys) == expected, c.what);
            QVERIFY2(SelectionSortOrder(c.keys, 2) == expected, qPrintable(QStringLiteral("%1, two threads").arg(c.what)));
        }
    }

    void nameSortEqualsTheLiteralOne()
    {
        // Accented capitals, proper beginnings, a character beyond U+FFFF (two code units, the
        // first below U+E000) and many equal names.
        const QStringList names = {QStringLiteral("Ádám"),  QStringLiteral("Zoltán"), QStringLiteral("Zolt"),
                                   QStringLiteral("Ábel"),  QStringLiteral("Éva"),    QStringLiteral("Ede"),
                                   QStringLiteral("Z"),     QStringLiteral("Ödön"),   QStringLiteral("Ozsvát"),
                                   QStringLiteral("a"),     QString::fromUtf8("\xef\xbc\xa1"),
                                   QString::fromUtf8("\xf0\x9f\x98\x80")};
        QRandomGenerator random(7);
        TempFolder folder;
        for (int round = 0; round < 20; ++round) {
            QByteArray file;
            const int n = int(random.bounded(2, 80));
            for (int i = 0; i < n; ++i) {
                const char* classNo = (i % 3 == 0) ? "2" : (i % 3 == 1 ? "1" : "02");
                file += Record(i % 2 ? "v" : "e", "2021/2022", classNo, names[int(random.bounded(names.size()))]);
            }
            const StatisticsTable table = Load(file);
            QCOMPARE(table.rowCount(), n);
            for (const int column : {int(colName), int(colClass), int(colKind), int(colNumber)}) {
                std::vector<int> rows(static_cast<size_t>(n));
                std::iota(rows.begin(), rows.end(), 0);
                std::shuffle(rows.begin(), rows.end(), random);
                const auto expected = LiteralSelectionSort(rows, [&](int a, int b) {
                    return OrdinalGreater(table.cell(a, column), table.cell(b, column));
                });
                SortFilterRows(table, rows, column);
                QCOMPARE(rows, expected);
            }
        }
    }

    // Many texts, sorted on two threads: letters of one, two, three and four bytes, letters from
    // U+E000 up (after those beyond U+FFFF in UTF-16), long common beginnings (past the bytes the
    // sort compares first) and proper beginnings.
    void ordinalOrderOfManyTexts()
    {
        const QStringList letters = {QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral("á"), QStringLiteral("Ő"),
                                     QStringLiteral("ű"), QString::fromUtf8("\xef\xbc\xa1"), QString::fromUtf8("\xee\x80\x80"),
                                     QString::fromUtf8("\xf0\x9f\x98\x80"), QStringLiteral(" "), QStringLiteral("-")};
        const QString common = QStringLiteral("Kovács-Szilágyi Boglárka Barnabás Ödön ");
        QRandomGenerator random(41);
        QSet<QString> seen;
        TextPool pool;
        QStringList texts;
        while (texts.size() < 150000) {
            QString text = random.bounded(4) == 0 ? common.left(int(random.bounded(common.size() + 1))) : QString();
            const int length = int(random.bounded(1, 7));
            for (int i = 0; i < length; ++i)
                text += letters[int(random.bounded(letters.size()))];
            if (seen.contains(text))
                continue;
            seen.insert(text);
            const QByteArray utf8 = text.toUtf8();
            pool.append(std::string_view(utf8.constData(), size_t(utf8.size())));
            texts << text;
        }
        std::vector<quint32> ids(size_t(texts.size()));
        std::iota(ids.begin(), ids.end(), 0);
        std::shuffle(ids.begin(), ids.end(), random);
        const std::vector<quint32> ordered = InOrdinalOrder(pool, ids);
        QCOMPARE(ordered.size(), ids.size());
        for (size_t i = 1; i < ordered.size(); ++i) {
            if (!(texts[int(ordered[i - 1])] < texts[int(ordered[i])]))
                QFAIL(qPrintable(QStringLiteral("%1 before %2").arg(texts[int(ordered[i - 1])], texts[int(ordered[i])])));
        }
    }

    void pupilPairs()
    {
        TempFolder folder;
        const StatisticsTable table = Load(Record("v", "2021/2022", "3", QStringLiteral("A")) +
                                           Record("e", "2021/2022", "3", QStringLiteral("A")) +
                                           Record("v", "2020/2021", "2", QStringLiteral("B")) +
                                           Record("v", "2021/2022", "3", QStringLiteral("B")) +
                                           Record("e", "2021/2022", "3", QStringLiteral("B")));
        std::vector<int> rows{0, 1, 2, 3, 4};
        OrderPupilPairs(table, rows);
        // From the end: B's end-of-year rows move down past the beginning of the year one by one.
        QCOMPARE(rows, (std::vector<int>{1, 0, 4, 2, 3}));
    }

    void stripSpaces()
    {
        QCOMPARE(StripSpaces(QStringLiteral("2012. 05. 03.")), QStringLiteral("2012.05.03."));
        QCOMPARE(StripSpaces(QStringLiteral(" a\tb\u00a0c ")), QStringLiteral("a\tb\u00a0c"));
    }

    void csvBytes()
    {
        TempFolder folder;
        const StatisticsTable table =
            Load(Record("v", "2021/2022", "3", QStringLiteral("Kiss; Anna")) +
                 Record("e", "2020/2021", "1", QStringLiteral("=HYPERLINK(\"x\")"), "2011.05.03.", "-7") +
                 Record("e", "2020/2021", "1", QStringLiteral("Łukasz 中😀"), "2011.05.03.", "@7"));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(WriteCsv(buffer, table, {2, 0, 1}));
        const QString text = QStringLiteral(
            "Sorszám;Felmérés;Év;Osztály;Születés;Azonosító;Név;Összeadás;Kivonás;Pótlás;Szorzás;Bennfoglalás;Százalék\r\n"
            "3;Év eleji;2020/2021;1;2011.05.03.;'@7;Łukasz ??;30/25=500%;20/18=450%;22/20=500%;15/14=1400%;12/10=1000%;483;\r\n"
            "1;Év végi;2021/2022;3;2011.05.03.;71111111111;Kiss; Anna;30/25=167%;20/18=150%;22/20=167%;15/14=117%;12/10=91%;138;\r\n"
            "2;Év eleji;2020/2021;1;2011.05.03.;'-7;'=HYPERLINK(\"x\");30/25=500%;20/18=450%;22/20=500%;15/14=1400%;12/10=1000%;483;\r\n");
        QCOMPARE(buffer.data(), *EncodeText(text));
        QCOMPARE(buffer.data().left(7), QByteArray("Sorsz\xe1m"));

        QBuffer refusing;
        refusing.open(QIODevice::ReadOnly);
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        QVERIFY(!WriteCsv(refusing, table, {0, 1}));
    }

    void csvExport()
    {
        TempFolder folder;
        const StatisticsTable table = Load(SchoolDatabase());
        const QString path = folder.file(QStringLiteral("Export.csv"));
        QVERIFY(!ExportCsv(path, table, {}));
        QVERIFY(!QFile::exists(path));
        WriteFile(path, "old");
        QVERIFY(!ExportCsv(path, table, {4}));
        QCOMPARE(ReadFile(path), QByteArray("old"));

        QFile::remove(path);
        QVERIFY(ExportCsv(path, table, {0, 1}));
        // A new export holds pupils' data: its owner's only. An existing one keeps its permissions.
        // (0x7077: the owner's, the group's and the others' bits.)
        if (NoPermissionBits().isEmpty())
            QCOMPARE(QFile::permissions(path) & 0x7077, kPrivatePermissions);
        QFile::setPermissions(path, kPrivatePermissions | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QByteArray first = ReadFile(path);
        QCOMPARE(first.count("\r\n"), 3);
        QCOMPARE(first.split('\n').at(1).count(';'), 13);
        QCOMPARE(first.split('\n').at(0).count(';'), 12);
        QVERIFY(first.split('\n').at(1).startsWith(*EncodeText(QStringLiteral("1;Év eleji;2018/2019;1;"))));
        QVERIFY(ExportCsv(path, table, {19, 18}));
        const QByteArray second = ReadFile(path);
        QCOMPARE(second.count("\r\n"), 3);
        QVERIFY(second.split('\n').at(1).startsWith("20;"));
        if (NoPermissionBits().isEmpty())
            QCOMPARE(QFile::permissions(path) & 0x7077, kPrivatePermissions | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), (QStringList{"Export.csv", "korvex.dob"}));
    }

    void csvExportFailures()
    {
        TempFolder folder;
        const StatisticsTable table = Load(SchoolDatabase());
        // A folder that does not exist.
        const QString missing = folder.file(QStringLiteral("nincs/Export.csv"));
        bool thrown = false;
        try {
            ExportCsv(missing, table, {0, 1});
        } catch (const Error& error) {
            thrown = true;
            QCOMPARE(error.text(), QStringLiteral("Az exportfájl nem írható: %1").arg(QDir::toNativeSeparators(missing)));
        }
        QVERIFY(thrown);

        // A write that fails half way (a file size limit stands in for a full or locked disk)
        // leaves the earlier export whole.
        SKIP_WITH_REASON(FileSizeLimit::unavailable());
        platform::KeepRunningAtFileSizeLimit();
        const QString path = folder.file(QStringLiteral("Export.csv"));
        WriteFile(path, "old");
        std::vector<int> all(20);
        std::iota(all.begin(), all.end(), 0);
        {
            const FileSizeLimit limit(300);
            QVERIFY_THROWS_EXCEPTION(Error, ExportCsv(path, table, all));
        }
        QCOMPARE(ReadFile(path), QByteArray("old"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), (QStringList{"Export.csv", "korvex.dob"}));

        // A first export that fails leaves no file behind.
        QFile::remove(path);
        {
            const FileSizeLimit limit(300);
            QVERIFY_THROWS_EXCEPTION(Error, ExportCsv(path, table, all));
        }
        QVERIFY(!QFile::exists(path));
    }

    // The export's bytes on every way it forms them (in pieces on several threads, the texts of a
    // small pool formed once, a repeated name or identifier copied, a text of every kind of
    // character, one longer than a piece's room) against the grid's cells encoded one character
    // at a time by the code page converter.
    void csvBytesOnEveryPath()
    {
        TempFolder folder;
        QByteArray file = reference::Country(3000, 21, false);
        const char* const identifiers[] = {"=1", "+36", "-7", "@x", "ÁÉ-12", "1;2", "'9"};
        const QString names[] = {
            QStringLiteral("Árvíztűrő tükörfúrógép ŐŰőű"), QStringLiteral("Łukasz Żółć Štěpán Ťažký"),
            QStringLiteral("ÿ ñ Ø ß"),            // two bytes of UTF-8, no byte in the code page (but ß)
            QStringLiteral("€„”™… ‰"),            // three bytes, in the code page
            QStringLiteral("中文 ☃ Ω"),           // three bytes (and two), none in the code page
            QStringLiteral("😀𝄞x😀"),             // four bytes
            QStringLiteral("\u0081\u0090 \u007f\u00a0x"),  // control characters of both halves
            QStringLiteral("=1+2"), QStringLiteral("+36 1"), QStringLiteral("-x"), QStringLiteral("@a"),
            QStringLiteral("Kiss; Anna"), QStringLiteral("Abcdefg"), QStringLiteral("Abcdefgh"),
            QStringLiteral("Abcdefghi"), QStringLiteral("Abcdefgő"), QStringLiteral("Abcdefghő"),
            QStringLiteral("Abcdefghijklmnopő"), QStringLiteral("ő") + QString(40, u'a') + QStringLiteral("ű"),
        };
        int count = 0;
        for (const QString& name : names) {
            const QByteArray birthDate = count % 3 == 0 ? QByteArray("=2011. ő") : QByteArray("2011.05.03.");
            const QByteArray identifier = QByteArray(identifiers[count % std::size(identifiers)]) + QByteArray::number(count);
            file += Record(count % 2 ? "v" : "e", "2021/2022", "3", name, birthDate.constData(), identifier.constData());
            ++count;
        }
        // A name of 1.5 MB: far more than a piece's room, written three times it is over 4 MB.
        QString longName;
        while (longName.size() < 1500000)
            longName += QStringLiteral("Kovács-Szilágyi 😀 中 ");
        file += Record("v", "2021/2022", "3", longName, "2011.05.03.", "=long");
        const StatisticsTable table = Load(file);
        QCOMPARE(table.rowCount(), 3000 + count + 1);

        QHash<QString, char> byteOf;
        const auto plainCsv = [&](const std::vector<int>& rows) {
            QByteArray out = *EncodeText(CsvHeaderLine()) + "\r\n";
            for (const int row : rows) {
                for (int column = 0; column < kStatisticsColumns; ++column) {
                    QString text = table.cell(row, column);
                    if ((column == colIdentifier || column == colName) && !text.isEmpty() &&
                        QStringLiteral("=+-@").contains(text[0]))
                        text.prepend(u'\'');
                    for (qsizetype i = 0; i < text.size(); ++i) {
                        const qsizetype units = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
                        const QString character = text.mid(i, units);
                        i += units - 1;
                        auto known = byteOf.find(character);
                        if (known == byteOf.end()) {
                            const std::optional<QByteArray> encoded = EncodeText(character);
                            known = byteOf.insert(character, encoded ? encoded->at(0) : '?');
                        }
                        out += *known;
                    }
                    out += ';';
                }
                out += "\r\n";
            }
            return out;
        };

        std::vector<int> all(size_t(table.rowCount()));
        std::iota(all.begin(), all.end(), 0);
        std::vector<int> byName = all;
        std::stable_sort(byName.begin(), byName.end(),
                         [&](int a, int b) { return table.nameId(a) < table.nameId(b); });
        std::vector<int> twice;
        for (int row = table.rowCount() - 1; row >= 3000 - 40; --row)
            twice.insert(twice.end(), {row, row});
        const std::vector<int> few{3005, 17, 2999, 3001, 3010, 0, 3003, 3006};
        const int last = table.rowCount() - 1;
        const std::vector<int> longThrice{last, 3, last, last, 3004};
        const std::pair<const char*, const std::vector<int>*> orders[] = {
            {"table order", &all}, {"by name", &byName}, {"each twice", &twice}, {"a few", &few},
            {"the long name thrice", &longThrice}};
        const CsvOptions ways[] = {{8192, 1}, {1, 1}, {5, 2}, {64, 3}, {1, 2}, {1000, 8}};
        for (const auto& [label, rows] : orders) {
            const QByteArray expected = plainCsv(*rows);
            for (const CsvOptions& way : ways) {
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                QVERIFY(WriteCsv(buffer, table, *rows, way));
                if (buffer.data() != expected)
                    QFAIL(qPrintable(QStringLiteral("%1, pieces of %2 rows on %3 threads: the bytes differ")
                                         .arg(QLatin1String(label)).arg(way.rowsPerPiece).arg(way.threads)));
            }
        }
        const QString path = folder.file(QStringLiteral("Export.csv"));
        QVERIFY(ExportCsv(path, table, longThrice));
        QCOMPARE(ReadFile(path), plainCsv(longThrice));
        QVERIFY(ExportCsv(path, table, byName));
        QCOMPARE(ReadFile(path), plainCsv(byName));

        // A device that refuses a write half way (a full disk): the threads stop, nothing more is
        // written.
        struct Refusing : QIODevice {
            int accepted = 0;
            qint64 readData(char*, qint64) override { return -1; }
            qint64 writeData(const char*, qint64 size) override { return ++accepted <= 20 ? size : -1; }
        };
        for (const CsvOptions& way : ways) {
            Refusing refusing;
            refusing.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            // The first line, then each piece in one write.
            const int writes = 1 + (table.rowCount() + way.rowsPerPiece - 1) / way.rowsPerPiece;
            QCOMPARE(WriteCsv(refusing, table, all, way), writes <= 20);
            QCOMPARE(refusing.accepted, std::min(writes, 21));
        }
    }
};

QTEST_GUILESS_MAIN(TestStatistics)
#include "test_statistics.moc"
