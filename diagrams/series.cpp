#include "diagrams/series.h"

#include "common/error.h"

#include <algorithm>
#include <cmath>

namespace korvex {

namespace {

const QString kStartOfYear = QStringLiteral("Év eleji");
const QString kEndOfYear = QStringLiteral("Év végi");

// Classes 1 to 8 have a slot each in the class averages.
constexpr int kClassSlots = 8;

// Whether the row below has the same key; the last row has none below and never pairs.
bool PairsWithNext(const DiagramRows& rows, int row, int keyColumn)
{
    return row + 1 < rows.rowCount() && rows.sameText(row, row + 1, keyColumn);
}

int PairingKeyColumn(const DiagramChoices& choices)
{
    // Pupil progress pairs the two tests of a school year, the class diagram those of a pupil.
    return choices.basic == basicPupil ? colYear : colName;
}

int Average(qint64 sum, qint64 count)
{
    return count == 0 ? 0 : RoundHalfEven(double(sum) / double(count));
}

}  // namespace

SurveyKind DiagramRows::surveyKind(int row) const
{
    const QString text = cell(row, colKind);
    if (text == kStartOfYear)
        return SurveyKind::StartOfYear;
    if (text == kEndOfYear)
        return SurveyKind::EndOfYear;
    return SurveyKind::Other;
}

int DiagramRows::classNumber(int row) const
{
    return CellInteger(cell(row, colClass));
}

int DiagramRows::percentage(int row) const
{
    return CellInteger(cell(row, colAverage));
}

int DiagramRows::operationPercent(int row, int operation) const
{
    return CellPercent(cell(row, colFirstOperation + operation - 1));
}

bool DiagramRows::sameText(int row, int otherRow, int column) const
{
    return cell(row, column) == cell(otherRow, column);
}

void DiagramSeries::Reset()
{
    FirstSeries.fill(0);
    SecondSeries.fill(0);
    SlotCount = 0;
}

int CellInteger(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        throw Error(QStringLiteral("„%1” nem érvényes egész szám.").arg(text));
    return value;
}

int CellPercent(const QString& cell)
{
    // Everything after the first "=", without the closing "%".
    QString number = cell.mid(cell.indexOf(QLatin1Char('=')) + 1);
    number.chop(1);
    return CellInteger(number);
}

bool HasFilterResult(const DiagramRows& rows)
{
    return rows.rowCount() > 0 && !rows.cell(0, colNumber).isEmpty();
}

int CurrentDataRow(const DiagramRows& rows, const DiagramChoices& choices)
{
    return choices.currentRow >= 0 && choices.currentRow < rows.rowCount() ? choices.currentRow : 0;
}

bool UsesSecondSeries(const DiagramChoices& choices)
{
    return choices.what == surveyBoth || choices.what == surveyShifted;
}

void LoadTestSeries(DiagramSeries& series, const DiagramRows& rows, int row)
{
    // Class 1 drills only addition, subtraction and completion.
    const int count = rows.classNumber(row) == 1 ? 3 : 5;
    for (int k = 0; k < count; ++k)
        series.FirstSeries[k] = rows.operationPercent(row, k + 1);
    series.SlotCount += count;
}

void LoadSecondTestSeries(DiagramSeries& series, const DiagramRows& rows, int row)
{
    const int count = rows.classNumber(row) == 1 ? 3 : 5;
    for (int k = 0; k < count; ++k)
        series.SecondSeries[k] = rows.operationPercent(row, k + 1);
}

void GatherRowSeries(DiagramSeries& series, const DiagramRows& rows, const DiagramChoices& choices)
{
    const int rowCount = rows.rowCount();
    if (choices.what == surveyStart || choices.what == surveyEnd) {
        // One slot per row; the series hold no more than kSeriesLength slots.
        const int slotCount = std::min(rowCount, kSeriesLength);
        for (int row = 0; row < slotCount; ++row)
            series.FirstSeries[row] = rows.percentage(row);
        series.SlotCount = slotCount;
        return;
    }
    if (!UsesSecondSeries(choices))
        return;

    // The pairing walk: a row and the row below it with the same key make one slot, the
    // start-of-year test in the first series and the other in the second.
    const int keyColumn = PairingKeyColumn(choices);
    int slot = 0;
    for (int row = 0; row < rowCount && slot < kSeriesLength; ++row, ++slot) {
        const bool start = rows.surveyKind(row) == SurveyKind::StartOfYear;
        auto& own = start ? series.FirstSeries : series.SecondSeries;
        auto& partner = start ? series.SecondSeries : series.FirstSeries;
        own[slot] = rows.percentage(row);
        if (PairsWithNext(rows, row, keyColumn)) {
            ++row;
            partner[slot] = rows.percentage(row);
        } else {
            partner[slot] = 0;
        }
    }
    series.SlotCount = slot;
}

void GatherClassAverages(DiagramSeries& series, const DiagramRows& rows, const DiagramChoices& choices)
{
    // Sums and counts per class: the start-of-year half (or the single series) and the end-of-year
    // half of "Mindkettő". Every row of a class counts, wherever it stands among the rows.
    std::array<qint64, kClassSlots> firstSum{}, secondSum{}, firstCount{}, secondCount{};
    const bool single = choices.what == surveyStart || choices.what == surveyEnd || choices.what == surveyShifted;
    const bool both = choices.what == surveyBoth;
    const int rowCount = rows.rowCount();
    constexpr int kReadAhead = 16;
    for (int row = 0; row < rowCount; ++row) {
        if (row + kReadAhead < rowCount)
            rows.readSoon(row + kReadAhead);
        const int slot = rows.classNumber(row) - 1;
        if (slot < 0 || slot >= kClassSlots || !(single || both))
            continue;  // a class outside 1 to 8 has no slot on the diagram
        if (both && rows.surveyKind(row) == SurveyKind::EndOfYear) {
            secondSum[slot] += rows.percentage(row);
            ++secondCount[slot];
        } else {
            firstSum[slot] += rows.percentage(row);
            ++firstCount[slot];
        }
    }
    for (int slot = 0; slot < kClassSlots; ++slot) {
        // A class without rows, or without rows of one half, keeps 0 there.
        series.FirstSeries[slot] = Average(firstSum[slot], firstCount[slot]);
        series.SecondSeries[slot] = Average(secondSum[slot], secondCount[slot]);
    }
    series.SlotCount = kClassSlots;
}

int SeriesMaximum(const DiagramSeries& series, const DiagramChoices& choices)
{
    const bool second = UsesSecondSeries(choices);
    int top = 100;
    const int slotCount = std::clamp(series.SlotCount, 0, kSeriesLength);
    for (int i = 0; i < slotCount; ++i) {
        top = std::max(top, series.FirstSeries[i]);
        if (second)
            top = std::max(top, series.SecondSeries[i]);
    }
    return top;
}

std::optional<DiagramKind> GatherSeries(DiagramSeries& series, const DiagramRows& rows,
                                        const DiagramChoices& choices)
{
    switch (choices.basic) {
    case basicPupil: {
        const int current = CurrentDataRow(rows, choices);
        switch (choices.pupil) {
        case pupilSelected:
            LoadTestSeries(series, rows, current);
            return OperationsDiagram;
        case pupilNamed:
            LoadTestSeries(series, rows, current);
            if (current + 1 < rows.rowCount())
                LoadSecondTestSeries(series, rows, current + 1);
            return OperationsDiagram;
        case pupilProgress:
            GatherRowSeries(series, rows, choices);
            return PupilProgressDiagram;
        default:
            return std::nullopt;
        }
    }
    case basicClass:
        GatherRowSeries(series, rows, choices);
        return ClassDiagram;
    case basicGrade:
        GatherClassAverages(series, rows, choices);
        return GradeDiagram;
    case basicSchool:
        GatherClassAverages(series, rows, choices);
        return SchoolDiagram;
    default:
        return std::nullopt;
    }
}

}  // namespace korvex
