#include "statistics/csv_export.h"

#include "common/codepage.h"
#include "common/error.h"
#include "common/platform.h"
#include "common/prefetch.h"
#include "common/private_file.h"

#include <QDir>
#include <QIODevice>
#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace korvex {

namespace {

// Windows-1250 byte of every character that has one (0: none), for the characters from U+0080.
// Built once from the program's code page converter.
const std::array<quint8, 0x10000>& CodePageBytes()
{
    static const auto table = [] {
        auto bytes = std::make_unique<std::array<quint8, 0x10000>>();
        bytes->fill(0);
        for (int b = 0x80; b <= 0xFF; ++b) {
            const char byte = char(b);
            const QString decoded = DecodeText(QByteArrayView(&byte, 1));
            if (decoded.size() == 1 && decoded[0] != QChar::ReplacementCharacter && !decoded[0].isSurrogate())
                (*bytes)[decoded[0].unicode()] = quint8(b);
        }
        return bytes;
    }();
    return *table;
}

void AppendEncoded(QByteArray& out, QStringView text)
{
    const auto& bytes = CodePageBytes();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            out += char(unit);
        } else if (const quint8 byte = bytes[unit]) {
            out += char(byte);
        } else {
            // A pair of surrogates is one character: one "?".
            if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                ++i;
            out += '?';
        }
    }
}

// Writes the Windows-1250 bytes of a kept text of the table (valid UTF-8) at `out`: a character
// without a byte, one above U+FFFF too, is one "?". Never more bytes than the text has; runs of
// eight ASCII bytes are copied as they are.
char* PutEncoded(char* out, std::string_view text, const std::array<quint8, 0x10000>& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        while (end - p >= 8) {
            quint64 eight;
            std::memcpy(&eight, p, 8);
            if (eight & 0x8080808080808080ull)
                break;
            std::memcpy(out, &eight, 8);
            p += 8;
            out += 8;
        }
        if (p == end)
            break;
        const unsigned lead = *p;
        if (lead < 0x80) {
            *out++ = char(lead);
            ++p;
            continue;
        }
        char16_t unit = 0;
        if (lead < 0xe0) {
            unit = char16_t((lead & 0x1f) << 6 | (p[1] & 0x3f));
            p += 2;
        } else if (lead < 0xf0) {
            unit = char16_t((lead & 0x0f) << 12 | (p[1] & 0x3f) << 6 | (p[2] & 0x3f));
            p += 3;
        } else {
            p += 4;
        }
        const quint8 byte = unit ? bytes[unit] : 0;
        *out++ = byte ? char(byte) : '?';
    }
    return out;
}

// A cell that a spreadsheet would read as a formula.
bool LooksLikeFormula(std::string_view text)
{
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
}

// The digits of a number with a text after it, in eight bytes (the last one tells how many are
// used): copied whole, so that the row's room needs eight bytes to spare.
struct ShortCell {
    char text[7];
    quint8 size;
};
template <size_t Count>
constexpr std::array<ShortCell, Count> MakeShortCells(const char* suffix)
{
    std::array<ShortCell, Count> cells{};
    for (size_t n = 0; n < Count; ++n) {
        ShortCell& cell = cells[n];
        const int digits = n >= 100 ? 3 : n >= 10 ? 2 : 1;
        for (int i = digits - 1, v = int(n); i >= 0; --i, v /= 10)
            cell.text[i] = char('0' + v % 10);
        int size = digits;
        for (const char* c = suffix; *c; ++c)
            cell.text[size++] = *c;
        cell.size = quint8(size);
    }
    return cells;
}
// The operation cell's three numbers (reached/correct=percent%;), and the average at the line's end.
constexpr auto kReachedCells = MakeShortCells<256>("/");
constexpr auto kCorrectCells = MakeShortCells<256>("=");
constexpr auto kPercentCells = MakeShortCells<1000>("%;");
constexpr auto kAverageCells = MakeShortCells<1000>(";\r\n");

char* PutShortCell(char* out, const ShortCell& cell)
{
    std::memcpy(out, &cell, sizeof cell);
    return out + cell.size;
}

