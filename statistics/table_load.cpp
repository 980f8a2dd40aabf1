// The load of the database copy into the table.
//
// The file is read in pieces of whole lines, and each piece goes through the steps of a
// pipeline. Any thread parses a piece into pending rows: the counts read, the text fields found
// and put in the form they are kept in, the identifier's hash taken. Then the tables of distinct
// texts take the piece's texts, one piece after the other in file order, so that the texts are
// numbered in order of first appearance exactly as one thread reading line after line would
// number them: the identifiers first, then the names and the rest (birth dates, school years,
// class texts), which try first the text that came with the row's identifier. The tables are
// separate, so that different threads fill them at the same time. Last, the thread that called
// the load takes the piece's rows and pupils in file order and tells the progress. That thread
// also reads the file, and it runs any other step when nothing of its own waits.

#include "statistics/statistics_table.h"

#include "common/error.h"
#include "common/platform.h"
#include "common/prefetch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvex {

namespace {

// A line of this many characters or fewer (after trimming) is passed over.
constexpr int kShortLine = 16;

// The line without leading and trailing spaces and control characters: every byte up to 0x20
// (in UTF-8 the characters up to U+0020 are single bytes of these values).
std::string_view TrimLine(std::string_view line)
{
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!line.empty() && isBlank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back()))
        line.remove_suffix(1);
    return line;
}

// True when the trimmed line, decoded, is 16 UTF-16 code units or shorter. A line never has more
// code units than bytes, and at least a third as many (a 3-byte sequence, valid or not, is one
// unit), so only lines of 17 to 48 bytes need decoding.
bool IsShortLine(std::string_view line)
{
    if (line.size() <= size_t(kShortLine))
        return true;
    if (line.size() > size_t(3 * kShortLine))
        return false;
    return QString::fromUtf8(line.data(), qsizetype(line.size())).size() <= kShortLine;
}

// Empties a container and gives its memory back (an assignment of {} keeps a vector's room).
template <class Container>
void FreeAll(Container& container)
{
    Container().swap(container);
}

// How many a table of the load will hold when the file is read to its end, foreseen from the
// `held` it will hold after the piece that ends `shareRead` of the file: a country's tables grow
// with every piece. At most sixteen times as many, where the foresight runs ahead of what comes
// (a district's tables stop growing once its pupils are known).
size_t Foreseen(size_t held, double shareRead)
{
    held = std::max<size_t>(held, 1);
    const double foreseen = shareRead > 0 ? double(held) / shareRead * 1.05 : double(held);
    return std::max(held, size_t(std::min(foreseen, 16.0 * double(held))));
}

// Room in `list` (a vector or a text pool) for `coming` more, and when it must grow, for as many
// as it is foreseen to hold at the end (see Foreseen) or half as many again as now: grown by
// doubling, the large tables of a country were moved again and again, and touched twice the
// memory they end with.
template <class List>
void ReserveFor(List& list, size_t coming, double shareRead)
{
    const size_t needed = size_t(list.size()) + coming;
    if (needed <= list.capacity())
        return;
    list.reserve(std::max({needed, list.capacity() + list.capacity() / 2, Foreseen(needed, shareRead)}));
}

// The hash of a text for the tables of the load.
using TextHash = std::hash<std::string_view>;

// A record holds at least this many comma-separated fields; later ones are ignored.
constexpr int kFields = 16;
// Fields 0 to 5 are texts, fields 6 to 15 the counts.
constexpr int kTextFields = 6;
constexpr int kCountFields = kFields - kTextFields;

// A line of a piece that makes a row, parsed: its texts in their kept form (in the piece's bytes
// or among its own texts) and the identifier's hash; then the numbers the tables of distinct
// texts gave them.
struct PendingRow {
    std::string_view year, classText, name, birthDate, identifier;
    size_t identifierHash;
    size_t nameHash;  // when nameHashed; names and birth dates are mostly found by their identifier
    bool nameHashed;
    quint32 nameId, birthDateId, identifierId, group;
    std::array<quint8, kCountFields> counts;
    quint8 classNo;
    bool endOfYear;
};

// The steps of a piece after it is read, before its rows and pupils are taken on the loading
// thread, in the order they run. Parsing runs on any thread for any piece; every other step
// takes the pieces one at a time, in file order, each piece after the step before it: the names
// and birth dates take the identifiers' numbers, and the rest writes other numbers of the same
// pending rows as the names (two threads writing the rows at once would move their lines between
// the cores at every row).
enum Step : unsigned {
    kParse,
    kIdentifiers,  // the identifiers' table
    kNames,        // the names' table
    kRest,         // birth dates, school years, class texts
    kSteps
};

// A piece of the file: whole lines (the last piece may end without a line end), then what
// parsing made of them.
struct alignas(kCacheLine) Piece {
    std::unique_ptr<char[]> data;
    size_t capacity = 0, size = 0;
    qint64 sequence = 0;
    qint64 endOffset = 0;  // where the piece ends in the file
    bool last = false;
    Step next = kParse;  // the step it goes through next; kSteps when it is ready to be taken
    bool busy = false;   // a thread runs that step

    std::vector<PendingRow> rows;
    std::deque<std::string> texts;  // texts that are not bytes of the file as they stand
    int lines = 0;
    int malformed = 0;
    int firstMalformed = 0;  // line number within the piece, 1-based
    QString firstReason;

    // Room for `bytes`, keeping the first `keep`. A little more is taken, so that the next piece,
    // which begins with another part of a line, mostly fits the same room: fresh memory costs a
    // fault of the system at each page's first use.
    void reserve(size_t bytes, size_t keep)
    {
        if (bytes <= capacity)
            return;
        const size_t room = bytes + bytes / 16;
        auto larger = std::make_unique_for_overwrite<char[]>(room);
        if (keep)
            std::memcpy(larger.get(), data.get(), keep);
        data = std::move(larger);
        capacity = room;
    }
};

