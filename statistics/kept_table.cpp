// The kept table's file: a header (what it belongs to), then the table's parts one after the
// other, each a count and its bytes as they stand in memory, and last a checksum of everything
// before it. The checksum is taken part by part, so that a reader takes each part straight into
// its place and checks it there.

#include "statistics/kept_table.h"

#include "common/error.h"
#include "common/platform.h"
#include "common/private_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <cstring>
#include <optional>
#include <string>

namespace korvex {

// The table's and the pools' insides, for the kept table's file alone.
struct KeptTableFile {
    static void write(QIODevice& out, const StatisticsTable& table, const QByteArray& header, const LoadReport& report);
    static bool read(QIODevice& in, qint64 size, const QByteArray& header, StatisticsTable& table, LoadReport& report,
                     QString& why);
};

namespace {

constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'E', 'X', 'K', 'T'};
constexpr quint32 kFormat = 1;
constexpr char kVersion[] = KORVEX_PROGRAM_VERSION;

// A checksum of bytes: four lanes of eight bytes, each mixed in by a multiplication.
quint64 Checksum(const char* data, size_t n, quint64 seed)
{
    constexpr quint64 kMul = 0x9e3779b97f4a7c15ull;
    quint64 lanes[4] = {seed ^ 0x243f6a8885a308d3ull, seed ^ 0x13198a2e03707344ull, seed ^ 0xa4093822299f31d0ull,
                        seed ^ 0x082efa98ec4e6c89ull};
    const auto fold = [](quint64 lane, quint64 word) {
        lane = (lane ^ word) * kMul;
        return (lane << 29) | (lane >> 35);
    };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        quint64 words[4];
        std::memcpy(words, data + i, 32);
        for (int j = 0; j < 4; ++j)
            lanes[j] = fold(lanes[j], words[j]);
    }
    for (int j = 0; i < n; i += 8, ++j) {
        quint64 word = 0;
        std::memcpy(&word, data + i, std::min<size_t>(8, n - i));
        lanes[j % 4] = fold(lanes[j % 4], word);
    }
    quint64 sum = n * kMul;
    for (const quint64 lane : lanes)
        sum = fold(sum, lane);
    return sum;
}