char* PutNumber(char* out, quint32 value)
{
    // Two digits at a time from the end.
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    char digits[10];
    char* const end = digits + sizeof digits;
    char* at = end;
    while (value >= 100) {
        at -= 2;
        std::memcpy(at, kPairs + 2 * (value % 100), 2);
        value /= 100;
    }
    if (value >= 10) {
        at -= 2;
        std::memcpy(at, kPairs + 2 * value, 2);
    } else {
        *--at = char('0' + value);
    }
    std::memcpy(out, at, size_t(end - at));
    return out + (end - at);
}

// A percentage cell or the average at the line's end: up to 25,500 (against a norm of 1), the
// digits of the most common ones from their table.
template <size_t Count>
char* PutNumberCell(char* out, quint32 value, const std::array<ShortCell, Count>& cells, std::string_view after)
{
    if (value < Count)
        return PutShortCell(out, cells[value]);
    out = PutNumber(out, value);
    std::memcpy(out, after.data(), after.size());
    return out + after.size();
}

// The Windows-1250 bytes of every text of a small pool (school years, class texts, birth dates),
// each followed by ";", formed once.
class EncodedCells {
public:
    static constexpr int kMostTexts = 1 << 16;

    // Nothing is formed for a pool of more texts than that, nor of more than `rows` (each text
    // would then be formed once or less anyway), nor of more than 4 GB of bytes.
    EncodedCells(const TextPool& pool, size_t rows, const std::array<quint8, 0x10000>& bytes)
    {
        if (pool.size() > kMostTexts || size_t(pool.size()) > std::max<size_t>(rows, 64))
            return;
        m_ends.reserve(size_t(pool.size()) + 1);
        m_ends.push_back(0);
        for (int id = 0; id < pool.size(); ++id) {
            const std::string_view text = pool.bytes(quint32(id));
            const size_t at = m_bytes.size();
            if (at + text.size() + 1 + 8 > std::numeric_limits<quint32>::max()) {
                m_ends.clear();
                m_bytes.clear();
                return;
            }
            m_bytes.resize(at + text.size() + 1);
            char* const end = PutEncoded(m_bytes.data() + at, text, bytes);
            *end = ';';
            m_bytes.resize(size_t(end + 1 - m_bytes.data()));
            m_ends.push_back(quint32(m_bytes.size()));
        }
        // Room for the copies of eight bytes at a time beyond the last cell.
        m_bytes.append(8, '\0');
    }
    bool formed() const { return !m_ends.empty(); }
    size_t size(quint32 id) const { return m_ends[id + 1] - m_ends[id]; }
    // Writes the cell; the room must have eight bytes to spare beyond it.
    char* put(char* out, quint32 id) const
    {
        const char* from = m_bytes.data() + m_ends[id];
        const size_t size = m_ends[id + 1] - m_ends[id];
        // Most cells are short (a school year, "3", a date): copied eight bytes at a time.
        for (size_t at = 0; at < size; at += 8)
            std::memcpy(out + at, from + at, 8);
        return out + size;
    }

private:
    std::string m_bytes;
    std::vector<quint32> m_ends;
};

// A growing buffer of bytes, written through a raw pointer once its room is made.
struct Bytes {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t size = 0;

    // Where `need` more bytes may be written.
    char* room(size_t need)
    {
        if (size + need > capacity) {
            const size_t wanted = std::max(size + need, capacity * 2);
            auto grown = std::make_unique_for_overwrite<char[]>(wanted);
            if (size > 0)
                std::memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            capacity = wanted;
        }
        return data.get() + size;
    }
    void setEnd(const char* end) { size = size_t(end - data.get()); }
};

// Formats data lines of the table; one is shared by the threads, which only read it.
class RowFormatter {
public:
    RowFormatter(const StatisticsTable& table, size_t rows)
        : m_table(table),
          m_bytes(CodePageBytes()),
          m_years(table.years(), rows, m_bytes),
          m_classes(table.classTexts(), rows, m_bytes),
          m_birthDates(table.birthDates(), rows, m_bytes)
    {
        for (const bool end : {false, true}) {
            QByteArray kind;
            AppendEncoded(kind, end ? EndOfYearText() : BeginOfYearText());
            kind += ';';
            m_kinds[end] = std::string(kind.constData(), size_t(kind.size()));
        }
    }

