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
#include <QSysInfo>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvex {

// The table's and the pools' insides, for the kept table's file alone.
struct KeptTableFile {
    static void write(QIODevice& out, const StatisticsTable& table, const QByteArray& header, const LoadReport& report);
    static bool read(const QString& path, const QByteArray& header, StatisticsTable& table, LoadReport& report,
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
    // The lists stand as this build lays them out in memory: a kept table of the same version
    // built for another system (a folder both use) is another's.
    header.append(QSysInfo::buildAbi().toLatin1() + '\0');
    header.append(reinterpret_cast<const char*>(&size), sizeof size);
    header.append(reinterpret_cast<const char*>(&modified), sizeof modified);
    header.append(sample.result());
    for (const auto& classNorms : levels) {
        for (const quint8 norm : classNorms)
            header.append(char(norm));
    }
    return header;
}

constexpr size_t kChunk = size_t(1) << 20;  // the checksum is taken of each megabyte, then of theirs
constexpr size_t kAlign = 64;                // where each list begins, from the file's start

// The checksum of the file's bytes before `end`.
quint64 FileChecksum(const char* data, size_t end)
{
    const size_t chunks = (end + kChunk - 1) / kChunk;
    std::vector<quint64> sums(chunks);
    const auto sumFrom = [&](size_t first, size_t last) {
        for (size_t c = first; c < last; ++c)
            sums[c] = Checksum(data + c * kChunk, std::min(kChunk, end - c * kChunk), c);
    };
    // A large file on two threads.
    if (chunks >= 8) {
        std::thread other(sumFrom, chunks / 2, chunks);
        sumFrom(0, chunks / 2);
        other.join();
    } else {
        sumFrom(0, chunks);
    }
    return Checksum(reinterpret_cast<const char*>(sums.data()), sums.size() * sizeof(quint64), end);
}

// Writes the file a megabyte at a time, taking each one's checksum.
class FileWriter {
public:
    explicit FileWriter(QIODevice& out) : m_out(out) { m_chunk.reserve(kChunk); }
    void put(const void* data, size_t bytes)
    {
        const char* at = static_cast<const char*>(data);
        while (bytes > 0) {
            const size_t now = std::min(bytes, kChunk - m_chunk.size());
            m_chunk.append(at, now);
            at += now;
            bytes -= now;
            m_written += now;
            if (m_chunk.size() == kChunk)
                flush();
        }
    }
    void zeros(size_t bytes)
    {
        static const char none[4096] = {};
        for (; bytes > 0; bytes -= std::min(bytes, sizeof none))
            put(none, std::min(bytes, sizeof none));
    }
    void align() { zeros((kAlign - m_written % kAlign) % kAlign); }
    void number(quint64 value) { put(&value, sizeof value); }
    template <class List>
    void list(const List& list)
    {
        number(list.size());
        align();
        put(list.data(), list.size() * sizeof(list[0]));
    }
    void text(const QString& text)
    {
        number(quint64(text.size()));
        put(text.constData(), size_t(text.size()) * sizeof(QChar));
    }
    // The checksum last.
    void end()
    {
        flush();
        const quint64 sum = Checksum(reinterpret_cast<const char*>(m_sums.data()), m_sums.size() * sizeof(quint64), m_written);
        write(&sum, sizeof sum);
    }

private:
    void flush()
    {
        if (m_chunk.empty())
            return;
        m_sums.push_back(Checksum(m_chunk.data(), m_chunk.size(), m_sums.size()));
        write(m_chunk.data(), m_chunk.size());
        m_chunk.clear();
    }
    void write(const void* data, size_t bytes)
    {
        if (m_out.write(static_cast<const char*>(data), qint64(bytes)) != qint64(bytes))
            throw Error(QStringLiteral("not written whole (a full disk?): %1").arg(m_out.errorString()));
    }