// Reads the file into pieces, as far as it reached when the load began.
class PieceReader {
public:
    PieceReader(QIODevice& device, qint64 size, size_t pieceBytes, std::function<Error()> unreadable)
        : m_device(device), m_remaining(size), m_pieceBytes(std::max<size_t>(pieceBytes, 1)),
          m_unreadable(std::move(unreadable))
    {
    }

    qint64 offset() const { return m_offset; }

    // The next piece; false when the file is read to its end.
    bool next(Piece& piece)
    {
        if (m_done)
            return false;
        size_t size = m_carry.size();
        // A piece's worth, no more than is left (a piece as large as the file is asked for).
        size_t limit = size + size_t(std::clamp<qint64>(m_remaining, 1, qint64(m_pieceBytes)));
        piece.reserve(limit, 0);
        if (size)
            std::memcpy(piece.data.get(), m_carry.data(), size);
        m_carry.clear();
        for (;;) {
            const qint64 want = std::min<qint64>(m_remaining, qint64(limit - size));
            qint64 got = 0;
            if (want > 0) {
                got = m_device.read(piece.data.get() + size, want);
                if (got < 0)
                    throw m_unreadable();
            }
            if (got == 0) {
                m_done = true;
                piece.size = size;
                piece.last = true;
                piece.endOffset = m_offset;
                return true;
            }
            const size_t from = size;
            size += size_t(got);
            m_remaining -= got;
            m_offset += got;
            // The last line end; the bytes before `from` (carried) hold none.
            size_t end = size;
            while (end > from && piece.data[end - 1] != '\n')
                --end;
            if (end > from) {
                m_carry.assign(piece.data.get() + end, piece.data.get() + size);
                piece.size = end;
                piece.last = false;
                piece.endOffset = m_offset - qint64(size - end);
                return true;
            }
            // A line longer than a piece: read on.
            if (size == limit) {
                limit *= 2;
                piece.reserve(limit, size);
            }
        }
    }

private:
    QIODevice& m_device;
    qint64 m_remaining;
    qint64 m_offset = 0;
    size_t m_pieceBytes;
    std::function<Error()> m_unreadable;
    std::vector<char> m_carry;
    bool m_done = false;
};

// Where the line that begins at `from` ends (at its line feed), or `size`: sixteen bytes at a
// time, in line (the C library of some systems looks at one byte after the other).
size_t LineEnd(const char* data, size_t from, size_t size)
{
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    size_t at = from;
    for (; at + 16 <= size; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        if (const int found = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)))
            return at + size_t(std::countr_zero(unsigned(found)));
    }
    for (; at < size; ++at) {
        if (data[at] == '\n')
            return at;
    }
    return size;
#else
    const void* found = std::memchr(data + from, '\n', size - from);
    return found ? size_t(static_cast<const char*>(found) - data) : size;
#endif
}

// Where the first comma at or after `from` is, or npos: eight bytes at a time (the fields of a
// record are short, shorter than a call of the library's search would pay for).
size_t FindComma(std::string_view line, size_t from)
{
    constexpr quint64 ones = 0x0101010101010101ull;
    constexpr quint64 highs = 0x8080808080808080ull;
    constexpr quint64 commas = ones * quint64(',');
    size_t i = from;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= line.size(); i += 8) {
            quint64 word;
            std::memcpy(&word, line.data() + i, 8);
            const quint64 x = word ^ commas;
            // The lowest byte marked is exactly the first comma (a borrow marks only bytes above).
            if (const quint64 found = (x - ones) & ~x & highs)
                return i + size_t(std::countr_zero(found) / 8);
        }
    }
    for (; i < line.size(); ++i) {
        if (line[i] == ',')
            return i;
    }
    return std::string_view::npos;
}

// The value of a field that holds only the digits 0 to 9 (leading zeros allowed); nothing for
// any other field. Large values are capped, they are out of range anyway.
std::optional<int> PlainNumber(std::string_view field)
{
    if (field.empty())
        return std::nullopt;
    int value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(value * 10 + (c - '0'), 1000000);
    }
    return value;
}

// Turns the lines of a piece into pending rows; one for each thread.
class alignas(kCacheLine) PieceParser {
public:
    explicit PieceParser(const NormTable& levels) : m_levels(levels)
    {
        for (int c = 0; c < kClassCount; ++c) {
            m_classHasNorms[c] = true;
            for (int k = 0; k < kOperationCount; ++k)
                m_classHasNorms[c] = m_classHasNorms[c] && levels[c][k] > 0;
        }
    }

    void parse(Piece& piece)
    {
        // Room for the rows of records of 64 bytes or more (the program's are about 80), once:
        // grown by doubling, the rows left their smaller rooms free in every thread's heap.
        piece.rows.clear();
        piece.rows.reserve(piece.size / 64 + 16);
        piece.texts.clear();
        piece.malformed = 0;
        piece.firstMalformed = 0;
        piece.firstReason.clear();
        const char* const data = piece.data.get();
        int line = 0;
        size_t pos = 0;
        while (pos < piece.size) {
            const size_t end = LineEnd(data, pos, piece.size);
            readLine(piece, std::string_view(data + pos, end - pos), ++line);
            pos = end + 1;
        }
        piece.lines = line;
    }

private:
    void readLine(Piece& piece, std::string_view line, int lineNumber)
    {
        line = TrimLine(line);
        if (IsShortLine(line))
            return;
        m_quoted.fill(false);
        m_textsAsTheyStand = false;
        if (!readPlainRecord(line)) {
            const int fieldCount = splitFields(line);
            const QString reason =
                fieldCount < kFields ? QStringLiteral("16-nál kevesebb mezőből áll") : checkFields();
            if (!reason.isEmpty()) {
                if (piece.malformed++ == 0) {
                    piece.firstMalformed = lineNumber;
                    piece.firstReason = reason;
                }
                return;
            }
        }
        PendingRow row;
        row.endOfYear = m_fields[0].size() == 1 && m_fields[0][0] == 'v';
        row.year = kept(piece, 1);
        row.classText = kept(piece, 2);
        row.name = kept(piece, 3);
        row.birthDate = kept(piece, 4);
        row.identifier = kept(piece, 5);
        row.nameHashed = false;
        row.identifierHash = TextHash{}(row.identifier);
        row.counts = m_counts;
        row.classNo = quint8(m_classNo);
        piece.rows.push_back(row);
    }

