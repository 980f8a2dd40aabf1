// The kept table's file: a header (what it belongs to), the generation of the server's file and
// the line count of the copy's part it covers, then the table's parts one after the other, each a
// count and its bytes as they stand in memory, with hash tables of the pupils and of each pool's
// texts, and last a checksum of everything before it. The checksum is taken part by part, so that
// a reader takes each part straight into its place and checks it there.
//
// A refresh that only appended records to the copy extends the kept table: the new bytes are
// loaded on their own, and their texts and pupils found in the hash tables or appended.

#include "statistics/kept_table.h"

#include "common/at_once.h"
#include "common/copy_validator.h"
#include "common/error.h"
#include "common/platform.h"
#include "common/prefetch.h"
#include "common/private_file.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSysInfo>
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvex {

// What a kept table says of the copy beyond its header: the generation of the server's file the
// copy was downloaded from (empty when unknown) and the number of lines of the part it covers.
struct KeptFacts {
    QString generation;
    qint64 lines = 0;
};

struct KeptIndex;
struct MappedKept;

// The table's and the pools' insides, for the kept table's file alone.
struct KeptTableFile {
    static void write(QIODevice& out, const StatisticsTable& table, const QByteArray& header, const KeptFacts& facts,
                      const LoadReport& report);
    static bool read(const std::shared_ptr<MappedKept>& mapped, StatisticsTable& table, LoadReport& report,
                     KeptIndex& index, QString& why);
    static void extend(StatisticsTable& table, const KeptIndex& index, const StatisticsTable& added);
};

namespace {

constexpr char kMagic[8] = {'K', 'O', 'R', 'V', 'E', 'X', 'K', 'T'};
constexpr quint32 kFormat = 2;
constexpr char kVersion[] = KORVEX_PROGRAM_VERSION;

// A checksum of bytes: four lanes of eight bytes, each mixed in by a multiplication (and for
// long runs, sums before them).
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
    // Megabytes of the file: eight lanes of sums of the words and sums of those sums (which
    // count each word by its place), additions only, which the processor runs side by side; they
    // are mixed in at the end.
    if (n >= 1024) {
        quint64 sums[8] = {}, ofSums[8] = {};
        for (; i + 64 <= n; i += 64) {
            quint64 words[8];
            std::memcpy(words, data + i, 64);
            for (int j = 0; j < 8; ++j) {
                sums[j] += words[j];
                ofSums[j] += sums[j];
            }
        }
        for (int j = 0; j < 8; ++j)
            lanes[j % 4] = fold(fold(lanes[j % 4], sums[j]), ofSums[j]);
    }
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

// The bytes of the copy's first `size` bytes that a kept table samples: the first and last 64 KB,
// and 4 KB at 62 places between. Nothing when they cannot be read.
std::optional<QByteArray> SampleDigest(QFile& copy, qint64 size)
{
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
    return sample.result();
}

// What a kept table belongs to. Its header is the identity (this build of the program and the
// norms) followed by the state of the copy: its size, its last change and its sampled digest.
struct CopyState {
    QByteArray identity;
    qint64 size = 0;
    qint64 modified = 0;
    QByteArray digest;
    QByteArray header() const
    {
        QByteArray header = identity;
        header.append(reinterpret_cast<const char*>(&size), sizeof size);
        header.append(reinterpret_cast<const char*>(&modified), sizeof modified);
        header.append(digest);
        return header;
    }
};
constexpr qsizetype kStateBytes = 2 * sizeof(qint64) + 32;

QByteArray IdentityOf(const NormTable& levels)
{
    QByteArray identity(kMagic, sizeof kMagic);
    identity.append(reinterpret_cast<const char*>(&kFormat), sizeof kFormat);
    identity.append(kVersion, sizeof kVersion);
    // The lists stand as this build lays them out in memory: a kept table of the same version
    // built for another system (a folder both use) is another's.
    identity.append(QSysInfo::buildAbi().toLatin1() + '\0');
    for (const auto& classNorms : levels) {
        for (const quint8 norm : classNorms)
            identity.append(char(norm));
    }
    return identity;
}

std::optional<CopyState> StateOf(const QString& copyPath, const NormTable& levels)
{
    QFile copy(copyPath);
    if (!copy.open(QIODevice::ReadOnly))
        return std::nullopt;
    CopyState state;
    state.identity = IdentityOf(levels);
    state.size = copy.size();
    state.modified = copy.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    auto digest = SampleDigest(copy, state.size);
    if (!digest)
        return std::nullopt;
    state.digest = *digest;
    return state;
}

// The copy's validator as the server forms it, "GENERATION-LENGTH" in quotes (hex digits, then
// the length of the file the copy was downloaded as): its generation, when the validator beside
// the copy names the copy's size and has that form.
// The download keeps the validator in "korvex.dob.etag" beside the copy: the validator on its
// first line, the size of the copy it came with on the second.
QString GenerationOf(const QString& copyPath, qint64 copySize)
{
    const QByteArray etag = ReadValidator(copyPath + QStringLiteral(".etag"), copySize);
    if (etag.size() < 5)
        return {};
    const QByteArray inner = etag.mid(1, etag.size() - 2);
    const qsizetype dash = inner.indexOf('-');
    const QByteArray generation = inner.left(dash), length = inner.mid(dash + 1);
    const auto all = [](const QByteArray& text, const char* allowed) {
        return !text.isEmpty() &&
               std::all_of(text.begin(), text.end(), [&](char c) { return c != 0 && std::strchr(allowed, c); });
    };
    if (dash < 0 || !all(generation, "0123456789abcdef") || length.size() > 18 || !all(length, "0123456789") ||
        length.toLongLong() != copySize)
        return {};
    return QString::fromLatin1(generation);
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
        AtOnce([&] { sumFrom(chunks / 2, chunks); }, [&] { sumFrom(0, chunks / 2); });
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
    template <class T, class Allocator>
    void list(const std::vector<T, Allocator>& list)
    {
        number(list.size());
        align();
        put(list.data(), list.size() * sizeof(T));
    }
    template <class T>
    void list(const TableList<T>& list)
    {
        number(list.size());
        align();
        put(list.viewedPart().data(), list.viewedPart().size_bytes());
        put(list.ownPart().data(), list.ownPart().size_bytes());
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

// The tables by which a refresh's texts and pupils are found among those of the kept table:
// open addressing, a slot for every text (or pupil) and half as many again at least, rounded up
// to a power of two; kNone in a free slot. The hash is of this program's own, the same in every
// run.
constexpr quint32 kNone = 0xffffffffu;

size_t SlotsFor(size_t count)
{
    size_t cells = 16;
    while (cells < count + count / 2 + 1)
        cells <<= 1;
    return cells;
}

quint64 TextHash(std::string_view bytes)
{
    return Checksum(bytes.data(), bytes.size(), 0x74657874);
}

template <class Pupil>
quint64 PupilHash(const Pupil& pupil)
{
    const quint32 texts[3] = {pupil.name, pupil.birthDate, pupil.identifier};
    return Checksum(reinterpret_cast<const char*>(texts), sizeof texts, 0x70757069);
}

// The cells of `count` keys, each placed by `hashOf(key)`. The hashes are worked out first, so
// that the cell of a key a little further on is asked for from memory while this one is placed.
template <class HashOf>
std::vector<quint32> SlotsOf(size_t count, const HashOf& hashOf)
{
    std::vector<quint32> cells(SlotsFor(count), kNone);
    const size_t mask = cells.size() - 1;
    std::vector<quint32> places(count);
    for (size_t key = 0; key < count; ++key)
        places[key] = quint32(size_t(hashOf(quint32(key))) & mask);
    constexpr size_t kAhead = 16;
    for (size_t key = 0; key < count; ++key) {
        if (key + kAhead < count)
            Prefetch(&cells[places[key + kAhead]]);
        size_t at = places[key];
        while (cells[at] != kNone)
            at = (at + 1) & mask;
        cells[at] = quint32(key);
    }
    return cells;
}

// The key in `cells` for which `same(key)` holds, starting at `hash`; keys at or beyond `count`
// are not looked at.
template <class Same>
std::optional<quint32> FindInSlots(std::span<const quint32> cells, quint64 hash, quint32 count, const Same& same)
{
    const size_t mask = cells.size() - 1;
    size_t at = size_t(hash) & mask;
    for (size_t probes = 0; probes < cells.size(); ++probes, at = (at + 1) & mask) {
        const quint32 key = cells[at];
        if (key == kNone)
            return std::nullopt;
        if (key < count && same(key))
            return key;
    }
    return std::nullopt;
}

constexpr int kPools = 5;

}  // namespace

// The kept file mapped, its header read.
struct MappedKept {
    MappedFile file;
    const char* data = nullptr;
    size_t size = 0;
    CopyState state;     // the copy as it was when the kept table was written
    QString generation;  // of the server's file the copy came from then
    explicit MappedKept(const QString& path) : file(path) {}
};

// What an extension finds the old texts and pupils by, in the mapped file.
struct KeptIndex {
    std::array<std::span<const quint32>, kPools> texts;
    std::span<const quint32> pupils;
    std::span<const quint32> places;  // the order of the names as it was kept
    std::shared_ptr<const void> keep;
    KeptFacts facts;
};

namespace {

// Maps the kept table and reads its header: nothing when it was not written by this build with
// these norms, or cannot be mapped.
std::shared_ptr<MappedKept> MapKept(const QString& path, const QByteArray& identity, QString& why)
{
    auto mapped = std::make_shared<MappedKept>(path);
    QFile& file = mapped->file.file;
    const qint64 size = file.size();
    if (!file.open(QIODevice::ReadOnly) || size < qint64(sizeof(quint64)) || !(mapped->file.data = file.map(0, size))) {
        why = QStringLiteral("it cannot be mapped: %1").arg(file.errorString());
        return nullptr;
    }
    mapped->data = reinterpret_cast<const char*>(mapped->file.data);
    mapped->size = size_t(size);
    FileReader in(mapped->data, mapped->size - sizeof(quint64));
    const auto headerSize = in.number();
    const char* written = headerSize && *headerSize == quint64(identity.size() + kStateBytes)
                              ? in.take(size_t(*headerSize))
                              : nullptr;
    if (!written || std::memcmp(written, identity.constData(), size_t(identity.size())) != 0) {
        why = QStringLiteral("it belongs to another version or other norms");
        return nullptr;
    }
    CopyState& state = mapped->state;
    state.identity = identity;
    std::memcpy(&state.size, written + identity.size(), sizeof state.size);
    std::memcpy(&state.modified, written + identity.size() + sizeof state.size, sizeof state.modified);
    state.digest = QByteArray(written + identity.size() + 2 * sizeof(qint64), 32);
    // Trusted only once the checksum is found right (KeptTableFile::read), which reads it again.
    if (!in.text(mapped->generation)) {
        why = QStringLiteral("it is cut short");
        return nullptr;
    }
    return mapped;
}

}  // namespace

void KeptTableFile::write(QIODevice& file, const StatisticsTable& table, const QByteArray& header,
                          const KeptFacts& facts, const LoadReport& report)
{
    FileWriter out(file);
    out.number(quint64(header.size()));
    out.put(header.constData(), size_t(header.size()));
    out.text(facts.generation);
    out.number(quint64(facts.lines));
    out.number(quint64(report.rowsTaken));
    out.number(quint64(report.malformedLines));
    out.number(quint64(report.firstMalformedLine));
    out.text(report.firstReason);
    out.text(report.message);
    out.list(table.m_rows);
    out.list(table.m_groups);
    out.list(table.m_pupils);
    out.list(SlotsOf(table.m_pupils.size(), [&](quint32 pupil) { return PupilHash(table.m_pupils[pupil]); }));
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
        out.list(SlotsOf(size_t(pool->size()), [pool](quint32 id) { return TextHash(pool->bytes(id)); }));
    }
    // The order of the names, worked out now if it is not yet.
    out.list(table.nameOrder());
    out.end();
}

bool KeptTableFile::read(const std::shared_ptr<MappedKept>& mapped, StatisticsTable& table, LoadReport& report,
                         KeptIndex& index, QString& why)
{
    const char* const data = mapped->data;
    const size_t size = mapped->size;
    quint64 sum;
    std::memcpy(&sum, data + size - sizeof sum, sizeof sum);
    if (FileChecksum(data, size - sizeof sum) != sum) {
        why = QStringLiteral("it is damaged");
        return false;
    }
    // The parts; the checksum says they are as written, these tests that they are whole.
    why = QStringLiteral("its parts do not add up");
    FileReader in(data, size - sizeof sum);
    const auto headerSize = in.number();
    if (!headerSize || !in.take(size_t(*headerSize)) || !in.text(index.facts.generation))
        return false;
    const auto lines = in.number();
    const auto rows = in.number(), malformed = in.number(), first = in.number();
    if (!lines || !rows || !malformed || !first || !in.text(report.firstReason) || !in.text(report.message))
        return false;
    index.facts.lines = qint64(*lines);
    size_t n = 0;
    const std::shared_ptr<const void> keep(mapped, &mapped->file);
    index.keep = keep;
    // Slots: a power of two, more of them than keys.
    const auto cells = [&](size_t keys, std::span<const quint32>& span) {
        size_t count = 0;
        const auto* at = in.list<quint32>(count);
        if (!at || count <= keys || (count & (count - 1)) != 0)
            return false;
        span = {at, count};
        return true;
    };
    const auto* rowData = in.list<StatisticsTable::Row>(n);
    if (!rowData || n != *rows)
        return false;
    table.m_rows.view(rowData, n, keep);
    const auto* groups = in.list<StatisticsTable::Group>(n);
    if (!groups)
        return false;
    table.m_groups.assign(groups, groups + n);
    const auto* pupils = in.list<StatisticsTable::Pupil>(n);
    if (!pupils || !cells(n, index.pupils))
        return false;
    table.m_pupils.view(pupils, n, keep);
    const char* percent = in.align() ? in.take(sizeof table.m_percent) : nullptr;
    if (!percent)
        return false;
    std::memcpy(&table.m_percent, percent, sizeof table.m_percent);
    int p = 0;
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
        if (!range || !cells(texts, index.texts[size_t(p++)]))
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
    index.places = {places, n};
    // The order of the names as it was kept, taken when it is first asked for.
    table.m_nameOrder->make = [kept = index.places, keep](const StatisticsTable&, std::vector<quint32>& out) {
        out.assign(kept.begin(), kept.end());
    };
    report.rowsTaken = int(*rows);
    report.malformedLines = int(*malformed);
    report.firstMalformedLine = int(*first);
    why.clear();
    return true;
}

void KeptTableFile::extend(StatisticsTable& table, const KeptIndex& index, const StatisticsTable& added)
{
    using Group = StatisticsTable::Group;
    using Pupil = StatisticsTable::Pupil;
    using Row = StatisticsTable::Row;
    // Every text of the refresh, in its order: the kept one's number, or appended.
    TextPool* const pools[kPools] = {&table.m_years, &table.m_classes, &table.m_names, &table.m_birthDates,
                                     &table.m_identifiers};
    const TextPool* const addedPools[kPools] = {&added.m_years, &added.m_classes, &added.m_names,
                                                &added.m_birthDates, &added.m_identifiers};
    std::array<std::vector<quint32>, kPools> ids;
    std::array<quint32, kPools> kept{};
    for (int p = 0; p < kPools; ++p) {
        TextPool& pool = *pools[p];
        kept[p] = quint32(pool.size());
        ids[p].resize(size_t(addedPools[p]->size()));
        for (quint32 id = 0; id < ids[p].size(); ++id) {
            const std::string_view bytes = addedPools[p]->bytes(id);
            const auto found = FindInSlots(index.texts[p], TextHash(bytes), kept[p],
                                           [&](quint32 old) { return pool.bytes(old) == bytes; });
            ids[p][id] = found ? *found : pool.append(bytes);
        }
    }
    // The groups, a few dozen: found in a table made here.
    QHash<quint64, quint32> groupOf;
    const auto keyOf = [](const Group& group) { return quint64(group.year) << 32 | group.classText; };
    for (size_t g = 0; g < table.m_groups.size(); ++g)
        groupOf.insert(keyOf(table.m_groups[g]), quint32(g));
    std::vector<quint32> groups(added.m_groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        const Group group{ids[0][added.m_groups[g].year], ids[1][added.m_groups[g].classText]};
        auto at = groupOf.constFind(keyOf(group));
        if (at == groupOf.cend()) {
            at = groupOf.insert(keyOf(group), quint32(table.m_groups.size()));
            table.m_groups.push_back(group);
        }
        groups[g] = *at;
    }
    // The pupils: one with a new text is new; the others are looked for.
    const auto keptPupils = quint32(table.m_pupils.size());
    std::vector<quint32> pupils(added.m_pupils.size());
    for (size_t i = 0; i < pupils.size(); ++i) {
        const Pupil& addedPupil = added.m_pupils[i];
        const Pupil pupil{ids[2][addedPupil.name], ids[3][addedPupil.birthDate], ids[4][addedPupil.identifier]};
        std::optional<quint32> found;
        if (pupil.name < kept[2] && pupil.birthDate < kept[3] && pupil.identifier < kept[4]) {
            found = FindInSlots(index.pupils, PupilHash(pupil), keptPupils, [&](quint32 old) {
                const Pupil& other = table.m_pupils[old];
                return other.name == pupil.name && other.birthDate == pupil.birthDate &&
                       other.identifier == pupil.identifier;
            });
        }
        if (!found) {
            found = quint32(table.m_pupils.size());
            table.m_pupils.push_back(pupil);
        }
        pupils[i] = *found;
    }
    table.m_rows.reserve(table.m_rows.size() + added.m_rows.size());
    for (size_t r = 0; r < added.m_rows.size(); ++r) {
        Row row = added.m_rows[r];
        row.pupil = pupils[row.pupil];
        row.group = groups[row.group];
        table.m_rows.push_back(row);
    }
    // The order of the names: the kept one with the new names placed among the old, worked out
    // when it is first asked for (the window has it done on a thread of its own).
    StatisticsTable::NameOrder& order = *table.m_nameOrder;
    order.make = [places = index.places, keep = index.keep](const StatisticsTable& whole, std::vector<quint32>& out) {
        const TextPool& names = whole.m_names;
        const size_t old = places.size(), all = size_t(names.size());
        std::vector<quint32> byPlace(old, kNone);
        for (size_t id = 0; id < old; ++id) {
            if (places[id] < old)
                byPlace[places[id]] = quint32(id);
        }
        if (std::find(byPlace.begin(), byPlace.end(), kNone) != byPlace.end()) {
            // Not an order of the kept names: all of them sorted anew.
            std::vector<quint32> every(all);
            std::iota(every.begin(), every.end(), 0);
            every = InOrdinalOrder(names, std::move(every));
            out.resize(all);
            for (size_t place = 0; place < all; ++place)
                out[every[place]] = quint32(place);
            return;
        }
        std::vector<quint32> fresh(all - old);
        std::iota(fresh.begin(), fresh.end(), quint32(old));
        fresh = InOrdinalOrder(names, std::move(fresh));
        // Before each new name in its order, this many of the old ones.
        std::vector<size_t> before(fresh.size());
        size_t low = 0;
        for (size_t j = 0; j < fresh.size(); ++j) {
            const std::string_view name = names.bytes(fresh[j]);
            low = size_t(std::partition_point(byPlace.begin() + std::ptrdiff_t(low), byPlace.end(),
                                              [&](quint32 id) { return Utf16Less(names.bytes(id), name); }) -
                         byPlace.begin());
            before[j] = low;
        }
        out.resize(all);
        size_t j = 0;
        for (size_t place = 0; place < old; ++place) {
            while (j < before.size() && before[j] <= place)
                ++j;
            out[byPlace[place]] = quint32(place + j);
        }
        for (j = 0; j < fresh.size(); ++j)
            out[fresh[j]] = quint32(before[j] + j);
    };
}

QString KeptTablePath(const QString& copyPath)
{
    return QFileInfo(copyPath).absolutePath() + QStringLiteral("/korvex_table.cache");
}

QString SecondKeptTablePath(const QString& copyPath)
{
    return QFileInfo(copyPath).absolutePath() + QStringLiteral("/korvex_table.2.cache");
}

namespace {

// Why a kept table of the copy's first `kept.size` bytes cannot be extended to the copy as it is
// now by the records after them; an empty text when it can. The old bytes must surely be as they
// were: the server's file not rewritten since (the same generation, named by a validator of the
// copy's present size), the copy longer, the kept part ending with a whole line, and its sampled
// bytes the same at the same places.
QString WhyNotExtended(const QString& copyPath, const CopyState& kept, const QString& keptGeneration,
                       const CopyState& now, const QString& generation)
{
    if (keptGeneration.isEmpty())
        return QStringLiteral("it has no generation of the server's file");
    if (generation.isEmpty())
        return QStringLiteral("the copy has no validator of its size");
    if (generation != keptGeneration)
        return QStringLiteral("the server's file was rewritten since");
    if (now.size <= kept.size || kept.size <= 0)
        return QStringLiteral("the copy is not longer");
    QFile copy(copyPath);
    if (!copy.open(QIODevice::ReadOnly) || !copy.seek(kept.size - 1) || copy.read(1) != "\n")
        return QStringLiteral("its part of the copy does not end with a line end");
    if (SampleDigest(copy, kept.size) != kept.digest)
        return QStringLiteral("its part of the copy changed");
    return {};
}

// The report of a load of the whole copy, from that of its kept part and that of the records
// after it (whose lines are counted from the first line after the kept part).
LoadReport JoinReports(const LoadReport& kept, qint64 keptLines, const LoadReport& added, const QString& copyPath)
{
    LoadReport report = kept;
    report.rowsTaken += added.rowsTaken;
    if (report.malformedLines == 0 && added.malformedLines > 0) {
        report.firstMalformedLine = int(keptLines) + added.firstMalformedLine;
        report.firstReason = added.firstReason;
    }
    report.malformedLines += added.malformedLines;
    if (report.malformedLines > 0)
        report.message = MalformedLinesMessage(report, copyPath);
    return report;
}

// The records after the kept part: the copy from `from` to `to`, as far as it reached when the
// opening began.
std::optional<QByteArray> ReadPart(const QString& copyPath, qint64 from, qint64 to)
{
    QFile copy(copyPath);
    if (!copy.open(QIODevice::ReadOnly) || !copy.seek(from))
        return std::nullopt;
    QByteArray part = copy.read(to - from);
    if (part.size() != to - from)
        return std::nullopt;
    return part;
}

// The lines of the copy's first `covered` bytes, which end with a line end; nothing otherwise.
std::optional<qint64> CountLines(const QString& copyPath, qint64 covered)
{
    QFile copy(copyPath);
    if (covered <= 0 || !copy.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return std::nullopt;
    std::vector<char> buffer(size_t(1) << 20);
    qint64 lines = 0, left = covered;
    char last = 0;
    while (left > 0) {
        const qint64 got = copy.read(buffer.data(), std::min<qint64>(left, qint64(buffer.size())));
        if (got <= 0)
            return std::nullopt;
        lines += std::count(buffer.data(), buffer.data() + got, '\n');
        last = buffer[size_t(got - 1)];
        left -= got;
    }
    if (last != '\n')
        return std::nullopt;
    return lines;
}

}  // namespace

LoadReport OpenStatisticsTable(const QString& copyPath, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress, KeptTableUse* use,
                               const LoadOptions& options, bool keepAtOnce)
{
    KeptTableUse own;
    KeptTableUse& told = use ? *use : own;
    told = {};
    const QString places[] = {KeptTablePath(copyPath), SecondKeptTablePath(copyPath)};
    const auto state = StateOf(copyPath, levels);
    const QString generation = state ? GenerationOf(copyPath, state->size) : QString();

    // The kept table as it is when the copy is as it was; else one that can be extended by the
    // records after its part, the one that covers most.
    std::shared_ptr<MappedKept> mapped;
    int mappedPlace = 0;
    bool same = false;
    told.whyNotUsed = state ? QStringLiteral("there is none") : QStringLiteral("the copy cannot be read");
    for (int i = 0; i < 2; ++i) {
        const QString& place = places[i];
        if (!state || same || !QFileInfo::exists(place))
            continue;
        if (!platform::OwnedByCurrentUser(place)) {
            told.whyNotUsed = QStringLiteral("another user wrote it");
            continue;
        }
        QString why;
        const auto candidate = MapKept(place, state->identity, why);
        if (candidate && candidate->state.header() == state->header()) {
            mapped = candidate;
            mappedPlace = i;
            same = true;
        } else if (candidate) {
            why = WhyNotExtended(copyPath, candidate->state, candidate->generation, *state, generation);
            if (why.isEmpty() && (!mapped || candidate->state.size > mapped->state.size)) {
                mapped = candidate;
                mappedPlace = i;
            }
        }
        if (!mapped)
            told.whyNotUsed = why;
    }
    if (mapped) {
        told.whyNotUsed.clear();
        StatisticsTable loaded;
        LoadReport report;
        KeptIndex index;
        if (KeptTableFile::read(mapped, loaded, report, index, told.whyNotUsed) && !same) {
            try {
                const auto part = ReadPart(copyPath, mapped->state.size, state->size);
                if (!part)
                    throw Error(QStringLiteral("the copy's new records cannot be read"));
                QBuffer buffer;
                buffer.setData(*part);
                buffer.open(QIODevice::ReadOnly);
                StatisticsTable added;
                QStringList addedTerms;
                const LoadReport addedReport =
                    LoadStatisticsTable(buffer, copyPath, levels, added, addedTerms, {}, options);
                KeptTableFile::extend(loaded, index, added);
                report = JoinReports(report, index.facts.lines, addedReport, copyPath);
                told.extended = true;
                told.toWrite = true;
                told.copyPath = copyPath;
                told.header = state->header();
                told.levels = levels;
                told.report = report;
                told.covered = state->size;
                told.generation = generation;
                told.lines = index.facts.lines + part->count('\n');
                told.extendedPlace = mappedPlace;
            } catch (const Error& error) {
                told.whyNotUsed = error.text();
            }
        }
        if (told.whyNotUsed.isEmpty()) {
            AppendSchoolYears(loaded, terms);
            table = std::move(loaded);
            told.used = true;
            if (progress)
                progress(1, 1, report.rowsTaken);
            if (told.toWrite && keepAtOnce)
                KeepStatisticsTable(told, table);
            return report;
        }
        // Unmapped, so that it can be removed (Windows cannot remove a mapped file).
        mapped.reset();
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
    for (const QString& place : places)
        QFile::remove(place);
    if (!state) {
        told.writeFailure = QStringLiteral("the copy cannot be read");
        return report;
    }
    told.toWrite = true;
    told.copyPath = copyPath;
    told.header = state->header();
    told.levels = levels;
    told.report = report;
    told.covered = covered;
    told.generation = generation;
    told.lines = -1;
    if (keepAtOnce)
        KeepStatisticsTable(told, table);
    return report;
}

bool KeepStatisticsTable(KeptTableUse& use, const StatisticsTable& table)
{
    if (!use.toWrite)
        return false;
    use.toWrite = false;
    const auto now = StateOf(use.copyPath, use.levels);
    if (!now || now->header() != use.header || use.covered != QFileInfo(use.copyPath).size()) {
        use.writeFailure = QStringLiteral("the copy changed while it was read");
        return false;
    }
    // The generation only while the validator still names it, and the lines only where a later
    // refresh can extend the kept table.
    KeptFacts facts;
    if (!use.generation.isEmpty() && GenerationOf(use.copyPath, use.covered) == use.generation) {
        const auto lines = use.lines >= 0 ? std::optional<qint64>(use.lines) : CountLines(use.copyPath, use.covered);
        if (lines) {
            facts.generation = use.generation;
            facts.lines = *lines;
        }
    }
    // In the first place; in the second when the first cannot be replaced (on Windows, while a
    // table maps it), or first in the place the extended table did not come from (it maps that
    // one). The other one is then stale.
    QString places[] = {KeptTablePath(use.copyPath), SecondKeptTablePath(use.copyPath)};
    if (use.extendedPlace == 0)
        std::swap(places[0], places[1]);
    for (int i = 0; i < 2; ++i) {
        const QString& keptPath = places[i];
        try {
            const bool created = CreatePrivateFile(keptPath);
            QSaveFile out(keptPath);
            if (!out.open(QIODevice::WriteOnly))
                throw Error(out.errorString());
            try {
                KeptTableFile::write(out, table, use.header, facts, use.report);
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
            QFile::remove(places[1 - i]);
            use.writeFailure.clear();
            return true;
        } catch (const Error& error) {
            if (use.writeFailure.isEmpty())
                use.writeFailure = error.text();
            // With no file in the first place, nothing there stood in the way: no second try.
            if (i == 1 || !QFileInfo::exists(keptPath))
                break;
        }
    }
    platform::WriteText(stderr, QStringLiteral("korvex: %1: %2\n").arg(QFileInfo(places[0]).fileName(), use.writeFailure));
    return false;
}

}  // namespace korvex