    // The lines of `count` rows from `first` on, appended to `out`.
    void format(const int* first, size_t count, Bytes& out) const
    {
        // The rows of a filter result lie anywhere in the table, and so do their pupils and
        // texts. They are read in batches of rows, each step a batch ahead of the next, so that
        // the memory a step reads has come by the time the next needs it: the rows' pupils,
        // then their numbers of texts (the texts' starts asked for), then the texts asked for,
        // then the lines formed.
        const size_t batches = (count + kBatch - 1) / kBatch;
        std::array<Batch, 4> ring;
        Repeats repeats;
        for (size_t b = 0; b < batches + 3; ++b) {
            if (b < batches) {
                Batch& batch = ring[b % 4];
                batch.rows = first + b * kBatch;
                batch.count = std::min(kBatch, count - b * kBatch);
                for (size_t i = 0; i < batch.count; ++i)
                    batch.pupils[i] = m_table.pupilId(batch.rows[i]);
            }
            if (b >= 1 && b - 1 < batches)
                findTexts(ring[(b - 1) % 4]);
            if (b >= 2 && b - 2 < batches)
                for (size_t i = 0; i < ring[(b - 2) % 4].count; ++i) {
                    m_table.names().expectText(ring[(b - 2) % 4].names[i]);
                    m_table.identifiers().expectText(ring[(b - 2) % 4].identifiers[i]);
                }
            if (b >= 3)
                formatBatch(ring[(b - 3) % 4], out, repeats);
        }
    }

private:
    static constexpr size_t kBatch = 64;
    // The identifier or name of the line before, and where its cell is in the piece: rows of
    // one pupil, or of one name, often follow one another (a pupil's two tests, a result in the
    // order of the names), and their cell is copied.
    struct Repeated {
        quint32 id = ~quint32(0);
        size_t at = 0, size = 0;
    };
    struct Repeats {
        Repeated identifier, name;
    };
    struct Batch {
        const int* rows = nullptr;
        size_t count = 0;
        std::array<quint32, kBatch> pupils, names, identifiers, birthDates;
    };

    void findTexts(Batch& batch) const
    {
        const StatisticsTable& t = m_table;
        for (size_t i = 0; i < batch.count; ++i) {
            batch.names[i] = t.pupilNameId(batch.pupils[i]);
            batch.identifiers[i] = t.pupilIdentifierId(batch.pupils[i]);
            batch.birthDates[i] = t.pupilBirthDateId(batch.pupils[i]);
            t.names().expectStart(batch.names[i]);
            t.identifiers().expectStart(batch.identifiers[i]);
        }
    }

    void formatBatch(const Batch& batch, Bytes& out, Repeats& repeats) const
    {
        const StatisticsTable& t = m_table;
        const int* const first = batch.rows;
        const size_t count = batch.count;
        const auto& identifiers = batch.identifiers;
        const auto& names = batch.names;
        const auto& birthDates = batch.birthDates;
        for (size_t i = 0; i < count; ++i) {
            const int row = first[i];
            const std::string_view identifier = t.identifiers().bytes(identifiers[i]);
            const std::string_view name = t.names().bytes(names[i]);
            const quint32 year = t.yearId(row), classText = t.classTextId(row), birthDate = birthDates[i];
            const std::string_view yearText = m_years.formed() ? std::string_view() : t.years().bytes(year);
            const std::string_view classTextBytes =
                m_classes.formed() ? std::string_view() : t.classTexts().bytes(classText);
            const std::string_view birthDateText =
                m_birthDates.formed() ? std::string_view() : t.birthDates().bytes(birthDate);
            // Every cell fits in its text's bytes, a guard's "'" and ";"; the numbers, the kind
            // and the operation cells in 128; the eight-byte copies overrun by less than 16.
            const size_t need = 128 + 16 + 5 * 2 + identifier.size() + name.size() +
                                (m_years.formed() ? m_years.size(year) : yearText.size()) +
                                (m_classes.formed() ? m_classes.size(classText) : classTextBytes.size()) +
                                (m_birthDates.formed() ? m_birthDates.size(birthDate) : birthDateText.size());
            char* at = out.room(need);

            at = PutNumber(at, quint32(row) + 1);
            *at++ = ';';
            const std::string& kind = m_kinds[t.isEndOfYear(row)];
            std::memcpy(at, kind.data(), kind.size());
            at += kind.size();
            at = putCell(at, m_years, year, yearText, false);
            at = putCell(at, m_classes, classText, classTextBytes, false);
            at = putCell(at, m_birthDates, birthDate, birthDateText, false);
            at = putRepeatable(at, out, repeats.identifier, identifiers[i], identifier);
            at = putRepeatable(at, out, repeats.name, names[i], name);
            for (int operation = 1; operation <= kOperationCount; ++operation) {
                at = PutShortCell(at, kReachedCells[t.reached(row, operation)]);
                at = PutShortCell(at, kCorrectCells[t.correct(row, operation)]);
                at = PutNumberCell(at, quint32(t.operationPercent(row, operation)), kPercentCells, "%;");
            }
            out.setEnd(PutNumberCell(at, quint32(t.average(row)), kAverageCells, ";\r\n"));
        }
    }