    QIODevice& m_out;
    std::string m_chunk;
    std::vector<quint64> m_sums;
    size_t m_written = 0;
};

// Reads the mapped file's parts where they stand; nothing past its end.
class FileReader {
public:
    FileReader(const char* data, size_t size) : m_base(data), m_at(data), m_end(data + size) {}
    const char* take(size_t bytes)
    {
        if (bytes > size_t(m_end - m_at))
            return nullptr;
        const char* at = m_at;
        m_at += bytes;
        return at;
    }
    std::optional<quint64> number()
    {
        const char* at = take(sizeof(quint64));
        if (!at)
            return std::nullopt;
        quint64 value;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    bool align()
    {
        const size_t offset = size_t(m_at - m_base);
        return take((kAlign - offset % kAlign) % kAlign) != nullptr;
    }
    // `count` values of `each` bytes: where they stand, or nothing.
    template <class T>
    const T* list(size_t& count)
    {
        const auto n = number();
        if (!n || !align() || *n > size_t(m_end - m_at) / sizeof(T))
            return nullptr;
        count = size_t(*n);
        return reinterpret_cast<const T*>(take(count * sizeof(T)));
    }
    bool text(QString& text)
    {
        const auto n = number();
        if (!n || *n > size_t(m_end - m_at) / sizeof(QChar))
            return false;
        text = QString(reinterpret_cast<const QChar*>(take(size_t(*n) * sizeof(QChar))), qsizetype(*n));
        return true;
    }
    bool atEnd() const { return m_at == m_end; }

private:
    const char* m_base;
    const char* m_at;
    const char* m_end;
};

// The kept file, mapped for as long as a table's lists are views of it.
struct MappedFile {
    QFile file;
    uchar* data = nullptr;
    explicit MappedFile(const QString& path) : file(path) {}
    ~MappedFile()
    {
        if (data)
            file.unmap(data);
    }
};

}  // namespace

void KeptTableFile::write(QIODevice& file, const StatisticsTable& table, const QByteArray& header,
                          const LoadReport& report)
{
    FileWriter out(file);
    out.number(quint64(header.size()));
    out.put(header.constData(), size_t(header.size()));
    out.number(quint64(report.rowsTaken));
    out.number(quint64(report.malformedLines));
    out.number(quint64(report.firstMalformedLine));
    out.text(report.firstReason);
    out.text(report.message);
    out.list(table.m_rows);
    out.list(table.m_groups);
    out.list(table.m_pupils);
    out.align();
    out.put(&table.m_percent, sizeof table.m_percent);
    for (const TextPool* pool : {&table.m_years, &table.m_classes, &table.m_names, &table.m_birthDates,
                                 &table.m_identifiers}) {
        out.list(pool->m_starts);
        out.list(pool->m_wraps);
        // The range of the texts as it stands, block after block: each block as far as its texts
        // reach, then zeros to the next block; the last one as far as its texts reach.
        const size_t blocks = pool->m_blocks.size();
        std::vector<quint64> used(blocks, 0);
        for (int id = 0; id < pool->size(); ++id) {
            const quint64 start = pool->start(quint32(id));
            const std::string_view bytes = pool->bytes(quint32(id));
            const quint64 end = start + quint64(bytes.data() + bytes.size() - pool->placeOf(start));
            for (quint64 b = start >> TextPool::kBlockBits; b <= (end - 1) >> TextPool::kBlockBits; ++b)
                used[b] = std::max(used[b], std::min(end, (b + 1) << TextPool::kBlockBits) - (b << TextPool::kBlockBits));
        }
        out.number(blocks);
        out.number(blocks ? used.back() : 0);
        out.align();
        for (size_t b = 0; b < blocks; ++b) {
            out.put(pool->m_blocks[b], size_t(used[b]));
            if (b + 1 < blocks)
                out.zeros(size_t(TextPool::kBlockSize - used[b]));
        }
    }
    // The order of the names, worked out now if it is not yet.
    out.list(table.nameOrder());
    out.end();
}

bool KeptTableFile::read(const QString& path, const QByteArray& header, StatisticsTable& table, LoadReport& report,
                         QString& why)
{
    auto mapped = std::make_shared<MappedFile>(path);
    const qint64 size = mapped->file.size();
    if (!mapped->file.open(QIODevice::ReadOnly) || size < qint64(sizeof(quint64)) ||
        !(mapped->data = mapped->file.map(0, size))) {
        why = QStringLiteral("it cannot be mapped: %1").arg(mapped->file.errorString());
        return false;
    }
    const char* const data = reinterpret_cast<const char*>(mapped->data);
    FileReader in(data, size_t(size) - sizeof(quint64));
    const auto headerSize = in.number();
    const char* written = headerSize && *headerSize == quint64(header.size()) ? in.take(size_t(*headerSize)) : nullptr;
    if (!written || std::memcmp(written, header.constData(), size_t(header.size())) != 0) {
        why = QStringLiteral("it belongs to another copy, version or norms");
        return false;
    }
    quint64 sum;
    std::memcpy(&sum, data + size - qint64(sizeof sum), sizeof sum);
    if (FileChecksum(data, size_t(size) - sizeof sum) != sum) {
        why = QStringLiteral("it is damaged");
        return false;
    }
    // The parts; the checksum says they are as written, these tests that they are whole.
    why = QStringLiteral("its parts do not add up");
    const auto rows = in.number(), malformed = in.number(), first = in.number();
    if (!rows || !malformed || !first || !in.text(report.firstReason) || !in.text(report.message))
        return false;
    size_t n = 0;
    const std::shared_ptr<const void> keep = mapped;
    const auto* rowData = in.list<StatisticsTable::Row>(n);
    if (!rowData || n != *rows)
        return false;
    table.m_rows.view(rowData, n, keep);
    const auto* groups = in.list<StatisticsTable::Group>(n);
    if (!groups)
        return false;
    table.m_groups.assign(groups, groups + n);
    const auto* pupils = in.list<StatisticsTable::Pupil>(n);
    if (!pupils)
        return false;
    table.m_pupils.view(pupils, n, keep);
    const char* percent = in.align() ? in.take(sizeof table.m_percent) : nullptr;
    if (!percent)
        return false;
    std::memcpy(&table.m_percent, percent, sizeof table.m_percent);
    for (TextPool* pool :
         {&table.m_years, &table.m_classes, &table.m_names, &table.m_birthDates, &table.m_identifiers}) {
        size_t texts = 0, wraps = 0;
        const auto* starts = in.list<quint32>(texts);
        const auto* wrapData = starts ? in.list<quint32>(wraps) : nullptr;
        const auto blocks = in.number(), lastUsed = in.number();
        if (!wrapData || !blocks || !lastUsed || !in.align() || *blocks > (quint64(1) << 32) || *lastUsed > TextPool::kBlockSize)
            return false;
        const quint64 rangeBytes = *blocks ? ((*blocks - 1) << TextPool::kBlockBits) + *lastUsed : 0;
        const char* range = in.take(size_t(rangeBytes));
        if (!range)
            return false;
        pool->m_starts.view(starts, texts, keep);
        pool->m_wraps.assign(wrapData, wrapData + wraps);
        pool->m_blocks.clear();
        for (quint64 b = 0; b < *blocks; ++b)
            pool->m_blocks.push_back(const_cast<char*>(range) + (b << TextPool::kBlockBits));
        // A text added later goes into a block of its own memory.
        pool->m_end = *blocks << TextPool::kBlockBits;
    }
    const auto* places = in.list<quint32>(n);
    if (!places || n != size_t(table.m_names.size()) || !in.atEnd())
        return false;
    StatisticsTable::NameOrder& order = *table.m_nameOrder;
    std::call_once(order.made, [&] { order.places.assign(places, places + n); });
    report.rowsTaken = int(*rows);
    report.malformedLines = int(*malformed);
    report.firstMalformedLine = int(*first);
    why.clear();
    return true;
}

QString KeptTablePath(const QString& copyPath)
{
    return QFileInfo(copyPath).absolutePath() + QStringLiteral("/korvex_table.cache");
}

LoadReport OpenStatisticsTable(const QString& copyPath, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress, KeptTableUse* use,
                               const LoadOptions& options, bool keepAtOnce)
{
    KeptTableUse own;
    KeptTableUse& told = use ? *use : own;
    told = {};
    const QString keptPath = KeptTablePath(copyPath);
    const auto header = HeaderFor(copyPath, levels);

    if (header && QFileInfo::exists(keptPath)) {
        if (!platform::OwnedByCurrentUser(keptPath)) {
            told.whyNotUsed = QStringLiteral("another user wrote it");
        } else {
            StatisticsTable loaded;
            LoadReport report;
            if (KeptTableFile::read(keptPath, *header, loaded, report, told.whyNotUsed)) {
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
    if (!header) {
        told.writeFailure = QStringLiteral("the copy cannot be read");
        return report;
    }
    told.toWrite = true;
    told.copyPath = copyPath;
    told.header = *header;
    told.levels = levels;
    told.report = report;
    told.covered = covered;
    if (keepAtOnce)
        KeepStatisticsTable(told, table);
    return report;
}

bool KeepStatisticsTable(KeptTableUse& use, const StatisticsTable& table)
{
    if (!use.toWrite)
        return false;
    use.toWrite = false;
    const QString keptPath = KeptTablePath(use.copyPath);
    const auto now = HeaderFor(use.copyPath, use.levels);
    if (!now || *now != use.header || use.covered != QFileInfo(use.copyPath).size()) {
        use.writeFailure = QStringLiteral("the copy changed while it was read");
        return false;
    }
    try {
        const bool created = CreatePrivateFile(keptPath);
        QSaveFile out(keptPath);
        if (!out.open(QIODevice::WriteOnly))
            throw Error(out.errorString());
        try {
            KeptTableFile::write(out, table, use.header, use.report);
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
        use.writeFailure = error.text();
        platform::WriteText(stderr, QStringLiteral("korvex: %1: %2\n").arg(QFileInfo(keptPath).fileName(), error.text()));
        return false;
    }
    return true;
}

}  // namespace korvex
