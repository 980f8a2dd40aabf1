/*
 * Reads the results file in pieces and collects its lines as rows in one byte buffer.
 * ReadUploadRows feeds each piece to the splitter, which carries an unfinished line over to the
 * next piece and hands finished lines to UploadRows::append. finish() must follow the last piece,
 * or a last line without a line end is lost.
 */
#include "results/upload_rows.h"

#include "common/codepage.h"
#include "results/record.h"

#include <QFile>

namespace korvex {

namespace {
// Lines of 16 characters or fewer are not listed.
constexpr qsizetype kShortestListed = 17;

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}
}  // namespace

QString UploadRows::rowText(qsizetype row) const
{
    return DecodeText(rowBytes(row));
}

QByteArrayView UploadRows::rowBytes(qsizetype row) const
{
    if (row < 0 || row >= count())
        return {};
    // A row starts where the one before it ends: with ends 20 and 45, row 1 is the bytes 20 to 44.
    const qsizetype begin = row == 0 ? 0 : m_ends[row - 1];
    return QByteArrayView(m_bytes).sliced(begin, m_ends[row] - begin);
}

void UploadRows::append(QByteArrayView bytes, bool cut)
{
    m_bytes.append(bytes);
    m_ends.push_back(m_bytes.size());
    m_cut.push_back(cut);
}

void UploadLineSplitter::feed(QByteArrayView bytes)
{
    for (const char c : bytes) {
        if (c == '\r' || c == '\n')
            endLine();
        else if (m_line.size() <= kMaxRecordBytes) {
            if (!m_line.isEmpty() || !IsBlank(c))
                m_line.append(c);
        } else if (!IsBlank(c)) {
            m_longer = true;
        }
    }
}

void UploadLineSplitter::finish()
{
    endLine();
}

void UploadLineSplitter::endLine()
{
    const QByteArrayView trimmed = TrimmedLine(m_line);
    if (m_longer || trimmed.size() > kMaxRecordBytes)
        m_rows.append(trimmed.first(kMaxRecordBytes), true);
    else if (trimmed.size() >= kShortestListed)
        m_rows.append(trimmed);
    // The second half of a CR LF arrives here with an empty line, which is too short to be listed.
    m_line.resize(0);
    m_longer = false;
}

bool ReadUploadRows(const QString& path, UploadRows& rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    UploadLineSplitter splitter(rows);
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(chunk.data(), chunk.size());
        if (count < 0)
            return false;
        if (count == 0)
            break;
        splitter.feed(QByteArrayView(chunk.constData(), count));
    }
    splitter.finish();
    return true;
}

}  // namespace korvex
