#pragma once
// The filter result as the diagram reads it: rows of the statistics table in the filter's order,
// with the numbers read straight from the table (they passed the checks of loading), so that a
// million rows gather in a few milliseconds.

#include "diagrams/series.h"
#include "statistics/statistics_table.h"

#include <vector>

namespace korvex {

class FilterResultRows : public DiagramRows {
public:
    // No rows: the one empty data row of an empty result.
    FilterResultRows(const StatisticsTable& table, const std::vector<int>& rows) : m_table(table), m_rows(rows) {}

    int rowCount() const override;
    QString cell(int row, int column) const override;
    SurveyKind surveyKind(int row) const override;
    int classNumber(int row) const override;
    int percentage(int row) const override;
    int operationPercent(int row, int operation) const override;
    bool sameText(int row, int otherRow, int column) const override;
    void readSoon(int row) const override;

private:
    // The table row behind a data row, or -1 outside the rows.
    int tableRow(int row) const;

    const StatisticsTable& m_table;
    const std::vector<int>& m_rows;
};

}  // namespace korvex
