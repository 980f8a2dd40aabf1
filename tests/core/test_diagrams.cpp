// The diagram: the series gathered from the filter result, the picture pixel by pixel, its texts,
// and the printed page.

#include "diagrams/canvas.h"
#include "diagrams/diagram.h"
#include "diagrams/printing.h"
#include "diagrams/series.h"
#include "common/error.h"
#include "tests/support/files.h"

#include <QFontInfo>
#include <QtTest>
#include <QImageReader>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QStandardPaths>

using namespace korvex;

// The test tables below keep DiagramChoices in data columns, which Qt Test stores as QVariant, so
// the type is declared to the meta-type system. The macro specialises a template of the global
// namespace and therefore stands before the anonymous namespace opens.
Q_DECLARE_METATYPE(korvex::DiagramChoices)

namespace {

using Table = QList<QStringList>;

// The filter result as the grid shows it.
class TableRows : public DiagramRows {
public:
    // Written out because the constructor from a table would otherwise suppress it; seriesCapped
    // starts from an empty table and appends its rows.
    TableRows() = default;
    TableRows(QList<QStringList> table) : rows(std::move(table)) {}
    int rowCount() const override { return rows.size(); }
    // The two indexes are treated differently: a column past the end of a row reads as an empty
    // string, while the row must lie within rowCount(), since at() does not accept anything else.
    QString cell(int row, int column) const override { return rows.at(row).value(column); }
    // Left public so that a test can append rows or damage one cell after the table is built, as
    // conversionErrorStopsDrawing does.
    QList<QStringList> rows;
};

// A data row: "e" start of year or "v" end of year, school year, class, name, the row's
// percentage and the five operation percentages.
QStringList Row(const char* survey, const QString& year, int classNo, const QString& name, int percent,
                const QList<int>& operations = {50, 50, 50, 50, 50})
{
    // The counter runs on through the whole test program, so the first cell of a row depends on
    // how many rows were built before it. No expected value may rest on it.
    static int number = 0;
    // The position of a cell is its column in the grid: survey 1, year 2, class 3, date 4, name 6,
    // then the operations from 7. The fixed date and the digits after it come back in the expected
    // title of the operations diagram, so changing them here means changing bars and
    // labelsAndTitles too.
    QStringList cells = {QString::number(++number),
                         QLatin1String(survey) == QLatin1String("v") ? QStringLiteral("Év végi") : QStringLiteral("Év eleji"),
                         year,
                         QString::number(classNo),
                         QStringLiteral("2012.05.03."),
                         QStringLiteral("71234567890"),
                         name};
    // The fraction is the same for all values and does not agree with the percentage. That way a
    // gathering that worked the value out from the fraction, instead of reading the number after
    // the equals sign, would not match.
    for (int value : operations)
        cells << QStringLiteral("10/8=%1%").arg(value);
    // The percentage goes last, so its column depends on how many operations were given. With five
    // it is column 12; a list of another length would move it away from where the gatherings read
    // it.
    cells << QString::number(percent);
    return cells;
}

// The empty result: one data row of empty cells.
TableRows EmptyResult()
{
    // Thirteen cells is the width that Row makes: seven leading cells, five operations and the
    // percentage. The row count is 1 here, so the number of rows alone does not tell that a result
    // is empty.
    return TableRows({QStringList(13, QString())});
}

// Indexed by the survey choice, so the order must stay that of surveyStart, surveyEnd, surveyBoth
// and surveyShifted.
const QStringList kWhatTexts = {QStringLiteral("Év eleji felmérés"), QStringLiteral("Év végi felmérés"),
                                QStringLiteral("Mindkettő"), QStringLiteral("Csúsztatott")};

// Choices as the filter tab would hand them over. In the first three arguments -1 stands for
// nothing chosen, and classIndex counts from 0, so the default 2 is class 3. The current row keeps
// its own default; tests that need another one set it on the returned value.
DiagramChoices Choices(int basic, int pupil, int what, int classIndex = 2)
{
    DiagramChoices choices;
    choices.basic = basic;
    choices.pupil = pupil;
    choices.what = what;
    // A choice of -1 must not reach the list as an index. It gets a made-up text instead, which
    // the case without slots then expects as its first title.
    choices.whatText = what >= 0 ? kWhatTexts[what] : QStringLiteral("valami");
    choices.classIndex = classIndex;
    choices.classText = QStringLiteral("%1. osztály").arg(classIndex + 1);
    choices.termText = QStringLiteral("2021/2022");
    choices.fNameText = QStringLiteral("Kiss Péter");
    return choices;
}

// Exact comparison, so a grey pixel counts as not black. The point must lie inside the image; a
// caller with a rectangle that may stick out has to check that first, as Difference does.
bool IsBlack(const QImage& image, int x, int y)
{
    return image.pixel(x, y) == qRgb(0, 0, 0);
}

void SetBlack(QImage& image, int x, int y)
{
    image.setPixel(x, y, qRgb(0, 0, 0));
}

// Two sets of diagonals, eight pixels apart, counted from the picture's origin and not from the
// box, so the hatches of separate boxes line up. At (121, 201) the difference is -80, a multiple
// of 8, so the pixel is black. At (122, 201) the remainders are -7 and 3, so it stays white. The
// second test relies on x + y not being negative.
bool HatchPixel(int x, int y)
{
    return (x - y) % 8 == 0 || (x + y) % 8 == 7;
}

// Adds black pixels and clears none, so it can be laid over the grid. The far edges x2 and y2 are
// left out, and a box with y1 equal to y2, as for a value of 0%, adds nothing.
void AddHatch(QImage& image, int x1, int y1, int x2, int y2)
{
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            if (HatchPixel(x, y))
                SetBlack(image, x, y);
}

// What every picture holds: white ground, frame, axes, arrowheads, ticks and dotted grid lines.
QImage ExpectedGround()
{
    // Built pixel by pixel without the canvas, so that a mistake in the canvas cannot hide by
    // appearing on both sides of the comparison.
    QImage image = NewDiagramPicture();
    // The frame is the box from (10, 10) to (780, 500) with its far edges left out: the last black
    // column is 779 and the last black row 499.
    for (int x = 10; x < 780; ++x) {
        SetBlack(image, x, 10);
        SetBlack(image, x, 499);
    }
    for (int y = 10; y < 500; ++y) {
        SetBlack(image, 10, y);
        SetBlack(image, 779, y);
    }
    // The vertical axis stops at row 449. The corner (60, 450) comes from the horizontal axis,
    // which starts there.
    for (int y = 20; y < 450; ++y)
        SetBlack(image, 60, y);
    for (int x = 60; x < 770; ++x)
        SetBlack(image, x, 450);
    // Two strokes of ten pixels for each arrowhead. At k = 0 the right-hand one sets (770, 450), a
    // pixel that the axis line itself leaves out.
    for (int k = 0; k < 10; ++k) {
        SetBlack(image, 60 - k, 20 + k);
        SetBlack(image, 60 + k, 20 + k);
        SetBlack(image, 770 - k, 450 - k);
        SetBlack(image, 770 - k, 450 + k);
    }
    // Ticks stand 10 pixels apart, and the topmost, at i = 42, is on row 30. That is 420 pixels
    // above the axis, the full height of a bar, so on a scale of 100 one percent is 4.2 pixels.
    for (int i = 1; i <= 42; ++i) {
        const int y = 450 - 10 * i;
        const bool major = i % 5 == 0;
        // A fifth tick is ten pixels long, columns 55 to 64, and the others five, columns 58 to
        // 62. The dotted grid line starts at 65, where the long tick has ended.
        for (int x = major ? 55 : 58; x < (major ? 65 : 63); ++x)
            SetBlack(image, x, y);
        if (major)
            for (int x = 65; x <= 760; x += 5)
                SetBlack(image, x, y);
    }
    // The same pattern along the time axis, turned upright: 70 ticks reach column 760, and the
    // dotted lines run from row 445 up to row 30.
    for (int i = 1; i <= 70; ++i) {
        const int x = 60 + 10 * i;
        const bool major = i % 5 == 0;
        for (int y = major ? 445 : 448; y < (major ? 455 : 453); ++y)
            SetBlack(image, x, y);
        if (major)
            for (int y = 445; y >= 30; y -= 5)
                SetBlack(image, x, y);
    }
    return image;
}

// The first pixel that differs outside the texts, or nothing; inside a text's bounds the glyphs
// must be there (some black). Every pixel of the picture is black or white.
QString Difference(const QImage& actual, const QImage& expected, const QList<DrawnText>& texts)
{
    // The whole picture is scanned before the texts are looked at, so a misplaced line is reported
    // ahead of a missing text.
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            // The test for grey comes before the one for texts, so smoothed glyph edges are caught
            // inside the text bounds as well.
            const QRgb pixel = actual.pixel(x, y);
            if (pixel != qRgb(0, 0, 0) && pixel != qRgb(255, 255, 255))
                return QStringLiteral("grey pixel at %1,%2").arg(x).arg(y);
            // Pixels under a text are not compared with the expected picture, since the shapes of
            // the letters belong to the font and are not predicted here. The second loop makes up
            // for that by asking for some ink.
            const bool inText = std::any_of(texts.begin(), texts.end(),
                                            [&](const DrawnText& text) { return text.bounds.contains(x, y); });
            if (!inText && pixel != expected.pixel(x, y))
                return QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(IsBlack(actual, x, y) ? "black" : "white");
        }
    }
    for (const DrawnText& text : texts) {
        // An empty text starts out as inked and so passes without a search. The title of the case
        // with a cleared survey text is such a text.
        bool inked = text.text.isEmpty();
        // Both loop conditions stop at the first black pixel. The bounds may reach past the edge
        // of the picture, which is why the point is tested against the image's rectangle before
        // the pixel is read.
        for (int y = text.bounds.top(); y <= text.bounds.bottom() && !inked; ++y)
            for (int x = text.bounds.left(); x <= text.bounds.right() && !inked; ++x)
                inked = actual.rect().contains(x, y) && IsBlack(actual, x, y);
        if (!inked)
            return QStringLiteral("no ink in the text \"%1\"").arg(text.text);
    }
    // An empty string means that the pictures match. Callers compare the result with QString(), so
    // that a failure prints the position that differs.
    return QString();
}

