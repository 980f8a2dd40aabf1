#pragma once
// The statistics grids' view of their rows: sgTests shows the whole database table, sgFilter the
// rows that the filter picked, each with the 13 columns and their headers. Cell texts are formed
// when the view asks for them.

#include "statistics/statistics_table.h"

#include <QAbstractTableModel>
#include <memory>
#include <optional>
#include <vector>

class TStatisticsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    TStatisticsModel(QObject* parent, const QString& name);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Every row of the table, in table order.
    void ShowTable(std::shared_ptr<const korvex::StatisticsTable> table);
    // The given rows of the table, in the given order; no rows shows one empty row.
    void ShowRows(std::shared_ptr<const korvex::StatisticsTable> table, std::vector<int> rows);

    const korvex::StatisticsTable& Table() const { return *m_table; }
    std::shared_ptr<const korvex::StatisticsTable> SharedTable() const { return m_table; }
    // The table row behind a grid data row (0-based), or nothing for the empty row.
    std::optional<int> TableRow(int row) const;
    // The table rows shown: all of them for the database table.
    qsizetype ShownRowCount() const;
    const std::vector<int>& Rows() const { return m_rows; }
    QString Cell(int row, int column) const;

private:
    std::shared_ptr<const korvex::StatisticsTable> m_table;
    bool m_allRows = true;     // sgTests: every table row
    std::vector<int> m_rows;   // sgFilter: the picked rows
};