    // A text field in its kept form, where it stays while the piece is taken.
    std::string_view kept(Piece& piece, int field)
    {
        if (m_textsAsTheyStand)
            return m_fields[field];
        const std::string_view normal = NormalText(m_fields[field], m_scratch);
        if (normal.data() == m_scratch.data() || m_quoted[field])
            return piece.texts.emplace_back(normal);
        return normal;
    }

    // The record as the program writes it: six text fields without quotes, a class digit from 1
    // to 8 whose norms are all set, and ten counts of plain digits up to 255. Splits the line and
    // reads the counts in one pass; false for any other line, which the general reading
    // (splitFields, checkFields) then takes and, if it must, explains.
    bool readPlainRecord(std::string_view line)
    {
        size_t pos = 0;
        if (!splitTexts(line, pos))
            return false;
        const std::string_view classField = m_fields[2];
        if (classField.size() != 1 || classField[0] < '1' || classField[0] > '8' ||
            !m_classHasNorms[classField[0] - '1'])
            return false;
        m_classNo = classField[0] - '0';
        // The counts: plain digits up to 255, each but the last followed by a comma; what
        // follows the last comma after them is not read.
        const char* at = line.data() + pos;
        const char* const end = line.data() + line.size();
        for (int i = 0; i < kCountFields; ++i) {
            if (at == end)
                return false;
            unsigned value = unsigned(*at) - unsigned('0');
            if (value > 9)
                return false;
            for (++at; at != end; ++at) {
                const unsigned digit = unsigned(*at) - unsigned('0');
                if (digit > 9)
                    break;
                value = value * 10 + digit;
                if (value > 255)
                    return false;
            }
            m_counts[i] = quint8(value);
            if (at == end) {
                if (i + 1 < kCountFields)
                    return false;
            } else if (*at == ',') {
                ++at;
            } else {
                return false;
            }
        }
        return true;
    }

    // The six text fields of a record without quotes, up to `pos` after the sixth comma, and
    // whether they are kept as they stand: when all six read back the same (no letter crosses a
    // comma, so they then do each). The commas and the bytes beyond ASCII are found sixteen bytes
    // at a time; the counts after the texts take more than sixteen bytes, so a record's sixth
    // comma is in a whole sixteen. Letters of two bytes (every accented letter of the language)
    // are checked on the way; only texts with other bytes beyond ASCII are read again.
    bool splitTexts(std::string_view line, size_t& pos)
    {
#if defined(__SSE2__)
        const __m128i comma = _mm_set1_epi8(',');
        size_t firstHigh = std::string_view::npos;
        bool twoByteLetters = true;  // every byte beyond ASCII so far is of a letter of two bytes
        unsigned carried = 0;        // a lead byte ended the sixteen before: a continuation first
        int fields = 0;
        for (size_t base = 0; base + 16 <= line.size(); base += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + base));
            auto commas = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
            for (; commas != 0 && fields < kTextFields; commas &= commas - 1) {
                const size_t at = base + size_t(std::countr_zero(commas));
                if (line[pos] == '"')
                    return false;
                m_fields[fields++] = line.substr(pos, at - pos);
                pos = at + 1;
            }
            // The bytes beyond ASCII before the sixth comma's end.
            unsigned within = 0xffff;
            if (fields == kTextFields && pos - base < 16)
                within = (1u << (pos - base)) - 1;
            const unsigned high = unsigned(_mm_movemask_epi8(bytes)) & within;
            if (high != 0 && firstHigh == std::string_view::npos)
                firstHigh = base + size_t(std::countr_zero(high));
            if ((high | carried) != 0 && twoByteLetters) {
                // Leads C2 to DF, each followed by one continuation (80 to BF), and no other
                // byte beyond ASCII: UTF-8 that reads back the same.
                const unsigned continuations = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                                   _mm_and_si128(bytes, _mm_set1_epi8(char(0xc0))),
                                                   _mm_set1_epi8(char(0x80))))) & within;
                const __m128i fromC2 = _mm_sub_epi8(bytes, _mm_set1_epi8(char(0xc2)));
                const unsigned leads = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                           _mm_min_epu8(fromC2, _mm_set1_epi8(0x1d)), fromC2))) & within;
                twoByteLetters = continuations == (((leads << 1) | carried) & within) &&
                                 high == (leads | continuations);
                carried = leads >> 15;
            }
            if (fields == kTextFields) {
                m_textsAsTheyStand = firstHigh == std::string_view::npos || twoByteLetters ||
                                     ReadsBackTheSame(line.substr(firstHigh, pos - firstHigh));
                return true;
            }
        }
        pos = 0;
