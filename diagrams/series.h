#pragma once
// The progress series: the numbers the diagram shows, gathered from the rows of the filter result.

#include "common/rounding.h"
#include "statistics/statistics_table.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <optional>

namespace korvex {

// What column 1 says about a row.
enum class SurveyKind { StartOfYear, EndOfYear, Other };

// The data rows of the filter result, 0-based (grid row - 1). The window's filter result grid
// implements it over its compact table.
class DiagramRows {
public:
    virtual ~DiagramRows() = default;
    virtual int rowCount() const = 0;
    virtual QString cell(int row, int column) const = 0;  // the text the grid shows, 13 columns

    // Typed reads of the gatherings. The defaults parse cell(); a number that does not convert
    // throws korvex::Error. A compact table overrides them to skip the texts, keeping the errors.
    virtual SurveyKind surveyKind(int row) const;                   // column 1: exactly "Év eleji" or "Év végi"
    virtual int classNumber(int row) const;                         // column 3
    virtual int percentage(int row) const;                          // column 12
    virtual int operationPercent(int row, int operation) const;     // operation 1 to 5: columns 7 to 11
    virtual bool sameText(int row, int otherRow, int column) const; // the two cells hold the same text
    // Told of a row that is read soon in a walk over many rows; a compact table asks for its memory.
    virtual void readSoon(int /*row*/) const {}
};

// The choices of the filter tab, read when the picture is drawn.
struct DiagramChoices {
    int basic = -1, pupil = -1, what = -1;  // item indexes, -1 no choice
    QString whatText;
    int classIndex = -1;
    QString classText;
    QString termText;
    QString fNameText;
    int currentRow = 0;  // current data row of the filter result
};

// Item indexes of the filter tab's combo boxes.
enum BasicChoice { basicPupil = 0, basicClass = 1, basicGrade = 2, basicSchool = 3 };
enum PupilChoice { pupilSelected = 0, pupilNamed = 1, pupilProgress = 2 };
enum SurveyChoice { surveyStart = 0, surveyEnd = 1, surveyBoth = 2, surveyShifted = 3 };

enum DiagramKind {
    OperationsDiagram = 0,
    ClassDiagram = 1,
    PupilProgressDiagram = 2,
    SchoolDiagram = 3,
    GradeDiagram = 4,
};

inline constexpr int kSeriesLength = 641;

// The two series and the number of slots in use; slot i holds entry i of each series.
struct DiagramSeries {
    std::array<qint32, kSeriesLength> FirstSeries{};
    std::array<qint32, kSeriesLength> SecondSeries{};
    qint32 SlotCount = 0;

    void Reset();
};


// A decimal integer, or korvex::Error naming the text.
int CellInteger(const QString& text);

// The percentage of an operation cell: 12/15=80% gives 80.
int CellPercent(const QString& cell);

// True when the filter found rows: at least one data row, and the "#" cell of the first not empty.
bool HasFilterResult(const DiagramRows& rows);

// The current row of the filter result; the grid always has one, so a row outside the result
// stands for the first.
int CurrentDataRow(const DiagramRows& rows, const DiagramChoices& choices);

// Whether the survey choice draws markers and the second series ("Mindkettő", "Csúsztatott").
bool UsesSecondSeries(const DiagramChoices& choices);

// The operation percentages of one row into FirstSeries (3 for class 1, else 5); SlotCount grows.
void LoadTestSeries(DiagramSeries& series, const DiagramRows& rows, int row);
// The same into SecondSeries; SlotCount stays.
void LoadSecondTestSeries(DiagramSeries& series, const DiagramRows& rows, int row);
// One slot per row, or per pair of rows of one key with "Mindkettő" and "Csúsztatott".
void GatherRowSeries(DiagramSeries& series, const DiagramRows& rows, const DiagramChoices& choices);
// One slot per class 1 to 8: the average percentage of the class's rows.
void GatherClassAverages(DiagramSeries& series, const DiagramRows& rows, const DiagramChoices& choices);
// The top of the value scale: 100, or the largest value shown when that is higher.
int SeriesMaximum(const DiagramSeries& series, const DiagramChoices& choices);

// Runs the gathering that the filter choices call for (the series must be reset before) and gives
// the diagram kind to draw; nothing when no filter kind is chosen.
std::optional<DiagramKind> GatherSeries(DiagramSeries& series, const DiagramRows& rows,
                                        const DiagramChoices& choices);

}  // namespace korvex
