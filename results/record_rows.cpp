/*
 * Serves the upload list to a Qt view from one byte array and a vector of row ends. The model is
 * in reset from BeginFill to EndFill, so the two must be paired, and views read the rows again
 * only after the fill.
 */
#include "results/record_rows.h"

#include "shell/codepage.h"

TRecordRowsModel::TRecordRowsModel(QObject* parent) : QAbstractTableModel(parent)
{
    setObjectName(QStringLiteral("sgTransmitterRows"));
}

int TRecordRowsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // The one row of an empty list has no entry in m_ends; RowText answers it with an empty text.
    return m_ends.empty() ? 1 : static_cast<int>(m_ends.size());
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
    return text.size() > kShownCharacters ? text.left(kShownCharacters) : text;
}

void TRecordRowsModel::BeginFill()
{
    beginResetModel();
    m_bytes.clear();
    m_ends.clear();
}

void TRecordRowsModel::AppendRow(QByteArrayView bytes)
{
    m_bytes.append(bytes);
    m_ends.push_back(m_bytes.size());
}

void TRecordRowsModel::EndFill()
{
    m_bytes.squeeze();
    m_ends.shrink_to_fit();
    endResetModel();
}

QString TRecordRowsModel::RowText(int row) const
{
    if (row < 0 || static_cast<size_t>(row) >= m_ends.size())
        return {};
    // With ends 20 and 45, row 1 begins at 20 and takes 25 bytes.
    const qsizetype begin = row == 0 ? 0 : m_ends[row - 1];
    return korvex::DecodeText(QByteArrayView(m_bytes).sliced(begin, m_ends[row] - begin));
}