#endif
        for (int i = 0; i < kTextFields; ++i) {
            const size_t comma = FindComma(line, pos);
            if (comma == std::string_view::npos || line[pos] == '"')
                return false;
            m_fields[i] = line.substr(pos, comma - pos);
            pos = comma + 1;
        }
        m_textsAsTheyStand = ReadsBackTheSame(line.substr(0, pos));
        return true;
    }

    // Splits at every comma into the first 16 fields and gives their number (at most 16). A field
    // that begins with a double quote runs to its closing quote ("" inside is one quote), and what
    // follows that quote up to the next comma is kept after it; the program's own records never
    // hold a quote.
    int splitFields(std::string_view line)
    {
        int count = 0;
        size_t pos = 0;
        while (count < kFields) {
            size_t comma;
            if (pos < line.size() && line[pos] == '"') {
                std::string& text = m_quotedTexts[count];
                text.clear();
                size_t i = pos + 1;
                while (i < line.size()) {
                    if (line[i] == '"') {
                        if (i + 1 < line.size() && line[i + 1] == '"') {
                            text += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    text += line[i++];
                }
                comma = std::min(line.find(',', i), line.size());
                text.append(line.substr(i, comma - i));
                m_quoted[count] = true;
                m_fields[count++] = text;
            } else {
                comma = std::min(line.find(',', pos), line.size());
                m_fields[count++] = line.substr(pos, comma - pos);
            }
            if (comma == line.size())
                break;
            pos = comma + 1;
        }
        return count;
    }

    // Checks the class and count fields; gives why the line cannot be a row, or nothing.
    QString checkFields()
    {
        const auto classNo = PlainNumber(m_fields[2]);
        if (!classNo)
            return QStringLiteral("az osztály nem egész szám");
        if (*classNo < 1 || *classNo > kClassCount)
            return QStringLiteral("az osztály nem 1 és 8 közötti szám");
        m_classNo = *classNo;
        for (int i = kTextFields; i < kFields; ++i) {
            const auto count = PlainNumber(m_fields[i]);
            if (!count)
                return QStringLiteral("a darabszám nem egész szám (%1. mező)").arg(i + 1);
            if (*count > 255)
                return QStringLiteral("a darabszám nem 0 és 255 közötti szám (%1. mező)").arg(i + 1);
            m_counts[i - kTextFields] = quint8(*count);
        }
        for (int k = 0; k < kOperationCount; ++k) {
            if (m_levels[m_classNo - 1][k] == 0)
                return QStringLiteral("a norma 0 (%1. osztály, %2)")
                    .arg(m_classNo)
                    .arg(StatisticsHeaders()[colFirstOperation + k]);
        }
        return {};
    }

    const NormTable& m_levels;
    std::array<bool, kClassCount> m_classHasNorms{};
    std::array<std::string_view, kFields> m_fields;
    std::array<bool, kFields> m_quoted{};
    std::array<std::string, kFields> m_quotedTexts;
    std::string m_scratch;
    bool m_textsAsTheyStand = false;  // the six text fields are kept as they stand
    std::array<quint8, kCountFields> m_counts{};
    int m_classNo = 0;
};

}  // namespace

// The distinct texts of a pool while it is built: open addressing over an array of buckets of
// eight slots, a bucket the size of the processor's cache line. A slot holds part of a text's hash
// and its number; a look-up mostly reads one bucket, passes over the slots whose hash differs
// without reading their texts, and reads the text of the one that matches. Growing the table
// reads no text again; it grows to hold the texts foreseen at the end of the file (prepare), so
// that a country's tables are made anew only a few times. The tables of a country's database are
// far larger than the processor's caches, so the steps tell a table which texts come a few rows
// ahead (expect), and the buckets they will read are on their way from memory when they are
// needed.
//
// Records come class after class in much the same order of pupils each time, the order in which
// their identifiers first came, so a table that follows the order tries first the text numbered
// after the one before: mostly the right one, found in the pool next to the one before, with no
// list of its own.
class TextIndex {
public:
    enum Order { Unordered, FollowsOrder };
    explicit TextIndex(TextPool& pool, Order order = Unordered) : m_pool(pool), m_follows(order == FollowsOrder) {}

    static quint32 ShortHash(size_t hash) { return quint32(hash >> 32) ^ quint32(hash); }

    KORVEX_ALWAYS_INLINE void expect(size_t hash) const { Prefetch(m_buckets.data() + home(ShortHash(hash))); }

    // Later looks ahead, once the bucket is there: where the text of the slot whose hash matches
    // begins, then its bytes.
    KORVEX_ALWAYS_INLINE void expectStart(size_t fullHash) const
    {
        if (const quint32 number = matching(ShortHash(fullHash)))
            m_pool.expectStart(number - 1);
    }
    KORVEX_ALWAYS_INLINE void expectText(size_t fullHash) const
    {
        if (const quint32 number = matching(ShortHash(fullHash)))
            m_pool.expectText(number - 1);
    }

    quint32 intern(std::string_view normal, size_t fullHash)
    {
        const quint32 hash = ShortHash(fullHash);
        if (m_follows && m_previous + 1 < qint64(texts())) {
            const auto expected = quint32(m_previous + 1);
            if (m_pool.bytes(expected) == normal) {
                m_previous = expected;
                return expected;
            }
        }
        const quint32 id = find(normal, hash);
        m_previous = qint64(id);
        return id;
    }
    quint32 intern(std::string_view normal) { return intern(normal, TextHash{}(normal)); }

    // Before a piece of at most `coming` new texts, after which `shareRead` of the file is read:
    // room for the texts the table is foreseen to hold at the end, so that it grows in few steps.
    void prepare(size_t coming, double shareRead)
    {
        m_foreseen = Foreseen(texts() + coming, shareRead);
        ReserveFor(m_pool, coming, shareRead);
    }

