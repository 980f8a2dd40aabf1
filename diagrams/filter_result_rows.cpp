/*
 * Presents the table rows picked by a filter, in the filter's order, as the rows the diagram code
 * reads. Reads first map their row through tableRow; where no table row stands behind it, cells
 * are empty and the other getters fall back to DiagramRows.
 */
#include "diagrams/filter_result_rows.h"

namespace korvex {

// Gives -1 outside the filter result: with m_rows holding 7 and 2, row 1 gives 2 and row 2 gives
// -1.
int FilterResultRows::tableRow(int row) const
{
    return row >= 0 && static_cast<size_t>(row) < m_rows.size() ? m_rows[static_cast<size_t>(row)] : -1;
}

int FilterResultRows::rowCount() const
{
    // An empty result still counts one row; tableRow maps that row 0 to -1, so its cells read as
    // empty text.
    return std::max(1, static_cast<int>(m_rows.size()));
}

QString FilterResultRows::cell(int row, int column) const
{
    const int r = tableRow(row);
    return r < 0 ? QString() : m_table.cell(r, column);
}

SurveyKind FilterResultRows::surveyKind(int row) const
{
    const int r = tableRow(row);
    if (r < 0)
        return DiagramRows::surveyKind(row);
    return m_table.isEndOfYear(r) ? SurveyKind::EndOfYear : SurveyKind::StartOfYear;
}

int FilterResultRows::classNumber(int row) const
{
    const int r = tableRow(row);
    return r < 0 ? DiagramRows::classNumber(row) : m_table.classNo(r);
}

int FilterResultRows::percentage(int row) const
{
    const int r = tableRow(row);
    return r < 0 ? DiagramRows::percentage(row) : m_table.average(r);
}

int FilterResultRows::operationPercent(int row, int operation) const
{
    const int r = tableRow(row);
    return r < 0 ? DiagramRows::operationPercent(row, operation) : m_table.operationPercent(r, operation);
}

void FilterResultRows::readSoon(int row) const
{
    // The filter's order puts rows far apart in the table next to each other.
    const int r = tableRow(row);
    if (r >= 0)
        m_table.prefetchRow(r);
}

bool FilterResultRows::sameText(int row, int otherRow, int column) const
{
    const int a = tableRow(row), b = tableRow(otherRow);
    if (a < 0 || b < 0)
        return DiagramRows::sameText(row, otherRow, column);
    // Equal texts share one number in the table.
    switch (column) {
    case colYear: return m_table.yearId(a) == m_table.yearId(b);
    case colName: return m_table.nameId(a) == m_table.nameId(b);
    case colClass: return m_table.classTextId(a) == m_table.classTextId(b);
    // The base version takes the result's row numbers, not the table rows a and b.
    default: return DiagramRows::sameText(row, otherRow, column);
    }
}

}  // namespace korvex
