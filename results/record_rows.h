#pragma once
// The rows of the upload list: one text cell per row, kept as the results file's 8-bit bytes and
// decoded only when shown, so that a list of a million records stays light.

#include <QAbstractTableModel>
#include <QByteArray>
#include <vector>

class TRecordRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TRecordRowsModel(QObject* parent);

    // An empty list still has one empty row.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Filling replaces the rows: BeginFill, AppendRow for each row, EndFill.
    void BeginFill();
    void AppendRow(QByteArrayView bytes);
    void EndFill();

    // Rows that hold a record (0 for the one empty row of an empty list).
    qsizetype RecordCount() const { return static_cast<qsizetype>(m_ends.size()); }
    // The whole text of a row; an empty text for the empty row.
    QString RowText(int row) const;

    // A cell shows at most this many characters; RowText keeps the whole line.
    static constexpr qsizetype kShownCharacters = 1000;

private:
    QByteArray m_bytes;               // the rows one after the other
    std::vector<qsizetype> m_ends;    // where each row ends in m_bytes
};