// What the kept table belongs to: the program's version, the copy's size and last change, a
// digest of bytes sampled over the copy, and the norms.
std::optional<QByteArray> HeaderFor(const QString& copyPath, const NormTable& levels)
{
    QFile copy(copyPath);
    if (!copy.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = copy.size();
    const qint64 modified = copy.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    // The first and last 64 KB, and 4 KB at 62 places between.
    QCryptographicHash sample(QCryptographicHash::Sha256);
    const auto take = [&](qint64 at, qint64 bytes) {
        at = std::clamp<qint64>(at, 0, size);
        bytes = std::min(bytes, size - at);
        if (!copy.seek(at))
            return false;
        const QByteArray read = copy.read(bytes);
        sample.addData(read);
        return read.size() == bytes;
    };
    bool whole = take(0, 65536) && take(size - 65536, 65536);
    for (int i = 1; i <= 62 && whole; ++i)
        whole = take(size / 63 * i, 4096);
    if (!whole)
        return std::nullopt;
    QByteArray header(kMagic, sizeof kMagic);
    header.append(reinterpret_cast<const char*>(&kFormat), sizeof kFormat);
    header.append(kVersion, sizeof kVersion);
    header.append(reinterpret_cast<const char*>(&size), sizeof size);
    header.append(reinterpret_cast<const char*>(&modified), sizeof modified);
    header.append(sample.result());
    for (const auto& classNorms : levels) {
        for (const quint8 norm : classNorms)
            header.append(char(norm));
    }
    return header;
}

// Writes parts and keeps their checksum.
class PartWriter {
public:
    explicit PartWriter(QIODevice& out) : m_out(out) {}
    void part(const void* data, size_t bytes)
    {
        m_sum = Checksum(static_cast<const char*>(data), bytes, m_sum);
        const char* at = static_cast<const char*>(data);
        // A write of more than 2 GB at once is split.
        while (bytes > 0) {
            const size_t now = std::min<size_t>(bytes, size_t(1) << 30);
            if (m_out.write(at, qint64(now)) != qint64(now))
                throw Error(QStringLiteral("not written whole (a full disk?): %1").arg(m_out.errorString()));
            at += now;
            bytes -= now;
        }
    }
    void number(quint64 value) { part(&value, sizeof value); }
    template <class Vector>
    void list(const Vector& vector)
    {
        number(vector.size());
        part(vector.data(), vector.size() * sizeof(vector[0]));
    }
    void text(const QString& text)
    {
        number(quint64(text.size()));
        part(text.constData(), size_t(text.size()) * sizeof(QChar));
    }
    void end() { number(m_sum); }

private:
    QIODevice& m_out;
    quint64 m_sum = 0;
};

// Reads parts straight into their places and checks them against the checksum at the end.
class PartReader {
public:
    PartReader(QIODevice& in, qint64 size) : m_in(in), m_left(size) {}
    bool part(void* data, size_t bytes)
    {
        if (qint64(bytes) > m_left)
            return false;
        char* at = static_cast<char*>(data);
        for (size_t done = 0; done < bytes;) {
            const qint64 got = m_in.read(at + done, qint64(std::min<size_t>(bytes - done, size_t(1) << 30)));
            if (got <= 0)
                return false;
            done += size_t(got);
        }
        m_left -= qint64(bytes);
        m_sum = Checksum(at, bytes, m_sum);
        return true;
    }
    // A count of things of `each` bytes that the rest of the file can hold.
    std::optional<quint64> count(size_t each)
    {
        quint64 value;
        if (!part(&value, sizeof value) || (each > 0 && value > quint64(m_left) / each))
            return std::nullopt;
        return value;
    }
    template <class Vector>
    bool list(Vector& vector)
    {
        const auto n = count(sizeof(vector[0]));
        if (!n)
            return false;
        vector.resize(size_t(*n));
        return part(vector.data(), vector.size() * sizeof(vector[0]));
    }
    bool text(QString& text)
    {
        const auto n = count(sizeof(QChar));
        if (!n)
            return false;
        text.resize(qsizetype(*n));
        return part(text.data(), size_t(*n) * sizeof(QChar));
    }
    // The checksum matches and nothing follows it.
    bool end()
    {
        const quint64 expected = m_sum;
        quint64 written;
        return part(&written, sizeof written) && written == expected && m_left == 0;
    }

private:
    QIODevice& m_in;
    qint64 m_left;
    quint64 m_sum = 0;
};

void WritePool(PartWriter& out, const TextPool& pool)
{
    // The texts one after the other, each as the pool keeps it (its length, then its bytes).
    std::string texts;
    for (int id = 0; id < pool.size(); ++id) {
        const std::string_view bytes = pool.bytes(quint32(id));
        for (size_t length = bytes.size();;) {
            const auto low = char(length & 0x7f);
            length >>= 7;
            texts += char(low | (length ? 0x80 : 0));
            if (!length)
                break;
        }
        texts += bytes;
    }
    out.number(quint64(pool.size()));
    out.list(texts);
}

bool ReadPool(PartReader& in, TextPool& pool)
{
    const auto n = in.count(1);
    std::string texts;
    if (!n || !in.list(texts))
        return false;
    pool.reserve(size_t(*n));
    size_t at = 0;
    for (quint64 id = 0; id < *n; ++id) {
        size_t length = 0;
        for (int shift = 0;; shift += 7) {
            if (at >= texts.size() || shift > 56)
                return false;
            const auto byte = static_cast<unsigned char>(texts[at++]);
            length |= size_t(byte & 0x7f) << shift;
            if (byte < 0x80)
                break;
        }
        if (length > texts.size() - at)
            return false;
        pool.append(std::string_view(texts).substr(at, length));
        at += length;
    }
    return at == texts.size();
}

}  // namespace

void KeptTableFile::write(QIODevice& file, const StatisticsTable& table, const QByteArray& header,
                          const LoadReport& report)
{
    PartWriter out(file);
    out.list(header);
    out.number(quint64(report.rowsTaken));
    out.number(quint64(report.malformedLines));
    out.number(quint64(report.firstMalformedLine));
    out.text(report.firstReason);
    out.text(report.message);
    out.list(table.m_rows);
    out.list(table.m_groups);
    out.list(table.m_pupils);
    out.part(&table.m_percent, sizeof table.m_percent);
    for (const TextPool* pool : {&table.m_years, &table.m_classes, &table.m_names, &table.m_birthDates,
                                 &table.m_identifiers})
        WritePool(out, *pool);
    out.end();
}

