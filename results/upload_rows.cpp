#include "results/upload_rows.h"

#include "common/codepage.h"
#include "results/record.h"

#include <QFile>

namespace korvex {

namespace {
// Lines of 16 characters or fewer are not listed.
constexpr qsizetype kShortestListed = 17;
}  // namespace

QString UploadRows::rowText(qsizetype row) const
{
    if (row < 0 || row >= count())
        return {};
    const qsizetype begin = row == 0 ? 0 : m_ends[row - 1];
    return DecodeText(QByteArrayView(m_bytes).sliced(begin, m_ends[row] - begin));
}

void UploadRows::append(QByteArrayView bytes)
{
    m_bytes.append(bytes);
    m_ends.push_back(m_bytes.size());
}

bool ReadUploadRows(const QString& path, UploadRows& rows)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    auto takeLine = [&rows](QByteArrayView text) {
        const QByteArrayView trimmed = TrimmedLine(text);
        if (trimmed.size() >= kShortestListed)
            rows.append(trimmed);
    };
    QByteArray line;  // a line that runs on into the next chunk
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(chunk.data(), chunk.size());
        if (count < 0)
            return false;
        if (count == 0)
            break;
        qsizetype start = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (chunk[i] != '\n' && chunk[i] != '\r')
                continue;
            const QByteArrayView piece(chunk.constData() + start, i - start);
            if (line.isEmpty()) {
                takeLine(piece);
            } else {
                line.append(piece);
                takeLine(line);
                line.resize(0);
            }
            start = i + 1;
        }
        line.append(chunk.constData() + start, count - start);
    }
    takeLine(line);
    return true;
}

}  // namespace korvex
