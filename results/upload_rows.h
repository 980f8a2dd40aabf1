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
    // The whole text of a row; an empty text outside the rows.
    QString rowText(qsizetype row) const;
    void append(QByteArrayView bytes);

private:
    QByteArray m_bytes;             // the rows one after the other
    std::vector<qsizetype> m_ends;  // where each row ends in m_bytes
};

// The rows of the results file: every line end (CR LF, LF or CR) ends a line, each line is trimmed
// of spaces and control characters, and lines of 16 characters or fewer are passed over. False
// when the file cannot be read; the rows read before stay.
bool ReadUploadRows(const QString& path, UploadRows& rows);

}  // namespace korvex
