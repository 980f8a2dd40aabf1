#pragma once
// The rows of the upload list: the records of the local results file, kept as the file's 8-bit
// bytes one after the other and decoded only when a row is shown, so that a list of a million
// records stays light.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <vector>

namespace korvex {

class UploadRows {
public:
    qsizetype count() const { return static_cast<qsizetype>(m_ends.size()); }
    // The whole text of a row (of a cut row, its beginning); an empty text outside the rows.
    QString rowText(qsizetype row) const;
    // The row's bytes as the file holds them (8-bit, trimmed); empty outside the rows.
    QByteArrayView rowBytes(qsizetype row) const;
    // A row cut short: its line is longer than any record the central server takes, so it is
    // kept and shown only in part, and never sent.
    bool isCut(qsizetype row) const { return row >= 0 && row < count() && m_cut[row]; }
    void append(QByteArrayView bytes, bool cut = false);

private:
    QByteArray m_bytes;             // the rows one after the other
    std::vector<qsizetype> m_ends;  // where each row ends in m_bytes
    std::vector<bool> m_cut;
};

// Splits the bytes of the results file into rows, a piece at a time: every line end (CR LF, LF or
// CR) ends a line, each line is trimmed of spaces and control characters (bytes up to 0x20), and
// lines of 16 characters or fewer are passed over. Of a line longer than kMaxRecordBytes only
// that many bytes are kept, and its row is cut: however long a line is, it costs no more memory
// than a record.
class UploadLineSplitter {
public:
    explicit UploadLineSplitter(UploadRows& rows) : m_rows(rows) {}
    void feed(QByteArrayView bytes);
    // The last line, when the file does not end with a line end.
    void finish();

private:
    void endLine();
    UploadRows& m_rows;
    QByteArray m_line;      // from the first byte that is no space, at most kMaxRecordBytes + 1 bytes
    bool m_longer = false;  // a byte that is no space came after those
};

// The rows of the results file, as UploadLineSplitter makes them. False when the file cannot be
// read; the rows read before stay.
bool ReadUploadRows(const QString& path, UploadRows& rows);

}  // namespace korvex