bool KeptTableFile::read(QIODevice& file, qint64 size, const QByteArray& header, StatisticsTable& table,
                         LoadReport& report, QString& why)
{
    PartReader in(file, size);
    QByteArray written;
    if (!in.list(written) || written != header) {
        why = QStringLiteral("it belongs to another copy, version or norms");
        return false;
    }
    quint64 rows = 0, malformed = 0, first = 0;
    bool whole = in.part(&rows, 8) && in.part(&malformed, 8) && in.part(&first, 8) && in.text(report.firstReason) &&
                 in.text(report.message) && in.list(table.m_rows) && in.list(table.m_groups) &&
                 in.list(table.m_pupils) && in.part(&table.m_percent, sizeof table.m_percent);
    for (TextPool* pool :
         {&table.m_years, &table.m_classes, &table.m_names, &table.m_birthDates, &table.m_identifiers})
        whole = whole && ReadPool(in, *pool);
    if (!whole || !in.end()) {
        why = QStringLiteral("it is cut short or damaged");
        return false;
    }
    report.rowsTaken = int(rows);
    report.malformedLines = int(malformed);
    report.firstMalformedLine = int(first);
    if (rows != table.m_rows.size()) {
        why = QStringLiteral("its rows do not add up");
        return false;
    }
    return true;
}

QString KeptTablePath(const QString& copyPath)
{
    return QFileInfo(copyPath).absolutePath() + QStringLiteral("/korvex_table.cache");
}

LoadReport OpenStatisticsTable(const QString& copyPath, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress, KeptTableUse* use,
                               const LoadOptions& options)
{
    KeptTableUse own;
    KeptTableUse& told = use ? *use : own;
    told = {};
    const QString keptPath = KeptTablePath(copyPath);
    const auto header = HeaderFor(copyPath, levels);

    if (header && QFileInfo::exists(keptPath)) {
        QFile kept(keptPath);
        if (!platform::OwnedByCurrentUser(keptPath)) {
            told.whyNotUsed = QStringLiteral("another user wrote it");
        } else if (!kept.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            told.whyNotUsed = kept.errorString();
        } else {
            StatisticsTable loaded;
            LoadReport report;
            if (KeptTableFile::read(kept, kept.size(), *header, loaded, report, told.whyNotUsed)) {
                QSet<QString> listed(terms.cbegin(), terms.cend());
                for (int id = 0; id < loaded.years().size(); ++id) {
                    const QString year = loaded.years().text(quint32(id));
                    if (!listed.contains(year)) {
                        terms.append(year);
                        listed.insert(year);
                    }
                }
                table = std::move(loaded);
                told.used = true;
                if (progress)
                    progress(1, 1, report.rowsTaken);
                return report;
            }
        }
    } else {
        told.whyNotUsed = header ? QStringLiteral("there is none") : QStringLiteral("the copy cannot be read");
    }

    // The copy itself; the kept table is written only for the copy as it was before the load and
    // is still after it (a copy that changed meanwhile is loaded again at the next opening).
    qint64 covered = -1;
    const LoadReport report = LoadStatisticsTable(
        copyPath, levels, table, terms,
        [&](qint64 read, qint64 total, int rows) {
            covered = read;
            if (progress)
                progress(read, total, rows);
        },
        options);
    QFile::remove(keptPath);
    const auto after = HeaderFor(copyPath, levels);
    if (!header || !after || *after != *header || covered != QFileInfo(copyPath).size()) {
        told.writeFailure = QStringLiteral("the copy changed while it was read");
        return report;
    }
    try {
        const bool created = CreatePrivateFile(keptPath);
        QSaveFile out(keptPath);
        if (!out.open(QIODevice::WriteOnly))
            throw Error(out.errorString());
        try {
            KeptTableFile::write(out, table, *header, report);
        } catch (...) {
            out.cancelWriting();
            if (created)
                QFile::remove(keptPath);
            throw;
        }
        if (!CommitPrivately(out)) {
            if (created)
                QFile::remove(keptPath);
            throw Error(out.errorString());
        }
    } catch (const Error& error) {
        told.writeFailure = error.text();
        platform::WriteText(stderr, QStringLiteral("korvex: %1: %2\n").arg(QFileInfo(keptPath).fileName(), error.text()));
    }
    return report;
}

}  // namespace korvex