    char* putText(char* at, std::string_view text, bool guard) const
    {
        if (guard && LooksLikeFormula(text))
            *at++ = '\'';
        at = PutEncoded(at, text, m_bytes);
        *at++ = ';';
        return at;
    }
    char* putRepeatable(char* at, const Bytes& out, Repeated& last, quint32 id, std::string_view text) const
    {
        if (id == last.id) {
            std::memcpy(at, out.data.get() + last.at, last.size);
            return at + last.size;
        }
        char* const begin = at;
        at = putText(at, text, true);
        last = {id, size_t(begin - out.data.get()), size_t(at - begin)};
        return at;
    }
    char* putCell(char* at, const EncodedCells& cells, quint32 id, std::string_view text, bool guard) const
    {
        return cells.formed() ? cells.put(at, id) : putText(at, text, guard);
    }

    const StatisticsTable& m_table;
    const std::array<quint8, 0x10000>& m_bytes;
    const EncodedCells m_years, m_classes, m_birthDates;
    std::string m_kinds[2];
};

bool WriteBytes(QIODevice& device, const char* data, size_t size)
{
    return device.write(data, qint64(size)) == qint64(size);
}

// The pieces of the rows formatted on helper threads and written in order by the calling one.
// A piece goes into one of a few slots, which it takes once the piece before it in that slot is
// written; the writing waits for each piece in turn.
class PieceWriter {
public:
    PieceWriter(const RowFormatter& formatter, const std::vector<int>& rows, size_t rowsPerPiece, int threads)
        : m_formatter(formatter),
          m_rows(rows),
          m_rowsPerPiece(rowsPerPiece),
          m_pieces((rows.size() + rowsPerPiece - 1) / rowsPerPiece),
          m_slots(size_t(threads) * 2 + 2)
    {
        for (Slot& slot : m_slots)
            slot.bytes.room(rowsPerPiece * 160);
        m_threads.reserve(size_t(threads));
        for (int i = 0; i < threads; ++i) {
            try {
                m_threads.emplace_back([this] { help(); });
            } catch (const std::system_error&) {
                // The system gave no more threads: those there are do the work.
                if (m_threads.empty())
                    throw;
                break;
            }
        }
    }
    ~PieceWriter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    // False when the device refused a write. A failure of a helper thread is thrown here.
    bool write(QIODevice& device, const std::function<void()>& afterPiece)
    {
        for (size_t piece = 0; piece < m_pieces; ++piece) {
            Slot& slot = m_slots[piece % m_slots.size()];
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return slot.ready == piece || m_failure; });
                if (m_failure)
                    std::rethrow_exception(m_failure);
            }
            const bool written = WriteBytes(device, slot.bytes.data.get(), slot.bytes.size);
            {
                const std::lock_guard lock(m_mutex);
                slot.ready = kNone;
                m_written = piece + 1;
            }
            m_changed.notify_all();
            if (!written)
                return false;
            if (afterPiece)
                afterPiece();
        }
        return true;
    }