// Texts as "x,y:text", for comparing positions and strings together.
QStringList TextList(const QList<DrawnText>& texts, std::function<bool(const DrawnText&)> keep = {})
{
    // The list keeps the order in which the texts were drawn, and comparing whole lists therefore
    // checks the drawing order too. Without a filter all texts are taken.
    QStringList list;
    for (const DrawnText& text : texts)
        if (!keep || keep(text))
            list << QStringLiteral("%1,%2:%3").arg(text.position.x()).arg(text.position.y()).arg(text.text);
    return list;
}

// What one repaint leaves behind. The canvas paints straight into the image, while the texts have
// to be copied out of it because it lives only as long as Repaint runs.
struct Picture {
    QImage image = NewDiagramPicture();
    DiagramSeries series;
    QList<DrawnText> texts;
};

// Repaints a picture as the Diagram tab does; an error passes on with the picture as drawn.
void Repaint(Picture& picture, const DiagramRows& rows, const DiagramChoices& choices)
{
    // The canvas is local, so its texts are fetched on both ways out. After an error they show how
    // far the drawing got, and the bare throw hands the same exception on to the test.
    DiagramCanvas canvas(picture.image);
    try {
        RepaintDiagram(canvas, picture.series, rows, choices);
    } catch (...) {
        picture.texts = canvas.texts();
        throw;
    }
    picture.texts = canvas.texts();
}

// The leading entries as a list that QCOMPARE can compare and print. The count must not exceed
// kSeriesLength.
QList<int> Entries(const std::array<qint32, kSeriesLength>& series, int count)
{
    return QList<int>(series.begin(), series.begin() + count);
}

// A page rasterised by pdftoppm in grey, kScan raster pixels to a point. Poppler smooths images
// drawn at less than four times their size, so the page is scanned finer than the printer's pixels
// and each printer pixel is read at the centre of its square.
constexpr int kScan = 4;
// Scans the first page next to the PDF and reads it back. The result is a null image when the tool
// does not start, takes longer than two minutes, reports an error, or leaves a picture that cannot
// be read; the caller has to test for that.
QImage Rasterise(const QString& pdf)
{
    const QString base = QFileInfo(pdf).absolutePath() + QStringLiteral("/page");
    QProcess process;
    // PDF user space has 72 points to the inch, so 72 * 4 = 288 dpi gives four raster pixels to a
    // point. Smoothing is switched off for text and vectors, and with -singlefile the output name
    // gets no page number, which is why the name page.pgm can be relied on below.
    process.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(72 * kScan), QStringLiteral("-gray"),
                                               QStringLiteral("-aa"), QStringLiteral("no"), QStringLiteral("-aaVector"),
                                               QStringLiteral("no"), QStringLiteral("-singlefile"), pdf, base});
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        return QImage();
    QImageReader reader(base + QStringLiteral(".pgm"));
    // The limit is static: it must be raised before read() and then holds for later readers in the
    // process as well. The largest page here, 1650 x 1560 points, scans to 6600 x 6240 pixels,
    // which at four bytes each is about 165 MB.
    QImageReader::setAllocationLimit(512);  // a page scanned this finely is larger than a screen image
    return reader.read();
}

}  // namespace

