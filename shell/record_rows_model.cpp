/*
 * Serves the upload rows as a one-column table, shortening long texts only for display.
 */
#include "shell/record_rows_model.h"

TRecordRowsModel::TRecordRowsModel(QObject* parent) : QAbstractTableModel(parent)
{
    setObjectName(QStringLiteral("sgTransmitterRows"));
}

int TRecordRowsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // With no records the table still reports one row, while RecordCount() stays 0.
    return m_rows.count() == 0 ? 1 : static_cast<int>(m_rows.count());
}

int TRecordRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant TRecordRowsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() != 0)
        return {};
    const QString text = RowText(index.row());
    // A text of 1001 characters shows 1000 and "…"; a cut row gets the mark at any length.
    if (text.size() > kShownCharacters || m_rows.isCut(index.row()))
        return text.left(kShownCharacters) + QStringLiteral("…");
    return text;
}

void TRecordRowsModel::SetRows(korvex::UploadRows rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}