    void release()
    {
        m_buckets = Buckets();
    }

private:
    static constexpr size_t kFirstBuckets = 8;
    static constexpr int kBucketSlots = 8;
    // At most seven of every eight slots are taken: a country's tables are the largest the load
    // makes, and a search that passes a full bucket reads the next cache line, which the
    // processor has already fetched.
    static constexpr size_t kMostInBucket = kBucketSlots - 1;
    // A text's hash bits and its number + 1; 0 for an empty slot.
    struct Slot {
        quint32 hash, number;
    };
    // Slots are filled from the first; a bucket with an empty slot ends a search.
    struct alignas(kCacheLine) Bucket {
        std::array<Slot, kBucketSlots> entries{};
    };
    // All zeros is a bucket of empty slots.
    static_assert(std::is_trivially_copyable_v<Bucket>);

    // Any number of buckets: the table is made as large as the texts foreseen need, no larger.
    size_t home(quint32 hash) const
    {
        // The hash's bits spread over the whole number, which then scales to the buckets.
        const auto spread = quint32((quint64(hash) * 0x9e3779b97f4a7c15ull) >> 32);
        return size_t((quint64(spread) * m_buckets.size()) >> 32);
    }
    size_t after(size_t at) const { return at + 1 == m_buckets.size() ? 0 : at + 1; }

    // The number + 1 of the first text of the home bucket whose hash matches, or 0.
    quint32 matching(quint32 hash) const
    {
        for (const Slot& slot : m_buckets.data()[home(hash)].entries) {
            if (slot.hash == hash)
                return slot.number;
        }
        return 0;
    }

    // The number of the text, added to the pool when it is not there.
    quint32 find(std::string_view normal, quint32 hash)
    {
        for (size_t at = home(hash);; at = after(at)) {
            Bucket& bucket = m_buckets[at];
            for (Slot& slot : bucket.entries) {
                if (slot.number == 0) {
                    const quint32 id = m_pool.append(normal);
                    slot = Slot{hash, id + 1};
                    if (texts() > m_buckets.size() * kMostInBucket)
                        grow();
                    return id;
                }
                if (slot.hash == hash && m_pool.bytes(slot.number - 1) == normal)
                    return slot.number - 1;
            }
        }
    }

    // Enough buckets for the texts foreseen, and for at least a quarter more than now (twice as
    // many for a table without foresight): where the foresight holds (a country's identifiers),
    // twice as many would stay a third empty.
    void grow()
    {
        const size_t least = m_foreseen > 0 ? texts() + texts() / 4 : texts() * 2;
        Buckets old(std::max(least, m_foreseen) / kMostInBucket + 1);
        old.swap(m_buckets);
        for (const Bucket& bucket : old) {
            for (const Slot& slot : bucket.entries) {
                if (slot.number != 0)
                    place(slot);
            }
        }
    }
    void place(Slot slot)
    {
        for (size_t at = home(slot.hash);; at = after(at)) {
            for (Slot& free : m_buckets[at].entries) {
                if (free.number == 0) {
                    free = slot;
                    return;
                }
            }
        }
    }

    // The buckets, in memory that reads as zeros (empty slots) without being cleared: a table
    // that grows is made anew twice as large, and a country's tables take a hundred megabytes.
    class Buckets {
    public:
        explicit Buckets(size_t count = 0)
            : m_count(count), m_memory(count ? SystemAllocator<Bucket>().allocate(count) : nullptr)
        {
        }
        Buckets(Buckets&& other) noexcept { swap(other); }
        Buckets& operator=(Buckets&& other) noexcept
        {
            Buckets(std::move(other)).swap(*this);
            return *this;
        }
        ~Buckets()
        {
            if (m_memory)
                SystemAllocator<Bucket>().deallocate(m_memory, m_count);
        }
        void swap(Buckets& other) noexcept
        {
            std::swap(m_count, other.m_count);
            std::swap(m_memory, other.m_memory);
        }
        size_t size() const { return m_count; }
        Bucket* data() const { return m_memory; }
        Bucket& operator[](size_t at) const { return m_memory[at]; }
        Bucket* begin() const { return m_memory; }
        Bucket* end() const { return m_memory + m_count; }

    private:
        size_t m_count = 0;
        Bucket* m_memory = nullptr;
    };

    // The table holds every text of its pool.
    size_t texts() const { return size_t(m_pool.size()); }

    TextPool& m_pool;
    Buckets m_buckets{kFirstBuckets};
    size_t m_foreseen = 0;  // texts the table is foreseen to hold at the end of the file
    bool m_follows;
    qint64 m_previous = -1;  // the text found last
};

// How many rows ahead a step first tells its table which texts come.
constexpr size_t kLookAhead = 16;

// Takes the parsed pieces in file order into the table, one step of the pipeline at a time. The
// steps write different parts of the table and of the pending rows, so that different threads
// run different steps at once; what each writes is on cache lines of its own.
class TableBuilder {
public:
    TableBuilder(StatisticsTable& table, const NormTable& levels, qint64 fileSize)
        : m_table(table), m_years(table.m_years), m_classes(table.m_classes),
          m_names(table.m_names), m_birthDates(table.m_birthDates),
          m_identifiers(table.m_identifiers, TextIndex::FollowsOrder), m_fileSize(fileSize)
    {
        for (int c = 0; c < kClassCount; ++c) {
            for (int k = 0; k < kOperationCount; ++k) {
                for (int correct = 0; correct <= 255; ++correct)
                    table.m_percent[c][k][correct] = Percentage(correct, levels[c][k]).value_or(0);
            }
        }
        m_classIds.fill(-1);
        // A record line of the program is about 80 bytes: room for the rows of such lines at once,
        // so that the rows are not moved while they are read.
        table.m_rows.reserve(size_t(fileSize / 48 + 1024));
    }