// The tests go from the inside out: single cells, initials and slot arithmetic, then the gathering
// of series from table rows, then whole repaints, then the canvas's own pixel rules, and last the
// printed page. A slot with a partner ending in _data runs once for each row of that table. Whole
// pictures are mostly checked by painting the expectation onto ExpectedGround and comparing it
// through Difference, together with the list of drawn texts, so a change of layout shows up in
// several tests at once.
class TestDiagrams : public QObject {
    Q_OBJECT

private slots:
    // The percentage is the number between the equals sign and the closing percent sign, neither
    // recomputed nor capped.
    void cellPercent_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("percent");
        QTest::newRow("plain") << "12/15=80%" << 80;
        QTest::newRow("none reached") << "0/0=0%" << 0;
        // The fraction 30/25 would make 120, so 167 can come from nothing but the text after the
        // equals sign.
        QTest::newRow("above 100") << "30/25=167%" << 167;
        QTest::newRow("large") << "255/255=25500%" << 25500;
    }
    void cellPercent()
    {
        QFETCH(QString, cell);
        QFETCH(int, percent);
        QCOMPARE(CellPercent(cell), percent);
    }

    // The message quotes what was left to convert after cutting the cell at the equals sign and
    // dropping its last character. That last character goes whatever it is: "3/3=--" leaves "-"
    // and "12/15=%" leaves nothing.
    void conversionErrors_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty cell") << "" << "„” nem érvényes egész szám.";
        QTest::newRow("no number") << "12/15=%" << "„” nem érvényes egész szám.";
        QTest::newRow("letters") << "12/15=8x%" << "„8x” nem érvényes egész szám.";
        QTest::newRow("norm of 0") << "3/3=--" << "„-” nem érvényes egész szám.";
    }
    void conversionErrors()
    {
        QFETCH(QString, cell);
        QFETCH(QString, message);
        // A call that throws nothing runs on to QFAIL. An exception of another type is not caught
        // here, so it cannot pass for a conversion error.
        try {
            CellPercent(cell);
            QFAIL("no error");
        } catch (const Error& error) {
            QCOMPARE(error.text(), message);
        }
    }

    // Each word gives its first letter and a dot. Doubled and outer spaces must not add an empty
    // initial, and an accented capital counts as one letter.
    void nameInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "Kiss Péter" << "K.P.";
        QTest::newRow("three words") << "Szabó Anna Mária" << "S.A.M.";
        QTest::newRow("accented") << "Ádám Éva" << "Á.É.";
        QTest::newRow("doubled space") << "Kiss  Péter" << "K.P.";
        QTest::newRow("outer spaces") << " Kiss Péter " << "K.P.";
        QTest::newRow("empty") << "" << "";
    }
    void nameInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(NameInitials(name), initials);
    }

    // The expected numbers follow from an axis of 700 pixels starting at 60: the slot width is
    // rounded first, then a quarter of it is added on the left. For 3 slots, 233.3 becomes 233, a
    // quarter is 58, so the first slot is at 118 and the next ones 233 further on. For 2 slots, a
    // quarter of 350 is 87.5, rounded to 88, which gives 148.
    void slotGeometry_data()
    {
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<QList<int>>("lefts");
        QTest::newRow("3 slots") << 3 << QList<int>{118, 351, 584};
        QTest::newRow("5 slots") << 5 << QList<int>{95, 235, 375, 515, 655};
        QTest::newRow("8 slots, 87.5 to 88") << 8 << QList<int>{82, 170, 258, 346, 434, 522, 610, 698};
        QTest::newRow("2 slots") << 2 << QList<int>{148, 498};
    }
    void slotGeometry()
    {
        QFETCH(int, slotCount);
        QFETCH(QList<int>, lefts);
        QList<int> actual;
        for (int i = 0; i < slotCount; ++i)
            actual << SlotLeft(i, slotCount);
        QCOMPARE(actual, lefts);
    }

    void valueHeights()
    {
        // The height is the value's share of 420 pixels, measured against the top value in the
        // second argument: 100 out of 120 gives 350.
        QCOMPARE(ValueHeight(100, 100), 420);
        QCOMPARE(ValueHeight(100, 120), 350);
        QCOMPARE(ValueHeight(120, 120), 420);
        QCOMPARE(ValueHeight(0, 100), 0);
        // 0.5 steps go to the even neighbour: 420 / 168 = 2.5.
        QCOMPARE(ValueHeight(1, 168), 2);
        // Here 7.5 goes up to 8, while 2.5 above went down to 2. Rounding halves upwards would
        // have given 3 there, and cutting off would give 7 here, so the pair tells the three ways
        // apart.
        QCOMPARE(ValueHeight(3, 168), 8);
        QCOMPARE(RoundHalfEven(81.5), 82);
        QCOMPARE(RoundHalfEven(80.5), 80);
    }

    // Which gathering serves which filter, and what the slots hold.
    void gatherings_data()
    {
        // The two lists hold the leading entries of the series, one per slot, and the entries
        // after the longer list must be zero. A kind of -1 stands for a choice that gathers
        // nothing. Written with round brackets, QList<int>(8, 0) is eight zeros, not the numbers 8
        // and 0.
        QTest::addColumn<DiagramChoices>("choices");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<QList<int>>("first");
        QTest::addColumn<QList<int>>("second");
        const QString y1 = QStringLiteral("2020/2021"), y2 = QStringLiteral("2021/2022");
        const QString a = QStringLiteral("Ács Ádám"), b = QStringLiteral("Bodor Béla"), c = QStringLiteral("Cser Cecília");

        // Class 1 has three operations, so there are three slots although the row carries five
        // operation cells.
        QTest::newRow("selected pupil, class 1")
            << Choices(basicPupil, pupilSelected, surveyEnd) << Table{Row("v", y2, 1, a, 60, {70, 80, 90, 0, 0})}
            << int(OperationsDiagram) << 3 << QList<int>{70, 80, 90, 0, 0} << QList<int>{0, 0, 0, 0, 0};
        // The current row counts from 0, so 1 takes the second pupil. The other row does not turn
        // into a second series for a selected pupil.
        auto current = Choices(basicPupil, pupilSelected, surveyEnd);
        current.currentRow = 1;
        QTest::newRow("selected pupil, second row") << current
            << Table{Row("v", y2, 3, a, 60, {1, 2, 3, 4, 5}), Row("v", y2, 3, b, 60, {6, 7, 8, 9, 10})}
            << int(OperationsDiagram) << 5 << QList<int>{6, 7, 8, 9, 10} << QList<int>{0, 0, 0, 0, 0};
        auto none = Choices(basicPupil, pupilSelected, surveyEnd);
        none.currentRow = -1;
        QTest::newRow("selected pupil, no current row: the first") << none
            << Table{Row("v", y2, 3, a, 60, {1, 2, 3, 4, 5}), Row("v", y2, 3, b, 60, {6, 7, 8, 9, 10})}
            << int(OperationsDiagram) << 5 << QList<int>{1, 2, 3, 4, 5} << QList<int>{0, 0, 0, 0, 0};
        // For a named pupil the second series comes from the row after the current one. With the
        // last row selected there is none, and the second series stays at zero.
        auto last = Choices(basicPupil, pupilNamed, surveyEnd);
        last.currentRow = 1;
        QTest::newRow("named pupil, last row selected") << last
            << Table{Row("e", y2, 3, a, 60, {1, 2, 3, 4, 5}), Row("v", y2, 3, a, 60, {6, 7, 8, 9, 10})}
            << int(OperationsDiagram) << 5 << QList<int>{6, 7, 8, 9, 10} << QList<int>{0, 0, 0, 0, 0};
        // The row that is read first decides the number of slots, here three for class 1. Its
        // cells 4 and 5 are not taken over, while the class 2 row still fills five entries of the
        // second series.
        QTest::newRow("named pupil, class 1 over class 2") << Choices(basicPupil, pupilNamed, surveyEnd)
            << Table{Row("v", y1, 1, a, 60, {1, 2, 3, 4, 5}), Row("e", y2, 2, a, 60, {6, 7, 8, 9, 10})}
            << int(OperationsDiagram) << 3 << QList<int>{1, 2, 3, 0, 0} << QList<int>{6, 7, 8, 9, 10};
        // The other way round: five slots from class 2, and only three values from the class 1 row
        // beneath it.
        QTest::newRow("named pupil, class 2 over class 1") << Choices(basicPupil, pupilNamed, surveyEnd)
            << Table{Row("e", y2, 2, a, 60, {1, 2, 3, 4, 5}), Row("v", y1, 1, a, 60, {6, 7, 8, 9, 10})}
            << int(OperationsDiagram) << 5 << QList<int>{1, 2, 3, 4, 5} << QList<int>{6, 7, 8, 0, 0};
        // The end-of-year row stands first in the table but still lands in the second series. The
        // survey decides that here, not the order of rows. The lone row of the second year leaves
        // a zero beside its 80.
        QTest::newRow("pupil progress, both, one year alone") << Choices(basicPupil, pupilProgress, surveyBoth)
            << Table{Row("v", y1, 3, a, 70), Row("e", y1, 3, a, 60), Row("e", y2, 4, a, 80)}
            << int(PupilProgressDiagram) << 2 << QList<int>{60, 80, 0} << QList<int>{70, 0, 0};
        QTest::newRow("pupil progress, start of year") << Choices(basicPupil, pupilProgress, surveyStart)
            << Table{Row("e", y1, 3, a, 70), Row("e", y2, 4, a, 75)}
            << int(PupilProgressDiagram) << 2 << QList<int>{70, 75, 0} << QList<int>{0, 0, 0};
        // Twenty-five rows with different names and the percentages 40 to 64, one slot each. The
        // same rows serve the next case, where the missing survey choice leaves no slots at all.
        QList<QStringList> pupils;
        QList<int> percents;
        for (int i = 0; i < 25; ++i) {
            pupils << Row("e", y2, 3, QStringLiteral("Tanuló %1").arg(i, 2, 10, QLatin1Char('0')), 40 + i);
            percents << 40 + i;
        }
        QTest::newRow("class, start of year, 25 pupils") << Choices(basicClass, -1, surveyStart) << pupils
            << int(ClassDiagram) << 25 << percents << QList<int>(25, 0);
        QTest::newRow("class, no survey choice") << Choices(basicClass, -1, -1) << pupils << int(ClassDiagram) << 0
                                                 << QList<int>(25, 0) << QList<int>(25, 0);
        // One pupil with both surveys, one with the end of year alone, and one more with both. The
        // middle one must keep a zero in the first series, so that the third does not move up into
        // its place.
        const QList<QStringList> pairs = {Row("e", y2, 3, a, 60), Row("v", y2, 3, a, 70), Row("v", y2, 3, b, 80),
                                          Row("e", y2, 3, c, 90), Row("v", y2, 3, c, 95)};
        QTest::newRow("class, both, pairs by name") << Choices(basicClass, -1, surveyBoth) << pairs
            << int(ClassDiagram) << 3 << QList<int>{60, 0, 90, 0} << QList<int>{70, 80, 95, 0};
        QTest::newRow("class, shifted, pairs by name") << Choices(basicClass, -1, surveyShifted) << pairs
            << int(ClassDiagram) << 3 << QList<int>{60, 0, 90, 0} << QList<int>{70, 80, 95, 0};
        // The partner's survey is not looked at; the key alone pairs.
        QTest::newRow("class, both, two end-of-year rows pair") << Choices(basicClass, -1, surveyBoth)
            << Table{Row("v", y1, 3, a, 55), Row("v", y2, 4, a, 65)}
            << int(ClassDiagram) << 1 << QList<int>{65, 0} << QList<int>{55, 0};

        // A slot is a class, so class 2 goes to index 1 and class 3 to index 2. The averages are
        // 81.5 and 80.5, which become 82 and 80.
        QTest::newRow("grade, classes 2 and 3 only, halves to even") << Choices(basicGrade, -1, surveyEnd, 3)
            << Table{Row("v", y1, 2, a, 81), Row("v", y1, 2, b, 82), Row("v", y2, 3, a, 80), Row("v", y2, 3, b, 81)}
            << int(GradeDiagram) << 8 << QList<int>{0, 82, 80, 0, 0, 0, 0, 0} << QList<int>(8, 0);
        // Each half is averaged by itself: class 4 has 70 at the start and 81.5, rounded to 82, at
        // the end. Class 5 has a start value alone, so its second entry stays at zero.
        QTest::newRow("school, both halves") << Choices(basicSchool, -1, surveyBoth)
            << Table{Row("e", y2, 4, a, 70), Row("v", y2, 4, a, 81), Row("v", y2, 4, b, 82), Row("e", y2, 5, c, 90)}
            << int(SchoolDiagram) << 8 << QList<int>{0, 0, 0, 70, 90, 0, 0, 0} << QList<int>{0, 0, 0, 82, 0, 0, 0, 0};
        // Both surveys go into one average here: 70 and 81 make 75.5, rounded to 76, and the
        // second series stays empty.
        QTest::newRow("school, shifted is one series") << Choices(basicSchool, -1, surveyShifted)
            << Table{Row("e", y2, 4, a, 70), Row("v", y1, 4, b, 81)}
            << int(SchoolDiagram) << 8 << QList<int>{0, 0, 0, 76, 0, 0, 0, 0} << QList<int>(8, 0);
        // The rows of class 2 are separated by one of class 3 and must still share an average, (60
        // + 80) / 2 = 70. The gathering may not assume that a class comes in one block.
        QTest::newRow("school, a class in two runs") << Choices(basicSchool, -1, surveyStart)
            << Table{Row("e", y2, 2, a, 60), Row("e", y2, 3, b, 50), Row("e", y2, 2, c, 80)}
            << int(SchoolDiagram) << 8 << QList<int>{0, 70, 50, 0, 0, 0, 0, 0} << QList<int>(8, 0);
        // Classes 0, 9 and 700 have no slot and must not be written anywhere. The lists are two
        // entries longer than the eight slots, to look just past the end as well.
        QTest::newRow("school, classes outside 1 to 8") << Choices(basicSchool, -1, surveyStart)
            << Table{Row("e", y2, 0, a, 60), Row("e", y2, 1, b, 75), Row("e", y2, 9, c, 99), Row("e", y2, 700, c, 99)}
            << int(SchoolDiagram) << 8 << QList<int>{75, 0, 0, 0, 0, 0, 0, 0, 0, 0} << QList<int>(10, 0);
        // The sum is 6000000002, more than 32 bits can hold, and a third of it rounds to
        // 2000000001. An int as the running sum would overflow.
        QTest::newRow("school, sums beyond 32 bits") << Choices(basicSchool, -1, surveyStart)
            << Table{Row("e", y2, 2, a, 2000000000), Row("e", y2, 2, b, 2000000001), Row("e", y2, 2, c, 2000000001)}
            << int(SchoolDiagram) << 8 << QList<int>{0, 2000000001, 0} << QList<int>(8, 0);
        // Unlike the row diagrams, a school diagram keeps its eight slots when no survey is
        // chosen; they just stay at zero.
        QTest::newRow("school, no survey choice") << Choices(basicSchool, -1, -1) << Table{Row("e", y2, 2, a, 60)}
                                                  << int(SchoolDiagram) << 8 << QList<int>(8, 0) << QList<int>(8, 0);
        QTest::newRow("no filter kind") << Choices(-1, pupilSelected, surveyEnd) << Table{Row("e", y2, 2, a, 60)}
                                        << -1 << 0 << QList<int>(5, 0) << QList<int>(5, 0);
        QTest::newRow("pupil without pupil choice") << Choices(basicPupil, -1, surveyEnd) << Table{Row("e", y2, 2, a, 60)}
                                                    << -1 << 0 << QList<int>(5, 0) << QList<int>(5, 0);
    }
    void gatherings()
    {
        QFETCH(DiagramChoices, choices);
        QFETCH(QList<QStringList>, rows);
        QFETCH(int, kind);
        QFETCH(int, slotCount);
        QFETCH(QList<int>, first);
        QFETCH(QList<int>, second);
        DiagramSeries series;
        series.FirstSeries.fill(7);  // the caller resets; make sure it does
        series.Reset();
        const std::optional<DiagramKind> gathered = GatherSeries(series, TableRows(rows), choices);
        // An empty optional is turned into -1, so that one int column can hold both a kind and the
        // lack of one.
        QCOMPARE(gathered ? int(*gathered) : -1, kind);
        QCOMPARE(series.SlotCount, slotCount);
        QCOMPARE(Entries(series.FirstSeries, first.size()), first);
        QCOMPARE(Entries(series.SecondSeries, second.size()), second);
        // Nothing lands beyond what the case lists.
        const int listed = std::max(first.size(), second.size());
        for (int i = listed; i < kSeriesLength; ++i)
            QVERIFY2(series.FirstSeries[i] == 0 && series.SecondSeries[i] == 0, qPrintable(QString::number(i)));
    }

    // More rows than the series hold: the slots stop at 641.
    void seriesCapped_data()
    {
        // The cap has to hold on both ways of filling slots: one row to a slot, and two rows
        // paired by name.
        QTest::addColumn<int>("what");
        QTest::addColumn<int>("rowsPerSlot");
        QTest::newRow("one row a slot") << int(surveyEnd) << 1;
        QTest::newRow("pairs") << int(surveyBoth) << 2;
    }
    void seriesCapped()
    {
        QFETCH(int, what);
        QFETCH(int, rowsPerSlot);
        TableRows rows;
        // Makes 700 slots' worth of rows. Neighbouring rows alternate between the surveys, and
        // dividing by rowsPerSlot gives both rows of a pair the same name. The percentages run
        // from 1 to 97, so none is zero.
        for (int i = 0; i < 700 * rowsPerSlot; ++i)
            rows.rows << Row(i % 2 ? "v" : "e", QStringLiteral("2021/2022"), 3,
                             QStringLiteral("Tanuló %1").arg(i / rowsPerSlot, 4, 10, QLatin1Char('0')), i % 97 + 1);
        DiagramSeries series;
        GatherRowSeries(series, rows, Choices(basicClass, -1, what));
        QCOMPARE(series.SlotCount, kSeriesLength);
        // The last slot that fits starts at row 640 * rowsPerSlot. With one row to a slot that is
        // 640 % 97 + 1 = 59, with pairs 1280 % 97 + 1 = 20.
        QCOMPARE(series.FirstSeries[640], 640 * rowsPerSlot % 97 + 1);

        Picture picture;
        Repaint(picture, rows, Choices(basicClass, -1, what));
        QCOMPARE(picture.series.SlotCount, kSeriesLength);
        // Slot labels are the texts at y 455. Values sit above the bars and titles lower down, so
        // counting this row gives the number of slots drawn.
        const QStringList labels = TextList(picture.texts, [](const DrawnText& text) { return text.position.y() == 455; });
        QCOMPARE(labels.size(), kSeriesLength);
    }

    void seriesMaximum_data()
    {
        // The scale does not go below 100, even when all values are smaller or negative. The
        // second series counts for the choices that draw it, both and shifted: the 120 in it
        // raises the maximum there and is passed over for start of year.
        QTest::addColumn<int>("what");
        QTest::addColumn<QList<int>>("first");
        QTest::addColumn<QList<int>>("second");
        QTest::addColumn<int>("maximum");
        QTest::newRow("all at most 100") << int(surveyBoth) << QList<int>{100, 20} << QList<int>{90, 0} << 100;
        QTest::newRow("120 in the second, both") << int(surveyBoth) << QList<int>{100, 20} << QList<int>{120, 0} << 120;
        QTest::newRow("120 in the second, shifted") << int(surveyShifted) << QList<int>{10, 20} << QList<int>{0, 120} << 120;
        QTest::newRow("120 in the second, start") << int(surveyStart) << QList<int>{100, 20} << QList<int>{120, 0} << 100;
        QTest::newRow("largest first") << int(surveyEnd) << QList<int>{130, 167} << QList<int>{0, 0} << 167;
        QTest::newRow("negative values") << int(surveyEnd) << QList<int>{-300, 5} << QList<int>{0, 0} << 100;
    }
    void seriesMaximum()
    {
        QFETCH(int, what);
        QFETCH(QList<int>, first);
        QFETCH(QList<int>, second);
        QFETCH(int, maximum);
        DiagramSeries series;
        std::copy(first.begin(), first.end(), series.FirstSeries.begin());
        std::copy(second.begin(), second.end(), series.SecondSeries.begin());
        // The entry just after the last slot. It would win if the search ran over the whole array
        // instead of stopping at SlotCount.
        series.FirstSeries[first.size()] = 500;  // beyond the slots: not counted
        series.SlotCount = first.size();
        QCOMPARE(SeriesMaximum(series, Choices(basicClass, -1, what)), maximum);
    }

    // The default typed reads keep the conversion errors, and the repaint stops with them while the
    // picture keeps the frame and axes drawn before.
    void conversionErrorStopsDrawing_data()
    {
        // Each case damages a cell that its kind of diagram has to convert: an operation, the
        // percentage, or the class, which both the school averages and the number of operation
        // slots depend on.
        QTest::addColumn<DiagramChoices>("choices");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("cell");
        QTest::newRow("operation cell") << Choices(basicPupil, pupilSelected, surveyEnd) << int(colFirstOperation) + 1 << "12/15=x%";
        QTest::newRow("percentage") << Choices(basicClass, -1, surveyStart) << int(colAverage) << "";
        QTest::newRow("class") << Choices(basicSchool, -1, surveyEnd) << int(colClass) << "3.";
        QTest::newRow("class of the operations") << Choices(basicPupil, pupilNamed, surveyEnd) << int(colClass) << "III";
    }
    void conversionErrorStopsDrawing()
    {
        QFETCH(DiagramChoices, choices);
        QFETCH(int, column);
        QFETCH(QString, cell);
        TableRows rows({Row("v", QStringLiteral("2021/2022"), 3, QStringLiteral("Kiss Péter"), 70)});
        rows.rows[0][column] = cell;
        Picture picture;
        try {
            Repaint(picture, rows, choices);
            QFAIL("no error");
        } catch (const Error& error) {
            // The operation cell is cut down to the part between the equals sign and the last
            // character, so its message quotes "x". The other cells are quoted whole.
            QCOMPARE(error.text(), QStringLiteral("„%1” nem érvényes egész szám.").arg(column == colFirstOperation + 1 ? "x" : cell));
        }
        // All gathering comes before the first slot is drawn, so an unreadable cell leaves the
        // bare ground and its three texts, without bars or titles.
        QCOMPARE(Difference(picture.image, ExpectedGround(), picture.texts), QString());
        QCOMPARE(TextList(picture.texts), (QStringList{"18,20:Y=%", "740,470:X=idő", "40,470:2021/2022"}));
    }

    // The year of the grade labels is read while the slots are drawn: the first bar stays.
    void gradeLabelsWithoutYear()
    {
        TableRows rows({Row("v", QStringLiteral("2021/2022"), 1, QStringLiteral("Kiss Péter"), 80)});
        auto choices = Choices(basicGrade, -1, surveyEnd, 0);
        // This text is converted to a number for the grade labels, and "év?" is not one. The table
        // itself is fine, so the gathering succeeds and the error comes later than in the test
        // before.
        choices.termText = QStringLiteral("év?/2022");
        Picture picture;
        QVERIFY_THROWS_EXCEPTION(Error, Repaint(picture, rows, choices));
        QImage expected = ExpectedGround();
        // 80% is 336 pixels high, so the bar starts at row 114. Bar and value are drawn before the
        // label of their slot is made, which is why "80%" at y 99 is the last text.
        AddHatch(expected, 82, 450 - 336, 102, 450);
        QCOMPARE(Difference(picture.image, expected, picture.texts), QString());
        QCOMPARE(TextList(picture.texts).last(), QStringLiteral("82,99:80%"));
    }

    // Frame, axes, arrowheads, every tick and grid pixel, the three texts, and nothing else.
    void emptyPicture_data()
    {
        // An empty cell is a conversion error for CellPercent, yet the one row of empty cells must
        // pass without an error for each kind of diagram. The empty result has to be recognised
        // before any cell is converted.
        QTest::addColumn<DiagramChoices>("choices");
        QTest::newRow("school") << Choices(basicSchool, -1, surveyEnd);
        QTest::newRow("operations") << Choices(basicPupil, pupilSelected, surveyStart);
        QTest::newRow("class, both") << Choices(basicClass, -1, surveyBoth);
        QTest::newRow("no choice") << Choices(-1, -1, -1);
    }
    void emptyPicture()
    {
        QFETCH(DiagramChoices, choices);
        Picture picture;
        picture.image.fill(Qt::black);  // the repaint starts from white ground
        // Leftovers of an earlier repaint. They must be gone afterwards even though the empty
        // result supplies nothing to overwrite them with.
        picture.series.FirstSeries[0] = 300;
        picture.series.SlotCount = 1;
        Repaint(picture, EmptyResult(), choices);  // no titles
        QCOMPARE(picture.series.SlotCount, 0);
        QCOMPARE(picture.series.FirstSeries[0], 0);
        QCOMPARE(TextList(picture.texts), (QStringList{"18,20:Y=%", "740,470:X=idő", "40,470:2021/2022"}));
        QCOMPARE(Difference(picture.image, ExpectedGround(), picture.texts), QString());
        // The texts stay clear of the axes' interior.
        for (const DrawnText& text : picture.texts)
            QVERIFY(!text.bounds.intersects(QRect(61, 30, 709, 420)));
    }

    // Bars: hatched boxes with no outline, the hatch aligned to the picture; a 0% slot has no bar.
    void bars_data()
    {
        // A top is 450 less the rounded height. On a scale of 100, 41% is 172.2 pixels, so row
        // 278, and 99% is 415.8, so row 34. A value of 0 has its top on the axis at 450.
        QTest::addColumn<int>("classNo");
        QTest::addColumn<QList<int>>("values");
        QTest::addColumn<QList<int>>("lefts");
        QTest::addColumn<QList<int>>("tops");
        // The last two operations, 55 and 55, lie beyond the three slots of class 1 and may not
        // show up as bars, texts or part of the scale.
        QTest::newRow("class 1, three operations")
            << 1 << QList<int>{80, 0, 100, 55, 55} << QList<int>{118, 351, 584} << QList<int>{114, 450, 30};
        QTest::newRow("class 4, five operations")
            << 4 << QList<int>{80, 41, 7, 100, 99} << QList<int>{95, 235, 375, 515, 655}
            << QList<int>{114, 278, 421, 30, 34};
        // 420 / 120 = 3.5: 100 at y 100, 120 at the top.
        QTest::newRow("top value 120")
            << 4 << QList<int>{100, 120, 60, 1, 0} << QList<int>{95, 235, 375, 515, 655}
            << QList<int>{100, 30, 240, 446, 450};
    }
    void bars()
    {
        QFETCH(int, classNo);
        QFETCH(QList<int>, values);
        QFETCH(QList<int>, lefts);
        QFETCH(QList<int>, tops);
        TableRows rows({Row("v", QStringLiteral("2021/2022"), classNo, QStringLiteral("Kiss Péter"), 77, values)});
        Picture picture;
        Repaint(picture, rows, Choices(basicPupil, pupilSelected, surveyEnd));
        QCOMPARE(picture.series.SlotCount, lefts.size());

        QImage expected = ExpectedGround();
        const QStringList labels = {"A+B=?", "A-B=?", "A+?=C", "A*B=?", "A:B=?"};
        QStringList texts = {"18,20:Y=%", "740,470:X=idő", "40,470:2021/2022"};
        for (int i = 0; i < lefts.size(); ++i) {
            // With a top of 450 this adds nothing, but the two texts below are expected all the
            // same: a slot of 0% has no bar and still carries "0%" and its label.
            AddHatch(expected, lefts[i], tops[i], lefts[i] + 20, 450);
            texts << QStringLiteral("%1,%2:%3%").arg(lefts[i]).arg(tops[i] - 15).arg(values[i]);
            texts << QStringLiteral("%1,455:%2").arg(lefts[i]).arg(labels[i]);
        }
        texts << "40,480:Év végi felmérés"
              << QStringLiteral("300,480:Kiss Péter (2012.05.03.) %1. osztály: 71234567890").arg(classNo);
        // The maximum is taken over the slots that are drawn, not over all five values of the row.
        const int top = *std::max_element(values.begin(), values.begin() + lefts.size());
        if (top > 100) {
            // Above 100 a dotted line marks the 100% level, one dot every three pixels. Row 100
            // fits a top value of 120, where 100% is 350 pixels high; a case with another top
            // value needs its own row here and its own place for the text.
            for (int x = 53; x <= 770; x += 3)
                SetBlack(expected, x, 100);
            texts << "20,92:100%";
        }
        // The texts are compared in drawing order: the ground's three, then value and label of
        // each slot, then the titles, then the mark of 100% if there is one.
        QCOMPARE(TextList(picture.texts), texts);
        QCOMPARE(Difference(picture.image, expected, picture.texts), QString());
    }

    // Eight slots for the classes, the averages rounded half to even, labels under each slot.
    void schoolDiagram()
    {
        const QString year = QStringLiteral("2021/2022");
        TableRows rows({Row("v", year, 2, "A", 81), Row("v", year, 2, "B", 82), Row("v", year, 5, "C", 80),
                        Row("v", year, 5, "D", 81), Row("v", year, 8, "E", 45)});
        Picture picture;
        Repaint(picture, rows, Choices(basicSchool, -1, surveyEnd));
        // Class 2 averages 81.5 and class 5 averages 80.5, which give 82 and 80. Classes without
        // rows stay at zero and keep their place.
        QCOMPARE(Entries(picture.series.FirstSeries, 8), (QList<int>{0, 82, 0, 0, 80, 0, 0, 45}));

        QImage expected = ExpectedGround();
        QStringList texts = {"18,20:Y=%", "740,470:X=idő", "40,470:2021/2022"};
        for (int i = 0; i < 8; ++i) {
            const int x = 82 + 88 * i;
            const int value = picture.series.FirstSeries[i];
            const int y = 450 - RoundHalfEven(value * 4.2);
            AddHatch(expected, x, y, x + 20, 450);
            // The class label starts 16 pixels to the left of its bar, at 66 where the bar is at
            // 82. Classes without rows get both texts too, their value as "0%".
            texts << QStringLiteral("%1,%2:%3%").arg(x).arg(y - 15).arg(value)
                  << QStringLiteral("%1,455:%2. osztály").arg(66 + 88 * i).arg(i + 1);
        }
        texts << "40,480:Év végi felmérés"
              << "390,480:Az iskola fejlődése";
        QCOMPARE(TextList(picture.texts), texts);
        QCOMPARE(Difference(picture.image, expected, picture.texts), QString());
    }

    // Markers: the first series' rounded boxes with 1-pixel lines, the second's ellipses with 2-pixel
    // lines, both from the axis origin; a zero in the middle slot is skipped.
    void markers()
    {
        const QString year = QStringLiteral("2021/2022");
        // The pupils cover the three situations of a pair: both tests, the end of year alone, and
        // both again. The gap in the middle makes the first line run past a slot.
        TableRows rows({Row("e", year, 3, "Ács Ádám", 60), Row("v", year, 3, "Ács Ádám", 70),
                        Row("v", year, 3, "Bodor Béla", 80), Row("e", year, 3, "Cser Cecília", 90),
                        Row("v", year, 3, "Cser Cecília", 95)});
        Picture picture;
        Repaint(picture, rows, Choices(basicClass, -1, surveyBoth));
        const QImage& image = picture.image;
        QCOMPARE(Entries(picture.series.FirstSeries, 3), (QList<int>{60, 0, 90}));
        QCOMPARE(Entries(picture.series.SecondSeries, 3), (QList<int>{70, 80, 95}));
        // Heights on a scale of 100: 60 -> y 198, 70 -> 156, 80 -> 114, 90 -> 72, 95 -> 51.
        QCOMPARE(TextList(picture.texts).mid(3),
                 (QStringList{"118,183:60%", "118,141:70%", "118,455:Á.Á.", "351,99:80%", "351,455:B.B.",
                              "584,57:90%", "584,36:95%", "584,455:C.C.", "40,480:Mindkettő", "420,480:3. osztály"}));

        // The rounded box of slot 0, (118, 198)-(133, 213): outline on its outermost pixels, round
        // corners, hatched inside.
        QVERIFY(IsBlack(image, 118, 205) && !IsBlack(image, 117, 205));
        QVERIFY(IsBlack(image, 132, 206) && !IsBlack(image, 133, 206));
        QVERIFY(IsBlack(image, 125, 198) && !IsBlack(image, 125, 197));
        QVERIFY(IsBlack(image, 126, 212) && !IsBlack(image, 126, 213));
        QVERIFY(!IsBlack(image, 118, 198) && IsBlack(image, 119, 198));
        QVERIFY(IsBlack(image, 121, 201) && !IsBlack(image, 122, 201));  // hatch: 121 - 201 = -80
        // The ellipse of slot 1, (351, 114)-(366, 129): a 2-pixel outline at the bottom.
        QVERIFY(IsBlack(image, 359, 128) && IsBlack(image, 359, 127));
        QVERIFY(!IsBlack(image, 359, 129) && !IsBlack(image, 359, 126));
        QVERIFY(IsBlack(image, 365, 122) && IsBlack(image, 364, 122) && !IsBlack(image, 366, 122));

        // No marker in slot 1 of the first series: just under the axis, the ground only.
        const QImage ground = ExpectedGround();
        // A marker for 0% would begin at the axis on row 450 and reach down from there. Rows 451
        // to 454 would show it, and they end before the label that starts at y 455.
        for (int y = 451; y < 455; ++y)
            for (int x = 351; x < 366; ++x)
                QVERIFY2(image.pixel(x, y) == ground.pixel(x, y), qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        // The first series runs from slot 0's centre (125, 205) straight to slot 2's (591, 79).
        int inked = 0;
        // Column 358 lies halfway between the two centres, so the line passes at (205 + 79) / 2 =
        // 142. The scan starts at row 130, just below the ellipse of slot 1, and the column
        // carries no grid dots, as those stand on multiples of five.
        for (int y = 130; y < 450; ++y) {
            if (!IsBlack(image, 358, y))
                continue;
            QVERIFY2(std::abs(y - 142) <= 1, qPrintable(QString::number(y)));
            ++inked;
        }
        QVERIFY(inked > 0);
        // Both lines start at the axis origin: on row 301 the first passes near x 99.5 (1 pixel),
        // the second near x 93.7 (2 pixels).
        QList<int> row301;
        // Row 301 is free of ticks and grid dots, and the columns start right of the axis, so any
        // black pixel found here belongs to one of the two lines.
        for (int x = 61; x < 131; ++x)
            if (IsBlack(image, x, 301))
                row301 << x;
        // The emptiness test is needed because all_of is true for an empty list, which would let
        // missing lines through.
        QVERIFY2(!row301.isEmpty() && std::all_of(row301.begin(), row301.end(), [](int x) {
                     return (x >= 98 && x <= 101) || (x >= 92 && x <= 95);
                 }), qPrintable(QString::number(row301.size())));
        QVERIFY(std::any_of(row301.begin(), row301.end(), [](int x) { return x >= 98; }));
        QVERIFY(std::count_if(row301.begin(), row301.end(), [](int x) { return x <= 95; }) >= 2);
    }

    // Slot labels and titles of every kind, and the name of the print job.
    void labelsAndTitles_data()
    {
        QTest::addColumn<DiagramChoices>("choices");
        QTest::addColumn<QList<QStringList>>("rows");
        QTest::addColumn<QStringList>("texts");
        const QString y0 = QStringLiteral("2019/2020"), y1 = QStringLiteral("2020/2021"), y2 = QStringLiteral("2021/2022");
        const QString kiss = QStringLiteral("Kiss Péter");

        QTest::newRow("class, bars") << Choices(basicClass, -1, surveyStart)
            << Table{Row("e", y2, 3, kiss, 70), Row("e", y2, 3, QStringLiteral("Szabó Anna Mária"), 80)}
            << QStringList{"148,455:K.P.", "498,455:S.A.M.", "40,480:Év eleji felmérés", "420,480:3. osztály"};
        // Labels with a year start 16 pixels left of the slot, 102 instead of 118, while initials
        // start at the slot's own left edge. The number in brackets is the class of that year.
        QTest::newRow("pupil progress, both, three years")
            << Choices(basicPupil, pupilProgress, surveyBoth)
            << Table{Row("e", y0, 2, kiss, 70), Row("v", y0, 2, kiss, 71), Row("e", y1, 3, kiss, 72),
                     Row("v", y1, 3, kiss, 73), Row("e", y2, 4, kiss, 74), Row("v", y2, 4, kiss, 75)}
            << QStringList{"102,455:2019/2020(2)", "335,455:2020/2021(3)", "568,455:2021/2022(4)",
                           "40,480:Mindkettő", "390,480:Kiss Péter fejlődése"};
        // The middle year has an end-of-year row alone. It must still get its slot and its label,
        // with the class read from the row that exists.
        QTest::newRow("pupil progress, both, a year with one test")
            << Choices(basicPupil, pupilProgress, surveyShifted)
            << Table{Row("e", y0, 2, kiss, 70), Row("v", y0, 2, kiss, 71), Row("v", y1, 3, kiss, 73),
                     Row("e", y2, 4, kiss, 74), Row("v", y2, 4, kiss, 75)}
            << QStringList{"102,455:2019/2020(2)", "335,455:2020/2021(3)", "568,455:2021/2022(4)",
                           "40,480:Csúsztatott", "390,480:Kiss Péter fejlődése"};
        QTest::newRow("pupil progress, bars") << Choices(basicPupil, pupilProgress, surveyEnd)
            << Table{Row("v", y1, 3, kiss, 73), Row("v", y2, 4, kiss, 75)}
            << QStringList{"132,455:2020/2021(3)", "482,455:2021/2022(4)", "40,480:Év végi felmérés",
                           "390,480:Kiss Péter fejlődése"};
        QStringList grade;
        // The chosen year belongs to the chosen class, and the other classes are counted from
        // there. Class 4 in 2021/2022 puts class 1 at 2021 - 3 = 2018, and each further slot is a
        // year later.
        for (int i = 0; i < 8; ++i)
            grade << QStringLiteral("%1,455:%2/%3").arg(66 + 88 * i).arg(2018 + i).arg(2019 + i);
        grade << "40,480:Év végi felmérés"
              << "390,480:A(z)4. évfolyam fejlődése";
        QTest::newRow("grade, class 4") << Choices(basicGrade, -1, surveyEnd, 3) << Table{Row("v", y2, 4, kiss, 75)}
                                        << grade;
        QStringList named = {"95,455:A+B=?", "235,455:A-B=?", "375,455:A+?=C", "515,455:A*B=?", "655,455:A:B=?",
                             "40,480:Év eleji felmérés", "300,480:Kiss Péter (2012.05.03.) 4. osztály: 71234567890"};
        QTest::newRow("named pupil") << Choices(basicPupil, pupilNamed, surveyBoth)
                                     << Table{Row("e", y2, 4, kiss, 75), Row("v", y2, 4, kiss, 75)} << named;
        // No survey choice leaves a row diagram without slots: only the titles.
        QTest::newRow("class, no slots") << Choices(basicClass, -1, -1) << Table{Row("e", y2, 3, kiss, 70)}
                                         << QStringList{"40,480:valami", "420,480:3. osztály"};
        // An empty first title.
        auto noSurvey = Choices(basicSchool, -1, surveyEnd);
        noSurvey.whatText.clear();
        QTest::newRow("school, empty first title") << noSurvey << Table{Row("v", y2, 3, kiss, 70)}
            << QStringList{"66,455:1. osztály", "154,455:2. osztály", "242,455:3. osztály", "330,455:4. osztály",
                           "418,455:5. osztály", "506,455:6. osztály", "594,455:7. osztály", "682,455:8. osztály",
                           "40,480:", "390,480:Az iskola fejlődése"};
    }
    void labelsAndTitles()
    {
        QFETCH(DiagramChoices, choices);
        QFETCH(QList<QStringList>, rows);
        QFETCH(QStringList, texts);
        Picture picture;
        Repaint(picture, TableRows(rows), choices);
        // Keeps the texts at or below the slot labels. The first two of these are the axis name
        // and the school year at y 470, drawn with the ground, so mid(2) leaves the labels and
        // titles.
        QCOMPARE(TextList(picture.texts, [](const DrawnText& text) { return text.position.y() >= 455; }).mid(2), texts);
    }

    // A row is present but without a survey choice no slot comes of it. The repaint must get
    // through a slot count of zero and leave the lines of the bare ground.
    void noSlots()
    {
        Picture picture;
        Repaint(picture, TableRows({Row("e", QStringLiteral("2021/2022"), 3, QStringLiteral("Kiss Péter"), 70)}),
                Choices(basicPupil, pupilProgress, -1));
        QCOMPARE(picture.series.SlotCount, 0);
        QCOMPARE(Difference(picture.image, ExpectedGround(), picture.texts), QString());
    }

    void font()
    {
        // QFontInfo tells which font is really used, where QFont would repeat what was asked for.
        // On a system without this font the test fails here instead of through shifted pixels
        // elsewhere.
        const QFontInfo info(DiagramFont());
        QCOMPARE(info.family(), QStringLiteral("Noto Sans"));
        QCOMPARE(info.pixelSize(), 11);
    }

    // Hungarian accents stay legible in the picture's 11-pixel font (and so on the enlarged print):
    // the double acute apart from the diaeresis, every accented capital apart from its plain
    // letter, and an acute at least two pixels tall above its letter.
    void accentsLegible_data()
    {
        QTest::addColumn<QString>("accented");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("againstDots");  // the other letter has dots where the accent stands
        QTest::newRow("Ő Ö") << QStringLiteral("Ő") << QStringLiteral("Ö") << true;
        QTest::newRow("Ű Ü") << QStringLiteral("Ű") << QStringLiteral("Ü") << true;
        QTest::newRow("ő ö") << QStringLiteral("ő") << QStringLiteral("ö") << true;
        QTest::newRow("ű ü") << QStringLiteral("ű") << QStringLiteral("ü") << true;
        QTest::newRow("Í I") << QStringLiteral("Í") << QStringLiteral("I") << false;
        QTest::newRow("Á A") << QStringLiteral("Á") << QStringLiteral("A") << false;
        QTest::newRow("É E") << QStringLiteral("É") << QStringLiteral("E") << false;
        QTest::newRow("Ó O") << QStringLiteral("Ó") << QStringLiteral("O") << false;
        QTest::newRow("Ú U") << QStringLiteral("Ú") << QStringLiteral("U") << false;
    }
    void accentsLegible()
    {
        QFETCH(QString, accented);
        QFETCH(QString, other);
        QFETCH(bool, againstDots);
        // The letter as the picture draws it: black pixels only, on a small white picture.
        auto draw = [](const QString& letter) {
            // Black on white in a picture large enough for one letter. The inner block ends the
            // canvas before the image is returned and read.
            QImage picture(20, 24, QImage::Format_RGB32);
            picture.fill(Qt::white);
            {
                DiagramCanvas canvas(picture);
                canvas.text(4, 4, letter);
            }
            return picture;
        };
        const QImage a = draw(accented), b = draw(other);
        QVERIFY2(a != b, qPrintable(accented + QStringLiteral(" is drawn as ") + other));
        // The accent: the black pixels of the accented letter in rows above the plain letter's top
        // (the diaeresis and the double acute sit at the same height: there they must differ).
        auto topRow = [](const QImage& image) {
            // The first row with a black pixel, or the image's height when there is none.
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) == qRgb(0, 0, 0))
                        return y;
            return image.height();
        };
        // For the plain letters this is the top of the letter itself, so ink above it must be the
        // accent. For the dotted ones it is the top of the dots.
        const int letterTop = topRow(b);
        int accentPixels = 0, accentRows = 0;
        for (int y = 0; y < letterTop; ++y) {
            int inRow = 0;
            for (int x = 0; x < a.width(); ++x)
                inRow += a.pixel(x, y) == qRgb(0, 0, 0);
            accentPixels += inRow;
            accentRows += inRow > 0;
        }
        if (!againstDots) {
            // Two black pixels above the letter's top are enough, and they may stand in one row.
            QVERIFY2(accentPixels >= 2 && accentRows >= 1,
                     qPrintable(QStringLiteral("%1: %2 accent pixels").arg(accented).arg(accentPixels)));
        } else {
            // At the height of the other's dots: the rows of the accent and the dots must differ.
            QVERIFY2(a.copy(0, 0, a.width(), letterTop + 4) != b.copy(0, 0, b.width(), letterTop + 4),
                     qPrintable(accented + QStringLiteral(": the accent is drawn as the dots of ") + other));
        }
    }

    // The canvas's pixel rules, on small pictures.
    void lines_data()
    {
        // A line covers its starting pixel and leaves out its end, in whichever direction it is
        // drawn: from 2 to 9 it takes 2 to 8, and from 9 to 2 it takes 9 to 3. Code that joins
        // lines relies on the next one to fill the point between them.
        QTest::addColumn<QLine>("line");
        QTest::addColumn<int>("penWidth");
        QTest::addColumn<QList<QPoint>>("pixels");
        auto run = [](QPoint from, QPoint step, int count) {
            QList<QPoint> points;
            for (int k = 0; k < count; ++k)
                points << from + step * k;
            return points;
        };
        QTest::newRow("right") << QLine(2, 2, 9, 2) << 1 << run({2, 2}, {1, 0}, 7);
        QTest::newRow("left") << QLine(9, 2, 2, 2) << 1 << run({9, 2}, {-1, 0}, 7);
        QTest::newRow("down") << QLine(2, 2, 2, 9) << 1 << run({2, 2}, {0, 1}, 7);
        QTest::newRow("up") << QLine(2, 9, 2, 2) << 1 << run({2, 9}, {0, -1}, 7);
        QTest::newRow("down left") << QLine(12, 2, 2, 12) << 1 << run({12, 2}, {-1, 1}, 10);
        QTest::newRow("up right") << QLine(2, 12, 12, 2) << 1 << run({2, 12}, {1, -1}, 10);
        QTest::newRow("down right") << QLine(2, 2, 12, 12) << 1 << run({2, 2}, {1, 1}, 10);
        // Start and end are the same point, and since the end is left out nothing is drawn.
        QTest::newRow("one point") << QLine(5, 5, 5, 5) << 1 << QList<QPoint>{};
        // One pixel for each column, at the nearest row. The line rises by a third per column: at
        // x 4 it is at 2.67, so row 3, and at x 10 at 4.67, so row 5. The end (11, 5) is missing.
        QTest::newRow("shallow") << QLine(2, 2, 11, 5) << 1
                                 << QList<QPoint>{{2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 3}, {7, 4}, {8, 4}, {9, 4}, {10, 5}};
        // Steeper than 45 degrees, so there is one pixel for each row instead, and the column
        // moves by 0.2 per row: 3.4 on row 10 stays at 3, 3.6 on row 9 becomes 4.
        QTest::newRow("steep") << QLine(3, 12, 5, 2) << 1
                               << QList<QPoint>{{3, 12}, {3, 11}, {3, 10}, {4, 9}, {4, 8}, {4, 7}, {4, 6}, {4, 5}, {5, 4}, {5, 3}};
        // The wide pen adds the neighbours to the left and above. The three columns 5 to 7 on row
        // 5 become columns 4 to 7 on rows 4 and 5.
        QTest::newRow("2 pixels") << QLine(5, 5, 8, 5) << 2
                                  << QList<QPoint>{{4, 4}, {5, 4}, {6, 4}, {7, 4}, {4, 5}, {5, 5}, {6, 5}, {7, 5}};
    }
    void lines()
    {
        QFETCH(QLine, line);
        QFETCH(int, penWidth);
        QFETCH(QList<QPoint>, pixels);
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            DiagramCanvas canvas(image);
            canvas.setPenWidth(penWidth);
            canvas.line(line.x1(), line.y1(), line.x2(), line.y2());
        }
        // All pixels are compared, not just the listed ones, so a pixel too many fails as surely
        // as one that is missing.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                QVERIFY2(IsBlack(image, x, y) == pixels.contains(QPoint(x, y)),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }

    void boxes_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QRect>("box");  // (x1, y1)-(x2, y2) as left, top, x2 - x1, y2 - y1
        QTest::newRow("frame") << "frame" << QRect(3, 4, 10, 6);
        QTest::newRow("hatch") << "hatch" << QRect(3, 5, 11, 9);
        QTest::newRow("hatch elsewhere") << "hatch" << QRect(6, 2, 7, 12);
        QTest::newRow("white box") << "white" << QRect(2, 3, 5, 4);
        QTest::newRow("rounded") << "round" << QRect(2, 3, 15, 15);
        QTest::newRow("ellipse") << "ellipse" << QRect(3, 2, 15, 15);
        QTest::newRow("ellipse, 2 pixels") << "ellipse2" << QRect(2, 2, 15, 15);
    }
    void boxes()
    {
        QFETCH(QString, shape);
        QFETCH(QRect, box);
        QImage image(20, 20, QImage::Format_RGB32);
        // White can be seen on a black ground alone, so that shape starts from the opposite
        // colour.
        image.fill(shape == "white" ? Qt::black : Qt::white);
        // Worked out from the width, because QRect::right() is one less than left + width, while
        // the canvas takes the first column outside the box.
        const int x1 = box.left(), y1 = box.top(), x2 = x1 + box.width(), y2 = y1 + box.height();
        {
            DiagramCanvas canvas(image);
            if (shape == "frame")
                canvas.frame(x1, y1, x2, y2);
            else if (shape == "hatch")
                canvas.hatch(x1, y1, x2, y2);
            else if (shape == "white")
                canvas.fillWhite(x1, y1, x2, y2);
            else if (shape == "round")
                canvas.roundRect(x1, y1, x2, y2, 5, 5);
            else {
                canvas.setPenWidth(shape == "ellipse2" ? 2 : 1);
                canvas.ellipse(x1, y1, x2, y2);
            }
        }
        // Nothing outside the box: it covers x1 <= x < x2 and y1 <= y < y2.
        const QRgb outside = shape == "white" ? qRgb(0, 0, 0) : qRgb(255, 255, 255);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x)
                if (!box.contains(x, y))
                    QVERIFY2(image.pixel(x, y) == outside, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        const int midX = x1 + box.width() / 2, midY = y1 + box.height() / 2;
        if (shape == "frame" || shape == "white") {
            for (int y = y1; y < y2; ++y)
                for (int x = x1; x < x2; ++x) {
                    const bool edge = x == x1 || x == x2 - 1 || y == y1 || y == y2 - 1;
                    // The inside of the frame must stay white, and the white box must have no
                    // black pixel at all, edges included.
                    QCOMPARE(IsBlack(image, x, y), shape == "frame" && edge);
                }
        } else if (shape == "hatch") {
            // The edge pixels follow the pattern like the others, which also shows that a hatched
            // box has no outline.
            for (int y = y1; y < y2; ++y)
                for (int x = x1; x < x2; ++x)
                    QCOMPARE(IsBlack(image, x, y), HatchPixel(x, y));
        } else {
            // Outline on the outermost pixels in the middle of each side, corners left out.
            const int width = shape == "ellipse2" ? 2 : 1;
            // Steps inwards from the outermost pixel of each side, once for the thin pen and twice
            // for the wide one. The whole outline thus lies within the box, also at two pixels.
            for (int k = 0; k < width; ++k) {
                QVERIFY(IsBlack(image, x1 + k, midY) && IsBlack(image, x2 - 1 - k, midY));
                QVERIFY(IsBlack(image, midX, y1 + k) && IsBlack(image, midX, y2 - 1 - k));
            }
            QVERIFY(!IsBlack(image, x1, y1) && !IsBlack(image, x2 - 1, y2 - 1));
            // Inside the outline, the hatch of the picture's origin.
            for (int y = midY - 3; y <= midY + 3; ++y)
                for (int x = midX - 3; x <= midX + 3; ++x)
                    QCOMPARE(IsBlack(image, x, y), HatchPixel(x, y));
        }
    }

    void printGeometry_data()
    {
        // The factors are whole numbers, the area divided by the picture's 790 x 500 and cut off,
        // each direction for itself. An area of 6715 x 4750 gives 8.5 and 9.5 times, so 8 and 9,
        // and a target of 6320 x 4500. If either factor is 0 there is no target, even when the
        // other one would fit.
        QTest::addColumn<QSize>("area");
        QTest::addColumn<int>("sx");
        QTest::addColumn<int>("sy");
        QTest::addColumn<QRect>("target");
        QTest::newRow("twice the picture") << QSize(1580, 1000) << 2 << 2 << QRect(320, 160, 1580, 1000);
        QTest::newRow("8.5 and 9.5 times") << QSize(6715, 4750) << 8 << 9 << QRect(320, 160, 6320, 4500);
        QTest::newRow("just below twice") << QSize(1579, 999) << 1 << 1 << QRect(320, 160, 790, 500);
        QTest::newRow("too narrow") << QSize(789, 4000) << 0 << 8 << QRect();
        QTest::newRow("too low") << QSize(4000, 499) << 5 << 0 << QRect();
    }
    void printGeometry()
    {
        QFETCH(QSize, area);
        QFETCH(int, sx);
        QFETCH(int, sy);
        QFETCH(QRect, target);
        const PrintLayout layout = PrintGeometry(area, QSize(kPictureWidth, kPictureHeight));
        QCOMPARE(layout.sx, sx);
        QCOMPARE(layout.sy, sy);
        // A default QRect in the table stands for no picture at all. In that case it is enough
        // that the target is empty, wherever it lies.
        if (target.isNull())
            QVERIFY(layout.target.isEmpty());
        else
            QCOMPARE(layout.target, target);
    }

    // A landscape PDF page, rasterised at its own resolution: each picture pixel is a block of
    // sx x sy device pixels from (320, 160) of the printable area; the rest of the page is white.
    void printedPage_data()
    {
        // The page turns to landscape, so 1560 x 1650 becomes 1650 x 1560, and margins of 20 leave
        // 1610 x 1520. That holds the picture twice across and three times down, which shows that
        // the two factors are independent on paper too.
        QTest::addColumn<QSizeF>("page");   // points, as portrait; 72 dpi makes a point a pixel
        QTest::addColumn<int>("margin");    // points on every side
        QTest::addColumn<QSize>("printable");
        QTest::addColumn<int>("sx");
        QTest::addColumn<int>("sy");
        QTest::newRow("2 x 2") << QSizeF(1100, 1700) << 0 << QSize(1700, 1100) << 2 << 2;
        QTest::newRow("2 x 3, with margins") << QSizeF(1560, 1650) << 20 << QSize(1610, 1520) << 2 << 3;
        QTest::newRow("too narrow: blank") << QSizeF(600, 780) << 0 << QSize(780, 600) << 0 << 1;
    }
    void printedPage()
    {
        QFETCH(QSizeF, page);
        QFETCH(int, margin);
        QFETCH(QSize, printable);
        QFETCH(int, sx);
        QFETCH(int, sy);
        if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty())
            QSKIP("pdftoppm (Debian package poppler-utils) is not installed: the printed page cannot be checked");

        TempFolder folder;
        Picture picture;
        TableRows rows({Row("v", QStringLiteral("2021/2022"), 4, QStringLiteral("Kiss Péter"), 77,
                            {80, 120, 7, 100, 0})});
        Repaint(picture, rows, Choices(basicPupil, pupilSelected, surveyEnd));

        const QString pdf = folder.file(QStringLiteral("page.pdf"));
        {
            // The block closes the PDF before it is scanned. The painter is declared after the
            // writer and so ends first, then the writer finishes the file.
            QPdfWriter writer(pdf);
            writer.setResolution(72);
            // ExactMatch keeps the odd page sizes as they are; otherwise Qt could take a standard
            // size that lies close by.
            writer.setPageLayout(QPageLayout(QPageSize(page, QPageSize::Point, QString(), QPageSize::ExactMatch), QPageLayout::Landscape,
                                             QMarginsF(margin, margin, margin, margin), QPageLayout::Point));
            const QSize area = writer.pageLayout().paintRectPixels(writer.resolution()).size();
            QCOMPARE(area, printable);
            QPainter painter(&writer);
            PrintPicture(painter, picture.image, area);
        }
        const QImage raster = Rasterise(pdf);
        QVERIFY(!raster.isNull());
        // The scan shows the whole paper, so the margins are added back. The painter's origin is
        // the corner of the printable area, which is why the target moves by the margin as well.
        const QSize pageSize = printable + QSize(2 * margin, 2 * margin);
        QCOMPARE(raster.size(), pageSize * kScan);
        // With a factor of 0 this rectangle is empty and contains no point, so the divisions by sx
        // and sy below are not reached.
        const QRect target(margin + 320, margin + 160, 790 * sx, 500 * sy);
        int blackInside = 0;
        for (int y = 0; y < pageSize.height(); ++y) {
            for (int x = 0; x < pageSize.width(); ++x) {
                int expected = 255;
                if (target.contains(x, y))
                    expected = qGray(picture.image.pixel((x - target.left()) / sx, (y - target.top()) / sy));
                // Each page pixel is a square of 4 x 4 raster pixels, and the one at offset (2, 2)
                // is read, away from the borders.
                const int actual = qGray(raster.pixel(x * kScan + kScan / 2, y * kScan + kScan / 2));
                if (actual != expected)
                    QFAIL(qPrintable(QStringLiteral("page pixel %1,%2 is %3").arg(x).arg(y).arg(actual)));
                blackInside += target.contains(x, y) && actual == 0;
            }
        }
        // A blank page matches a blank expectation, so ink inside the target is asked for when the
        // picture fits and ruled out when it does not.
        QCOMPARE(blackInside > 0, sx > 0);
    }
};

// The tests draw text and ask for fonts, which need a GUI application object; the variant without
// GUI would not do.
QTEST_MAIN(TestDiagrams)
#include "test_diagrams.moc"
