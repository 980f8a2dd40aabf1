/*
 * Serves the upload rows to a view as a one-column table, answering each request for text,
 * background or tooltip by role. Text comes from the stored rows alone, while colour and tooltip
 * look up the receipt state by the row's bytes at every request, so no state is kept here. A
 * receipt change therefore only marks those two roles as stale; new rows reset the whole model.
 */
#include "shell/record_rows_model.h"

#include "shell/receipts.h"

TRecordRowsModel::TRecordRowsModel(QObject* parent) : QAbstractTableModel(parent)
{
    setObjectName(QStringLiteral("sgTransmitterRows"));
}

int TRecordRowsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_rows.count() == 0 ? 1 : static_cast<int>(m_rows.count());
}

int TRecordRowsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

const QColor TRecordRowsModel::WaitingColour = QColor(0xFF, 0xE0, 0xA0);

void TRecordRowsModel::SetReceipts(TReceiptKeeper* receipts)
{
    m_receipts = receipts;
    connect(receipts, &TReceiptKeeper::Changed, this, [this] {
        // rowCount() is at least 1, so the last index is valid even for an empty list.
        emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::BackgroundRole, Qt::ToolTipRole});
    });
}

bool TRecordRowsModel::RowIsWaiting(int row) const
{
    // The range tests come first, so that isCut and rowBytes get only rows that hold a record.
    if (!m_receipts || row < 0 || row >= m_rows.count() || m_rows.isCut(row))
        return false;
    return m_receipts->EntryOf(m_rows.rowBytes(row)).state == korvex::Receipts::State::Waiting;
}

QVariant TRecordRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0)
        return {};
    const int row = index.row();
    if (role == Qt::BackgroundRole)
        return RowIsWaiting(row) ? QVariant(WaitingColour) : QVariant();
    if (role == Qt::ToolTipRole) {
        // In an empty list row 0 meets a count of 0 and gets no tooltip.
        if (!m_receipts || row >= m_rows.count() || m_rows.isCut(row))
            return {};
        const korvex::Receipts::Entry entry = m_receipts->EntryOf(m_rows.rowBytes(row));
        const QString when = entry.when.toLocalTime().toString(QStringLiteral("yyyy. MM. dd. HH:mm"));
        switch (entry.state) {
        case korvex::Receipts::State::Waiting:
            return QStringLiteral("Küldésre vár: a központi szerver még nem igazolta, hogy megkapta.");
        case korvex::Receipts::State::Delivered:
            return QStringLiteral("Megérkezett a központi szerverre (%1).").arg(when);
        case korvex::Receipts::State::Earlier:
            return QStringLiteral("Elküldöttnek számít: a program korábbi változata küldte, vagy kézzel került a "
                                  "fájlba; a központi szerver nem igazolta, ezért a program magától nem küldi újra.");
        }
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    const QString text = RowText(index.row());
    // 1000 characters show whole, 1001 show as the first 1000 and the mark; a cut row gets the
    // mark at any length.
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