    static size_t NameHash(PendingRow& row)
    {
        if (!row.nameHashed) {
            row.nameHash = TextHash{}(row.name);
            row.nameHashed = true;
        }
        return row.nameHash;
    }

    // After the identifiers: a pupil's identifier is their own, so the name that came with an
    // identifier the first time is tried first.
    void names(Piece& piece)
    {
        std::vector<PendingRow>& rows = piece.rows;
        const size_t n = rows.size();
        const double share = shareRead(piece);
        m_names.prepare(n, share);
        ReserveFor(m_nameOfIdentifier, n, share);
        for (size_t i = 0; i < n; ++i) {
            // What the rows ahead will read, in three looks: the name that came with a known
            // identifier, or else the bucket of the name's hash; then where the text begins;
            // then its bytes.
            if (i + kLookAhead < n && rows[i + kLookAhead].identifierId >= m_nameOfIdentifier.size())
                m_names.expect(NameHash(rows[i + kLookAhead]));
            for (const bool bytes : {false, true}) {
                const size_t ahead = i + (bytes ? kLookAhead / 4 : kLookAhead / 2);
                if (ahead >= n)
                    continue;
                PendingRow& row = rows[ahead];
                const bool known = row.identifierId < m_nameOfIdentifier.size();
                const quint32 name = known ? m_nameOfIdentifier[row.identifierId] : 0;
                if (known && bytes)
                    m_table.m_names.expectText(name);
                else if (known)
                    m_table.m_names.expectStart(name);
                else if (bytes)
                    m_names.expectText(NameHash(row));
                else
                    m_names.expectStart(NameHash(row));
            }
            PendingRow& row = rows[i];
            row.nameId = TextOfIdentifier(m_nameOfIdentifier, m_table.m_names, m_names, row.identifierId, row.name,
                                          [&row] { return NameHash(row); });
        }
    }

    void identifiers(Piece& piece)
    {
        std::vector<PendingRow>& rows = piece.rows;
        m_identifiers.prepare(rows.size(), shareRead(piece));
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i + kLookAhead < rows.size())
                m_identifiers.expect(rows[i + kLookAhead].identifierHash);
            rows[i].identifierId = m_identifiers.intern(rows[i].identifier, rows[i].identifierHash);
        }
    }

    // After the names, and as they are found.
    void rest(Piece& piece)
    {
        ReserveFor(m_birthDateOfIdentifier, piece.rows.size(), shareRead(piece));
        for (PendingRow& row : piece.rows) {
            row.birthDateId = TextOfIdentifier(m_birthDateOfIdentifier, m_table.m_birthDates, m_birthDates,
                                               row.identifierId, row.birthDate,
                                               [&row] { return TextHash{}(row.birthDate); });
            row.group = groupOf(row);
        }
    }

    void take(const Piece& piece, LoadReport& report, int lineBase)
    {
        if (piece.malformed > 0) {
            if (report.malformedLines == 0) {
                report.firstMalformedLine = lineBase + piece.firstMalformed;
                report.firstReason = piece.firstReason;
            }
            report.malformedLines += piece.malformed;
        }
        const size_t coming = piece.rows.size();
        const double share = shareRead(piece);
        ReserveFor(m_table.m_pupils, coming, share);
        for (const PendingRow& pending : piece.rows) {
            StatisticsTable::Row row;
            row.endOfYear = pending.endOfYear;
            row.classNo = pending.classNo;
            for (int k = 0; k < kOperationCount; ++k) {
                row.reached[k] = pending.counts[2 * k];
                row.correct[k] = pending.counts[2 * k + 1];
            }
            row.group = pending.group;
            row.pupil = pupilOf({pending.nameId, pending.birthDateId, pending.identifierId});
            m_table.m_rows.push_back(row);
        }
        report.rowsTaken += int(piece.rows.size());
    }

    // Frees the tables that only the load needs.
    void release()
    {
        FreeAll(m_nameOfIdentifier);
        FreeAll(m_birthDateOfIdentifier);
        FreeAll(m_further);
        FreeAll(m_furtherAt);
        FreeAll(m_groups);
        m_years.release();
        m_classes.release();
        m_names.release();
        m_birthDates.release();
        m_identifiers.release();
    }

    // After the last piece: the school years not yet in the list go to its end, in the order of
    // their first appearance.
    void finish(QStringList& terms) { AppendSchoolYears(m_table, terms); }

