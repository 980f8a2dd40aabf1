#pragma once
// The upload list's view of its rows: one text cell per row; a record still waiting for the
// server's receipt has a background of its own, and every record tells its state in a tooltip.

#include "results/upload_rows.h"

#include <QAbstractTableModel>
#include <QColor>

class TReceiptKeeper;

class TRecordRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRecordRowsModel(QObject* parent);

    // An empty list still has one empty row.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Replaces the rows.
    void SetRows(korvex::UploadRows rows);
    // Where the rows' states come from; their marks follow its changes.
    void SetReceipts(TReceiptKeeper* receipts);
    // A record that waits for the server's receipt (the empty row and a cut row do not).
    bool RowIsWaiting(int row) const;
    // The background of a waiting row.
    static const QColor WaitingColour;

    // Rows that hold a record (0 for the one empty row of an empty list).
    qsizetype RecordCount() const { return m_rows.count(); }
    // The whole text of a row; an empty text for the empty row.
    QString RowText(int row) const { return m_rows.rowText(row); }
    // A row whose line is longer than any record the server takes: shown cut, never sent.
    bool RowIsCut(int row) const { return m_rows.isCut(row); }

    // A cell shows at most this many characters and then "…"; RowText keeps the whole line.
    static constexpr qsizetype kShownCharacters = 1000;

private:
    korvex::UploadRows m_rows;
    TReceiptKeeper* m_receipts = nullptr;
};