private:
    static constexpr size_t kNone = ~size_t(0);
    struct alignas(kCacheLine) Slot {
        Bytes bytes;
        size_t ready = kNone;  // the piece formatted into it, not yet written
    };

    void help()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stop && m_next < m_pieces) {
            const size_t piece = m_next++;
            m_changed.wait(lock, [&] { return m_stop || piece < m_written + m_slots.size(); });
            if (m_stop)
                break;
            Slot& slot = m_slots[piece % m_slots.size()];
            lock.unlock();
            try {
                const size_t first = piece * m_rowsPerPiece;
                slot.bytes.size = 0;
                m_formatter.format(m_rows.data() + first, std::min(m_rowsPerPiece, m_rows.size() - first), slot.bytes);
            } catch (...) {
                lock.lock();
                m_failure = std::current_exception();
                m_stop = true;
                m_changed.notify_all();
                break;
            }
            lock.lock();
            slot.ready = piece;
            m_changed.notify_all();
        }
    }

    const RowFormatter& m_formatter;
    const std::vector<int>& m_rows;
    const size_t m_rowsPerPiece;
    const size_t m_pieces;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0;     // the next piece a helper takes
    size_t m_written = 0;  // pieces written
    bool m_stop = false;
    std::exception_ptr m_failure;
    std::vector<std::thread> m_threads;
};

}  // namespace

QString CsvHeaderLine()
{
    return QStringLiteral("Sorszám;Felmérés;Év;Osztály;Születés;Azonosító;Név;Összeadás;Kivonás;Pótlás;Szorzás;"
                          "Bennfoglalás;Százalék");
}

namespace {

// The lines to the device; `afterPiece`, when given, is called after each piece written.
bool WriteLines(QIODevice& device, const StatisticsTable& table, const std::vector<int>& rows,
                const CsvOptions& options, const std::function<void()>& afterPiece)
{
    QByteArray header;
    AppendEncoded(header, CsvHeaderLine());
    header += "\r\n";
    if (!WriteBytes(device, header.constData(), size_t(header.size())))
        return false;
    const size_t rowsPerPiece = size_t(std::max(1, options.rowsPerPiece));
    const RowFormatter formatter(table, rows.size());
    int threads = options.threads > 0 ? options.threads : platform::ProcessorCount();
    threads = std::clamp(threads, 1, 8);
    if (threads > 1 && rows.size() > rowsPerPiece) {
        PieceWriter writer(formatter, rows, rowsPerPiece, threads);
        return writer.write(device, afterPiece);
    }
    Bytes piece;
    for (size_t first = 0; first < rows.size(); first += rowsPerPiece) {
        piece.size = 0;
        formatter.format(rows.data() + first, std::min(rowsPerPiece, rows.size() - first), piece);
        if (!WriteBytes(device, piece.data.get(), piece.size))
            return false;
        if (afterPiece)
            afterPiece();
    }
    return true;
}

}  // namespace

bool WriteCsv(QIODevice& device, const StatisticsTable& table, const std::vector<int>& rows,
              const CsvOptions& options)
{
    return WriteLines(device, table, rows, options, {});
}

constexpr qint64 kStartWritingEvery = qint64(8) << 20;

bool ExportCsv(const QString& path, const StatisticsTable& table, const std::vector<int>& rows)
{
    if (rows.size() < 2)
        return false;
    const auto failed = [&path] {
        return Error(QStringLiteral("Az exportfájl nem írható: %1").arg(QDir::toNativeSeparators(path)));
    };
    // A new export holds pupils' data: readable by its owner only. An export that fails takes
    // back the empty file it created.
    const bool created = CreatePrivateFile(path);
    const auto fail = [&] {
        if (created)
            QFile::remove(path);
        return failed();
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw fail();
    // A large export goes to the disk while the rest is formed, so that the flush at the end
    // has little left to wait for.
    qint64 started = 0;
    const auto startWriting = [&] {
        if (file.pos() - started >= kStartWritingEvery) {
            platform::StartWritingToDisk(file, started);
            started = file.pos();
        }
    };
    // QSaveFile's commit does not look at the last flush of its buffer, so flush here: a full
    // disk must not put a cut file in place.
    if (!WriteLines(file, table, rows, {}, startWriting) || !file.flush()) {
        file.cancelWriting();
        throw fail();
    }
    if (!CommitPrivately(file))
        throw fail();
    return true;
}

}  // namespace korvex