private:
    using Pupil = StatisticsTable::Pupil;
    // A list with an entry for each pupil or identifier: millions in a country's database.
    template <class T>
    using PerPupil = std::vector<T, SystemAllocator<T>>;

    // How much of the file is read after the piece.
    double shareRead(const Piece& piece) const
    {
        return m_fileSize > 0 ? std::min(1.0, double(piece.endOffset) / double(m_fileSize)) : 1.0;
    }

    // The number of a row's text, tried first as the one that came with the row's identifier the
    // first time (`ofIdentifier`, by identifier), then in the text's table. A number too large
    // for the list's entries is kept as none (the largest value), and such a text is looked up.
    // The hash is taken only for the table.
    template <class Number, class HashOfText>
    static quint32 TextOfIdentifier(PerPupil<Number>& ofIdentifier, const TextPool& pool, TextIndex& index,
                                    quint32 identifier, std::string_view text, HashOfText hashOfText)
    {
        constexpr Number kNone = std::numeric_limits<Number>::max();
        if (identifier < ofIdentifier.size()) {
            const Number expected = ofIdentifier[identifier];
            if (expected != kNone && pool.bytes(expected) == text)
                return expected;
        }
        const quint32 id = index.intern(text, hashOfText());
        if (identifier == ofIdentifier.size())
            ofIdentifier.push_back(id < kNone ? Number(id) : kNone);
        return id;
    }

    quint32 groupOf(const PendingRow& pending)
    {
        // Most neighbouring records share their school year.
        if (!m_haveYear || pending.year != m_lastYearBytes) {
            m_lastYearBytes.assign(pending.year);
            m_lastYear = m_years.intern(pending.year);
            m_haveYear = true;
        }
        // The class text as stored; a single character, the usual case, without a lookup.
        quint32 classText;
        if (pending.classText.size() == 1) {
            qint64& id = m_classIds[static_cast<unsigned char>(pending.classText[0])];
            if (id < 0)
                id = m_classes.intern(pending.classText);
            classText = quint32(id);
        } else {
            classText = m_classes.intern(pending.classText);
        }
        // Few school years, fewer class texts: the groups of each school year by class text.
        if (m_lastYear >= m_groups.size())
            m_groups.resize(size_t(m_lastYear) + 1);
        std::vector<qint32>& ofYear = m_groups[m_lastYear];
        if (classText >= ofYear.size())
            ofYear.resize(size_t(classText) + 1, -1);
        if (ofYear[classText] < 0) {
            ofYear[classText] = qint32(m_table.m_groups.size());
            m_table.m_groups.push_back({m_lastYear, classText});
        }
        return quint32(ofYear[classText]);
    }

    static bool Same(const Pupil& a, const Pupil& b)
    {
        return a.name == b.name && a.birthDate == b.birthDate && a.identifier == b.identifier;
    }

    // The pupil of the line's three texts, found through their identifier. An identifier is a
    // pupil's own, so that a new identifier is a new pupil and a known one has one pupil, or a
    // few. Identifiers and pupils are both numbered in order of first appearance, so the first
    // pupil of an identifier needs no list: it is the pupil of the identifier's number, moved on
    // by the pupils that came before it with an identifier already known (the further pupils of
    // an identifier, mostly none, which a hash table of their own finds).
    quint32 pupilOf(const Pupil& texts)
    {
        // A row's identifier is the next one, or one of those before (the identifiers' table
        // numbers them in the same order).
        Q_ASSERT(texts.identifier <= m_identifiersTaken);
        if (texts.identifier == m_identifiersTaken) {
            ++m_identifiersTaken;
            m_table.m_pupils.push_back(texts);
            return quint32(m_table.m_pupils.size() - 1);
        }
        const auto movedBy = [this](quint32 identifier) {
            if (m_furtherAt.empty() || m_furtherAt.front() > identifier)
                return size_t(0);
            return size_t(std::upper_bound(m_furtherAt.begin(), m_furtherAt.end(), identifier) - m_furtherAt.begin());
        };
        const auto first = quint32(texts.identifier + movedBy(texts.identifier));
        if (Same(m_table.m_pupils[first], texts))
            return first;
        const auto fresh = quint32(m_table.m_pupils.size());
        const quint32 pupil = m_further.try_emplace(texts, fresh).first->second;
        if (pupil == fresh) {
            m_table.m_pupils.push_back(texts);
            // Every identifier from this one's number on has its first pupil after it.
            m_furtherAt.push_back(m_identifiersTaken);
        }
        return pupil;
    }

    struct PupilHash {
        size_t operator()(const Pupil& p) const
        {
            return (quint64(p.name) << 32 | p.identifier) * 0x9e3779b97f4a7c15ull ^ p.birthDate;
        }
    };
    struct PupilEqual {
        bool operator()(const Pupil& a, const Pupil& b) const { return Same(a, b); }
    };

    StatisticsTable& m_table;
    alignas(kCacheLine) TextIndex m_years, m_classes, m_names, m_birthDates, m_identifiers;
    // Per identifier: the name it first came with, and the birth date (birth dates are few, a
    // few thousand in a country: two bytes hold their numbers).
    alignas(kCacheLine) PerPupil<quint32> m_nameOfIdentifier;
    alignas(kCacheLine) PerPupil<quint16> m_birthDateOfIdentifier;
    // The pupils that are not the first of their identifier, and for each of them, in the same
    // order, the number of identifiers known when it came.
    alignas(kCacheLine) std::unordered_map<Pupil, quint32, PupilHash, PupilEqual> m_further;
    std::vector<quint32> m_furtherAt;
    quint32 m_identifiersTaken = 0;  // the identifiers of the rows taken so far
    alignas(kCacheLine) std::vector<std::vector<qint32>> m_groups;  // by school year and class text, or -1
    std::array<qint64, 256> m_classIds{};
    std::string m_lastYearBytes;
    bool m_haveYear = false;
    quint32 m_lastYear = 0;
    qint64 m_fileSize;
};

namespace {

// The pieces in flight between the threads and the steps they have been through. Every step but
// parsing takes the pieces in file order, one at a time.
class Pipeline {
public:
    Pipeline(TableBuilder& builder, const NormTable& levels) : m_builder(builder), m_levels(levels) {}

    alignas(kCacheLine) std::mutex mutex;
    std::condition_variable changed;
    std::deque<Piece*> inFlight;  // read and not yet taken, in file order
    bool stop = false;
    std::exception_ptr failure;

    // Waits for a change, with `lock` held; and tells the threads that wait of one. Only threads
    // that wait are told: a wake-up is a call of the system, on some systems a slow one.
    void await(std::unique_lock<std::mutex>& lock)
    {
        ++m_waiting;
        changed.wait(lock);
        --m_waiting;
    }
    void wake()
    {
        if (m_waiting > 0)
            changed.notify_all();
    }

