#include "diagrams/diagram.h"

#include <QStringList>
#include <algorithm>

namespace korvex {

namespace {

// The axes meet at (60, 450); the value axis rises to y 20, the time axis runs to x 770.
constexpr int kOriginX = 60;
constexpr int kOriginY = 450;
constexpr int kAxisTop = 20;
constexpr int kAxisRight = 770;
// The value axis is 420 pixels high up to the top of the scale, the slots share 700 pixels.
constexpr double kScaleHeight = 420.0;
constexpr double kSlotsWidth = 700.0;

constexpr int kBarWidth = 20;
constexpr int kMarkerSize = 15;
constexpr int kLabelY = 455;
constexpr int kTitleY = 480;

const QStringList kOperationLabels = {QStringLiteral("A+B=?"), QStringLiteral("A-B=?"), QStringLiteral("A+?=C"),
                                      QStringLiteral("A*B=?"), QStringLiteral("A:B=?")};

void DrawAxes(DiagramCanvas& canvas)
{
    canvas.line(kOriginX, kAxisTop, kOriginX, kOriginY);
    // A line leaves out its last point, so the value axis stops short of (60, 450) and the first
    // point here fills that corner. The arrowheads fill (770, 450) in the same way, as they start
    // at the tip.
    canvas.line(kOriginX, kOriginY, kAxisRight, kOriginY);
    // Arrowheads.
    canvas.line(kOriginX, kAxisTop, kOriginX - 10, kAxisTop + 10);
    canvas.line(kOriginX, kAxisTop, kOriginX + 10, kAxisTop + 10);
    canvas.line(kAxisRight, kOriginY, kAxisRight - 10, kOriginY - 10);
    canvas.line(kAxisRight, kOriginY, kAxisRight - 10, kOriginY + 10);

    // Ticks every 10 pixels, a long one with a dotted grid line every 50. They follow neither the
    // scale nor the slots.
    for (int i = 1; i <= 42; ++i) {
        const int y = kOriginY - 10 * i;
        if (i % 5 != 0) {
            canvas.line(58, y, 63, y);
            continue;
        }
        canvas.line(55, y, 65, y);
        for (int j = 1; j <= 140; ++j)
            canvas.pixel(kOriginX + 5 * j, y);
    }
    for (int i = 1; i <= 70; ++i) {
        const int x = kOriginX + 10 * i;
        if (i % 5 != 0) {
            canvas.line(x, 448, x, 453);
            continue;
        }
        canvas.line(x, 445, x, 455);
        for (int j = 1; j <= 84; ++j)
            canvas.pixel(x, kOriginY - 5 * j);
    }
}

void DrawHundredLine(DiagramCanvas& canvas, int maximum)
{
    if (maximum <= 100)
        return;  // 100% is the top of the scale
    // With a maximum of 150, the value 100 is 280 pixels high, which puts the dots at y 170, from
    // x 53 to x 770.
    const int y = kOriginY - ValueHeight(100, maximum);
    for (int j = 1; j <= 240; ++j)
        canvas.pixel(50 + 3 * j, y);
    canvas.text(20, y - 8, QStringLiteral("100%"));
}

QString PercentText(int value)
{
    return QString::number(value) + QLatin1Char('%');
}

// The row a slot of a row-based diagram starts with: row i in the bar style; in the marker
// style the row where the pairing walk began the slot.
class SlotRows {
public:
    SlotRows(const DiagramRows& rows, bool paired, int keyColumn) : m_rows(rows), m_paired(paired), m_key(keyColumn) {}
    int row() const { return m_row; }
    void next()
    {
        // Two neighbouring rows with the same key text make one slot, so the key texts A, A, B
        // start slots at rows 0 and 2. Labels match their values only while this walk pairs the
        // rows as the gathered series did.
        const bool pair = m_paired && m_row + 1 < m_rows.rowCount() && m_rows.sameText(m_row, m_row + 1, m_key);
        m_row += pair ? 2 : 1;
    }

private:
    const DiagramRows& m_rows;
    bool m_paired;
    int m_key;
    int m_row = 0;
};

// The cell of a row, or the empty text below the last row.
QString CellOrEmpty(const DiagramRows& rows, int row, int column)
{
    return row >= 0 && row < rows.rowCount() ? rows.cell(row, column) : QString();
}

QString SlotLabel(DiagramKind kind, int slot, int slotRow, const DiagramRows& rows, const DiagramChoices& choices)
{
    // The row matters only to the class and pupil progress diagrams. The other kinds count by
    // slot, so SlotRows may walk past the last row without changing their labels.
    switch (kind) {
    case OperationsDiagram:
        return slot < kOperationLabels.size() ? kOperationLabels[slot] : QString();
    case ClassDiagram:
        return NameInitials(CellOrEmpty(rows, slotRow, colName));
    case PupilProgressDiagram:
        return CellOrEmpty(rows, slotRow, colYear) + QLatin1Char('(') + CellOrEmpty(rows, slotRow, colClass) +
               QLatin1Char(')');
    case SchoolDiagram:
        return QString::number(slot + 1) + QStringLiteral(". osztály");
    case GradeDiagram: {
        // The school years of the cohort that is in the chosen class in the chosen year.
        const int year = CellInteger(choices.termText.left(4));
        const int classNo = choices.classIndex + 1;
        // With a term text that starts with 2010 and a class index of 2, classNo is 3: slot 0
        // gives "2008/2009" and slot 2, the chosen class, gives "2010/2011".
        return QStringLiteral("%1/%2").arg(year + 1 - classNo + slot).arg(year + 2 - classNo + slot);
    }
    }
    return QString();
}

// The two titles of a diagram, the first at (40, 480), the second at the x given.
struct Titles {
    QString first, second;
    int secondX = 390;
};

Titles TitlesOf(DiagramKind kind, const DiagramRows& rows, const DiagramChoices& choices)
{
    switch (kind) {
    case OperationsDiagram: {
        const int row = CurrentDataRow(rows, choices);
        return {rows.cell(row, colKind) + QStringLiteral(" felmérés"),
                rows.cell(row, colName) + QStringLiteral(" (") + rows.cell(row, colBirthDate) + QStringLiteral(") ") +
                    rows.cell(row, colClass) + QStringLiteral(". osztály: ") + rows.cell(row, colIdentifier),
                300};
    }
    case ClassDiagram:
        return {choices.whatText, choices.classText, 420};
    case PupilProgressDiagram:
        return {choices.whatText, choices.fNameText + QStringLiteral(" fejlődése")};
    case SchoolDiagram:
        return {choices.whatText, QStringLiteral("Az iskola fejlődése")};
    case GradeDiagram:
        return {choices.whatText,
                QStringLiteral("A(z)") + QString::number(choices.classIndex + 1) + QStringLiteral(". évfolyam fejlődése")};
    }
    return {};
}

void DrawTitles(DiagramCanvas& canvas, DiagramKind kind, const DiagramRows& rows, const DiagramChoices& choices)
{
    const Titles titles = TitlesOf(kind, rows, choices);
    canvas.text(40, kTitleY, titles.first);
    canvas.text(titles.secondX, kTitleY, titles.second);
}

}  // namespace

QImage NewDiagramPicture()
{
    QImage picture(kPictureWidth, kPictureHeight, QImage::Format_RGB32);
    picture.fill(Qt::white);
    return picture;
}

int SlotLeft(int slot, int slotCount)
{
    // The step is rounded once and then multiplied, which keeps the gaps between slots equal. Five
    // slots give a step of 140, a margin of 35 and left edges at 95, 235, 375 and so on; eight
    // slots give 87.5, rounded to the even 88.
    const int step = RoundHalfEven(kSlotsWidth / slotCount);
    return RoundHalfEven(step / 4.0) + kOriginX + slot * step;
}

int ValueHeight(int value, int maximum)
{
    // At a maximum of 100 one percent is 4.2 pixels, so 50 gives 210; at a maximum of 200 the same
    // value gives 105. The maximum must not be 0, as it divides the height.
    return RoundHalfEven(value * (kScaleHeight / maximum));
}

QString NameInitials(const QString& name)
{
    QString initials;
    // Taking the front of a word needs at least one character, which skipping the empty parts
    // guarantees; an empty name gives no initials.
    for (const QString& word : name.split(QLatin1Char(' '), Qt::SkipEmptyParts))
    {
        initials += word.front();
        initials += QLatin1Char('.');
    }
    return initials;
}

QString PrintJobName()
{
    return QStringLiteral("KORVEX");
}

void RepaintDiagram(DiagramCanvas& canvas, DiagramSeries& series, const DiagramRows& rows,
                       const DiagramChoices& choices)
{
    series.Reset();
    canvas.setPenWidth(1);
    canvas.fillWhite(0, 0, kPictureWidth, kPictureHeight);
    canvas.frame(10, 10, 780, 500);
    DrawAxes(canvas);
    canvas.text(18, 20, QStringLiteral("Y=%"));
    canvas.text(740, 470, QStringLiteral("X=idő"));
    canvas.text(40, 470, choices.termText);

    if (HasFilterResult(rows)) {
        if (const std::optional<DiagramKind> kind = GatherSeries(series, rows, choices))
            DrawDiagram(canvas, *kind, series, rows, choices);
    }
    DrawHundredLine(canvas, SeriesMaximum(series, choices));
}

void DrawDiagram(DiagramCanvas& canvas, DiagramKind kind, const DiagramSeries& series, const DiagramRows& rows,
                 const DiagramChoices& choices)
{
    const int maximum = SeriesMaximum(series, choices);
    const bool markers = UsesSecondSeries(choices);
    // A negative count becomes no slots, and a large one is cut to kSeriesLength before i indexes
    // the series.
    const int slotCount = std::clamp(series.SlotCount, 0, kSeriesLength);
    // Labels of row-based diagrams come from the slot's first row.
    SlotRows slotRows(rows, markers, kind == ClassDiagram ? colName : colYear);
    // Each series remembers the centre of its latest marker; its first connecting line starts
    // where the axes meet.
    QPoint firstPrevious(kOriginX, kOriginY), secondPrevious(kOriginX, kOriginY);

    // No slots (no survey choice for a row-based diagram): nothing on the time axis, no division.
    for (int i = 0; i < slotCount; ++i, slotRows.next()) {
        const int x = SlotLeft(i, slotCount);
        const int first = series.FirstSeries[i];
        const int yA = kOriginY - ValueHeight(first, maximum);
        if (!markers) {
            // A value of 0 has no bar, only its text.
            canvas.hatch(x, yA, x + kBarWidth, kOriginY);
            canvas.text(x, yA - 15, PercentText(first));
        } else {
            // A value of 0 gets no marker and leaves firstPrevious alone, so the values 40, 0, 60
            // join slot 0 directly to slot 2. The marker hangs down from its value: 50 at a
            // maximum of 100 gives yA 240 and a centre at y 247.
            if (first > 0) {
                canvas.roundRect(x, yA, x + kMarkerSize, yA + kMarkerSize, 5, 5);
                canvas.text(x, yA - 15, PercentText(first));
                canvas.line(firstPrevious.x(), firstPrevious.y(), x + 7, yA + 7);
                firstPrevious = QPoint(x + 7, yA + 7);
            }
            const int second = series.SecondSeries[i];
            const int yB = kOriginY - ValueHeight(second, maximum);
            // The thicker pen sets the second series apart from the first. The width has to go
            // back to 1 afterwards, or the first series of the next slot would be drawn thick too.
            canvas.setPenWidth(2);
            if (second > 0) {
                canvas.ellipse(x, yB, x + kMarkerSize, yB + kMarkerSize);
                canvas.text(x, yB - 15, PercentText(second));
                canvas.line(secondPrevious.x(), secondPrevious.y(), x + 7, yB + 7);
                secondPrevious = QPoint(x + 7, yB + 7);
            }
            canvas.setPenWidth(1);
        }
        const int labelX = kind == OperationsDiagram || kind == ClassDiagram ? x : x - 16;
        canvas.text(labelX, kLabelY, SlotLabel(kind, i, slotRows.row(), rows, choices));
    }
    DrawTitles(canvas, kind, rows, choices);
}

}  // namespace korvex
