/*
 * Feeds a Qt table view from a shared, read-only statistics table, either whole or through a list
 * of picked row numbers. ShowTable and ShowRows swap table and mode inside a model reset, so that
 * attached views drop their old indexes. Cell requests go through TableRow, which turns a grid row
 * into a table row.
 */
#include "shell/statistics_model.h"

using namespace korvex;

// The model starts with an empty table, not a null one, because the queries dereference m_table
// unchecked.
TStatisticsModel::TStatisticsModel(QObject* parent, const QString& name)
    : QAbstractTableModel(parent), m_table(std::make_shared<StatisticsTable>())
{
    setObjectName(name);
}

qsizetype TStatisticsModel::ShownRowCount() const
{
    return m_allRows ? m_table->rowCount() : static_cast<qsizetype>(m_rows.size());
}

int TStatisticsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // The filter result always has a data row, empty when nothing was picked.
    return static_cast<int>(m_allRows ? ShownRowCount() : std::max<qsizetype>(1, ShownRowCount()));
}

int TStatisticsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kStatisticsColumns;
}

// With picked rows {7, 3}, grid row 0 gives table row 7. The placeholder row gives nothing, so its
// cells are empty.
std::optional<int> TStatisticsModel::TableRow(int row) const
{
    if (row < 0 || row >= ShownRowCount())
        return std::nullopt;
    return m_allRows ? row : m_rows[static_cast<size_t>(row)];
}

QString TStatisticsModel::Cell(int row, int column) const
{
    const std::optional<int> tableRow = TableRow(row);
    if (!tableRow || column < 0 || column >= kStatisticsColumns)
        return {};
    return m_table->cell(*tableRow, column);
}

QVariant TStatisticsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    return Cell(index.row(), index.column());
}

QVariant TStatisticsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= kStatisticsColumns)
        return {};
    return StatisticsHeaders()[static_cast<size_t>(section)];
}

void TStatisticsModel::ShowTable(std::shared_ptr<const StatisticsTable> table)
{
    beginResetModel();
    m_table = std::move(table);
    m_allRows = true;
    m_rows.clear();
    endResetModel();
}

void TStatisticsModel::ShowRows(std::shared_ptr<const StatisticsTable> table, std::vector<int> rows)
{
    beginResetModel();
    m_table = std::move(table);
    m_allRows = false;
    m_rows = std::move(rows);
    endResetModel();
}