    // Runs one step that is ready, other than taking, with `lock` held on entry and on return;
    // false when none is ready.
    bool runOne(std::unique_lock<std::mutex>& lock, PieceParser& parser)
    {
        for (Piece* piece : inFlight) {
            const Step step = piece->next;
            // Any piece is parsed at once; a piece goes through a later step when the piece
            // before it has.
            if (piece->busy || step == kSteps || (step != kParse && m_next[step] != piece->sequence))
                continue;
            piece->busy = true;
            lock.unlock();
            switch (step) {
            case kParse: parser.parse(*piece); break;
            case kIdentifiers: m_builder.identifiers(*piece); break;
            case kNames: m_builder.names(*piece); break;
            default: m_builder.rest(*piece); break;
            }
            lock.lock();
            piece->busy = false;
            piece->next = Step(step + 1);
            ++m_next[step];
            wake();
            return true;
        }
        return false;
    }

    // The oldest piece when every step before taking is done with it.
    Piece* readyToTake() const
    {
        if (inFlight.empty() || inFlight.front()->next != kSteps)
            return nullptr;
        return inFlight.front();
    }

    // Helper threads: any ready step but taking, until told to stop.
    void help()
    {
        std::unique_lock lock(mutex);
        try {
            PieceParser parser(m_levels);
            while (!stop) {
                if (!runOne(lock, parser))
                    await(lock);
            }
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            failure = std::current_exception();
            changed.notify_all();
        }
    }

private:
    TableBuilder& m_builder;
    const NormTable& m_levels;
    // Per step: the pieces through it, which is the sequence of the one it takes next (parsing
    // takes any).
    std::array<qint64, kSteps> m_next{};
    int m_waiting = 0;  // threads that wait for a change
};

// The threads that help the loading one; stopped and joined however the load ends.
class HelperThreads {
public:
    HelperThreads(Pipeline& pipeline, int count) : m_pipeline(pipeline)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { m_pipeline.help(); });
    }
    ~HelperThreads()
    {
        {
            const std::lock_guard lock(m_pipeline.mutex);
            m_pipeline.stop = true;
        }
        m_pipeline.changed.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    Pipeline& m_pipeline;
    std::vector<std::thread> m_threads;
};

}  // namespace

LoadReport LoadStatisticsTable(QIODevice& device, const QString& name, const NormTable& levels,
                               StatisticsTable& table, QStringList& terms, const LoadProgress& progress,
                               const LoadOptions& options)
{
    const auto unreadable = [&name] {
        return Error(QStringLiteral("Az adatbázis nem olvasható: %1").arg(QDir::toNativeSeparators(name)));
    };
    // What the file held when the load began; what is written to it meanwhile is not read.
    const qint64 fileSize = std::max<qint64>(device.size(), 0);

    StatisticsTable loaded;
    LoadReport report;
    TableBuilder builder(loaded, levels, fileSize);
    PieceReader reader(device, fileSize, size_t(std::max<qint64>(options.pieceBytes, 1)), unreadable);
    PieceParser parser(levels);

    int threads = options.threads > 0 ? options.threads : platform::ProcessorCount();
    threads = std::clamp(threads, 1, 8);
    if (fileSize <= options.pieceBytes)
        threads = 1;
    // Pieces read and not yet taken: enough to keep every thread busy, and no more (each holds
    // its bytes and pending rows, about 1.4 MB).
    const size_t inFlightAtMost = size_t(threads) + 2;
    std::vector<std::unique_ptr<Piece>> pieces;
    std::vector<Piece*> spare;
    Pipeline pipeline(builder, levels);
    {
        HelperThreads helpers(pipeline, threads - 1);
        qint64 nextRead = 0;
        int lineBase = 0;
        bool allRead = false;
        std::unique_lock lock(pipeline.mutex);
        for (;;) {
            if (pipeline.failure)
                std::rethrow_exception(pipeline.failure);
            if (Piece* piece = pipeline.readyToTake()) {
                lock.unlock();
                builder.take(*piece, report, lineBase);
                lineBase += piece->lines;
                if (progress)
                    progress(piece->endOffset, std::max(fileSize, piece->endOffset), report.rowsTaken);
                lock.lock();
                pipeline.inFlight.pop_front();
                spare.push_back(piece);
                continue;
            }
            if (!allRead && pipeline.inFlight.size() < inFlightAtMost) {
                Piece* piece;
                if (spare.empty()) {
                    pieces.push_back(std::make_unique<Piece>());
                    piece = pieces.back().get();
                } else {
                    piece = spare.back();
                    spare.pop_back();
                }
                lock.unlock();
                const bool more = reader.next(*piece);
                lock.lock();
                if (!more) {
                    allRead = true;
                    spare.push_back(piece);
                    continue;
                }
                allRead = piece->last;
                piece->sequence = nextRead++;
                piece->next = kParse;
                piece->busy = false;
                pipeline.inFlight.push_back(piece);
                pipeline.wake();
                continue;
            }
            if (pipeline.runOne(lock, parser))
                continue;
            if (allRead && pipeline.inFlight.empty())
                break;
            pipeline.await(lock);
        }
    }
    pieces.clear();
    builder.release();
    if (progress)
        progress(reader.offset(), std::max(fileSize, reader.offset()), report.rowsTaken);

    builder.finish(terms);
    if (report.malformedLines > 0)
        report.message = MalformedLinesMessage(report, name);
    table = std::move(loaded);
    platform::ReleaseFreeMemory();
    return report;
}

LoadReport LoadStatisticsTable(const QString& path, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress, const LoadOptions& options)
{
    // The load reads in pieces of its own: the device's buffer would only copy them once more.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Error(QStringLiteral("Az adatbázis nem olvasható: %1").arg(QDir::toNativeSeparators(path)));
    return LoadStatisticsTable(file, path, levels, table, terms, progress, options);
}

}  // namespace korvex
