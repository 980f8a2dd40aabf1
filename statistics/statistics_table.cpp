#include "statistics/statistics_table.h"

#include "common/error.h"
#include "common/platform.h"
#include "common/rounding.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace korvex {

namespace {

// A record holds at least this many comma-separated fields; later ones are ignored.
constexpr int kRecordFields = 16;
// A line of this many characters or fewer (after trimming) is passed over.
constexpr int kShortLine = 16;

// Appends the decimal digits of a small non-negative number.
int AppendNumber(char16_t* out, int value)
{
    char16_t digits[12];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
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

}  // namespace

const std::array<QString, kStatisticsColumns>& StatisticsHeaders()
{
    static const std::array<QString, kStatisticsColumns> headers = {
        QStringLiteral("#"),         QStringLiteral("Felmérés"),  QStringLiteral("Év"),
        QStringLiteral("Osztály"),   QStringLiteral("Születés"),  QStringLiteral("Azonosító"),
        QStringLiteral("Név"),       QStringLiteral("Összeadás"), QStringLiteral("Kivonás"),
        QStringLiteral("Pótlás"),    QStringLiteral("Szorzás"),   QStringLiteral("Bennfoglalás"),
        QStringLiteral("%"),
    };
    return headers;
}

const std::array<int, kStatisticsColumns>& StatisticsColumnWidths()
{
    static const std::array<int, kStatisticsColumns> widths = {60, 80, 100, 80, 100, 120, 160,
                                                               110, 110, 110, 110, 110, 60};
    return widths;
}

QString BeginOfYearText()
{
    return QStringLiteral("Év eleji");
}

QString EndOfYearText()
{
    return QStringLiteral("Év végi");
}

QString OperationCellText(int reached, int correct, int percent)
{
    char16_t text[40];
    int length = AppendNumber(text, reached);
    text[length++] = u'/';
    length += AppendNumber(text + length, correct);
    text[length++] = u'=';
    length += AppendNumber(text + length, percent);
    text[length++] = u'%';
    return QString(reinterpret_cast<const QChar*>(text), length);
}

std::optional<OperationResult> OperationCell(const NormTable& levels, int operation, int classNo, int reached,
                                             int correct)
{
    if (operation < 1 || operation > kOperationCount || classNo < 1 || classNo > kClassCount)
        return std::nullopt;
    const auto percent = Percentage(correct, levels[classNo - 1][operation - 1]);
    if (!percent)
        return std::nullopt;
    return OperationResult{OperationCellText(reached, correct, *percent), *percent};
}

// --- TextPool ---

quint32 TextPool::add(std::string_view utf8)
{
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (const auto same = m_byText.constFind(text); same != m_byText.constEnd())
        return *same;
    const auto id = quint32(m_texts.size());
    m_texts.push_back(text);
    m_byText.insert(text, id);
    return id;
}

int TextPool::find(const QString& text) const
{
    const auto found = m_byText.constFind(text);
    return found == m_byText.constEnd() ? -1 : int(*found);
}

// --- StatisticsTable ---

void* AllocateRowMemory(size_t bytes)
{
    // Blocks from 4 MB on are laid out in whole 2 MB pages.
    constexpr size_t largePage = size_t(2) << 20;
    void* memory = platform::AllocateLargeBlock(std::max<size_t>(bytes, 1),
                                                bytes >= 2 * largePage ? largePage : alignof(std::max_align_t));
    if (!memory)
        throw std::bad_alloc();
    return memory;
}

void FreeRowMemory(void* memory)
{
    platform::FreeLargeBlock(memory);
}

int StatisticsTable::operationPercent(int row, int operation) const
{
    const Row& r = m_rows[row];
    return *Percentage(r.correct[operation - 1], m_levels[r.classNo - 1][operation - 1]);
}

const QString& StatisticsTable::kindText(int row) const
{
    static const QString begin = BeginOfYearText();
    static const QString end = EndOfYearText();
    return m_rows[row].endOfYear ? end : begin;
}

QString StatisticsTable::cell(int row, int column) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const Row& r = m_rows[row];
    switch (column) {
    case colNumber: return QString::number(row + 1);
    case colKind: return kindText(row);
    case colYear: return m_years.text(r.year);
    case colClass: return m_classes.text(r.classText);
    case colBirthDate: return m_birthDates.text(r.birthDate);
    case colIdentifier: return m_identifiers.text(r.identifier);
    case colName: return m_names.text(r.name);
    case colAverage: return QString::number(r.average);
    default:
        if (column >= colFirstOperation && column < colFirstOperation + kOperationCount) {
            const int k = column - colFirstOperation;
            return OperationCellText(r.reached[k], r.correct[k], operationPercent(row, k + 1));
        }
        return {};
    }
}

// --- Loading ---

// The pupils met so far, found by the bytes of their name, birth date and identifier fields: an
// open-addressing table of small slots over one byte store, so that a look-up mostly touches one
// slot and the bytes of the pupil found. Pupils are numbered from 0 in the order they were met.
class PupilIndex {
public:
    struct Ids {
        quint32 name, birthDate, identifier;
    };

    // The pupil with these bytes, or -1.
    int find(std::string_view key, size_t hash) const
    {
        if (m_slots.empty())
            return -1;
        const quint32 tag = quint32(hash >> 32);
        for (size_t i = hash & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[i];
            if (slot.pupil < 0)
                return -1;
            if (slot.tag == tag && keyOf(slot.pupil) == key)
                return slot.pupil;
        }
    }

    // A new pupil; gives its number.
    int insert(std::string_view key, size_t hash, const Ids& ids)
    {
        if (2 * (m_ids.size() + 1) > m_slots.size())
            grow();
        const int pupil = int(m_ids.size());
        m_ids.push_back(ids);
        m_hashes.push_back(hash);
        m_bytes.append(key);
        m_ends.push_back(m_bytes.size());
        place(pupil);
        return pupil;
    }

    bool holds(int pupil, std::string_view key) const { return keyOf(pupil) == key; }
    const Ids& ids(int pupil) const { return m_ids[size_t(pupil)]; }

    static size_t Hash(std::string_view key) { return qHash(QByteArrayView(key.data(), qsizetype(key.size()))); }

private:
    struct Slot {
        quint32 tag = 0;
        qint32 pupil = -1;
    };

    std::string_view keyOf(int pupil) const
    {
        const size_t begin = pupil == 0 ? 0 : m_ends[size_t(pupil) - 1];
        return std::string_view(m_bytes).substr(begin, m_ends[size_t(pupil)] - begin);
    }

    void place(int pupil)
    {
        const size_t hash = m_hashes[size_t(pupil)];
        size_t i = hash & (m_slots.size() - 1);
        while (m_slots[i].pupil >= 0)
            i = (i + 1) & (m_slots.size() - 1);
        m_slots[i] = {quint32(hash >> 32), pupil};
    }

    void grow()
    {
        m_slots.assign(std::max<size_t>(1024, 2 * m_slots.size()), Slot{});
        for (int pupil = 0; pupil < int(m_ids.size()); ++pupil)
            place(pupil);
    }

    std::vector<Slot> m_slots;  // a power of two, at most half full
    std::vector<Ids> m_ids;
    std::vector<size_t> m_hashes;
    std::string m_bytes;
    std::vector<size_t> m_ends;  // the bytes of pupil i end at m_ends[i]
};


// Turns the lines of the database copy into rows, one line at a time.
class StatisticsReader {
public:
    StatisticsReader(const NormTable& levels, StatisticsTable& table, LoadReport& report)
        : m_levels(levels), m_table(table), m_report(report)
    {
        for (int c = 0; c < kClassCount; ++c) {
            m_classHasNorms[c] = true;
            for (int k = 0; k < kOperationCount; ++k) {
                m_classHasNorms[c] = m_classHasNorms[c] && levels[c][k] > 0;
                for (int correct = 0; correct <= 255; ++correct)
                    m_percent[c][k][correct] = Percentage(correct, levels[c][k]).value_or(0);
            }
        }
    }

    void readLine(std::string_view line, int lineNumber)
    {
        line = TrimLine(line);
        if (IsShortLine(line))
            return;
        m_line = line;
        if (!readPlainRecord(line)) {
            const int fieldCount = splitFields(line);
            const QString reason =
                fieldCount < kRecordFields ? QStringLiteral("16-nál kevesebb mezőből áll") : checkFields();
            if (!reason.isEmpty()) {
                if (m_report.malformedLines++ == 0) {
                    m_report.firstMalformedLine = lineNumber;
                    m_report.firstReason = reason;
                }
                return;
            }
        }
        addRow();
    }

    // After the last line: the school years not yet in the list go to its end, in the order of
    // their first appearance.
    void finish(QStringList& terms)
    {
        QSet<QString> listed(terms.cbegin(), terms.cend());
        for (int id = 0; id < m_table.m_years.size(); ++id) {
            const QString& year = m_table.m_years.text(quint32(id));
            if (!listed.contains(year)) {
                terms.append(year);
                listed.insert(year);
            }
        }
    }

private:
    // The record as the program writes it: six text fields without quotes, a class digit from 1
    // to 8 whose norms are all set, and ten counts of plain digits up to 255. Splits the line and
    // reads the counts in one pass; false for any other line, which the general reading
    // (splitFields, checkFields) then takes and, if it must, explains.
    bool readPlainRecord(std::string_view line)
    {
        size_t pos = 0;
        for (int i = 0; i < kTextFields; ++i) {
            const size_t comma = line.find(',', pos);
            if (comma == std::string_view::npos || line[pos] == '"')
                return false;
            m_fields[i] = line.substr(pos, comma - pos);
            m_starts[i] = pos;
            m_ends[i] = comma;
            pos = comma + 1;
        }
        const std::string_view classField = m_fields[2];
        if (classField.size() != 1 || classField[0] < '1' || classField[0] > '8' ||
            !m_classHasNorms[classField[0] - '1'])
            return false;
        m_classNo = classField[0] - '0';
        for (int i = 0; i < kCountFields; ++i) {
            const auto count = readCount(line, pos);
            if (!count)
                return false;
            m_counts[i] = *count;
            if (pos < line.size())  // at the comma after the count
                ++pos;
            else if (i + 1 < kCountFields)
                return false;
        }
        return true;
    }

    // The count of plain digits at `pos`, up to 255, leaving `pos` at the comma or the line's end
    // after it; nothing for anything else.
    static std::optional<quint8> readCount(std::string_view line, size_t& pos)
    {
        const size_t begin = pos;
        unsigned value = 0;
        for (; pos < line.size() && line[pos] != ','; ++pos) {
            const unsigned digit = unsigned(line[pos]) - unsigned('0');
            value = value * 10 + digit;
            if (digit > 9 || value > 255)
                return std::nullopt;
        }
        if (pos == begin)
            return std::nullopt;
        return quint8(value);
    }

    // Splits at every comma into the first 16 fields and gives their number (at most 16). A field
    // that begins with a double quote runs to its closing quote ("" inside is one quote), and what
    // follows that quote up to the next comma is kept after it; the program's own records never
    // hold a quote.
    int splitFields(std::string_view line)
    {
        int count = 0;
        size_t pos = 0;
        while (count < kRecordFields) {
            m_starts[count] = pos;
            size_t comma;
            if (pos < line.size() && line[pos] == '"') {
                std::string& text = m_quoted[count];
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
                m_fields[count++] = text;
            } else {
                comma = std::min(line.find(',', pos), line.size());
                m_fields[count++] = line.substr(pos, comma - pos);
            }
            m_ends[count - 1] = comma;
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
        for (int i = kTextFields; i < kRecordFields; ++i) {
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

    void addRow()
    {
        StatisticsTable::Row row;
        row.endOfYear = m_fields[0] == "v";
        // Most neighbouring records share their school year.
        if (!m_haveYear || m_fields[1] != m_lastYearBytes) {
            m_lastYearBytes.assign(m_fields[1]);
            m_lastYearId = m_table.m_years.add(m_fields[1]);
            m_haveYear = true;
        }
        row.year = m_lastYearId;
        row.classText = classTextId();
        row.classNo = quint8(m_classNo);
        // Classes 2 to 8 average all five operations; class 1 the first three. The sum is wide,
        // five percentages against a norm of 1 pass 65535.
        const int averaged = m_classNo == 1 ? 3 : kOperationCount;
        quint32 sum = 0;
        for (int k = 0; k < kOperationCount; ++k) {
            row.reached[k] = m_counts[2 * k];
            row.correct[k] = m_counts[2 * k + 1];
            if (k < averaged)
                sum += m_percent[m_classNo - 1][k][row.correct[k]];
        }
        row.average = quint16(RoundHalfEven(double(sum) / averaged));
        const PupilIndex::Ids& ids = m_pupils.ids(pupilOfLine());
        row.name = ids.name;
        row.birthDate = ids.birthDate;
        row.identifier = ids.identifier;
        m_table.m_rows.push_back(row);
        ++m_report.rowsTaken;
    }

    // The pupil of the line, by the bytes of its name, birth date and identifier fields. A class
    // is tested pupil after pupil, in much the same order each time, so the pupil that followed
    // the previous line's pupil the last time is tried first; only when the line holds another
    // pupil is the index asked.
    int pupilOfLine()
    {
        const std::string_view key = m_line.substr(m_starts[3], m_ends[5] - m_starts[3]);
        if (m_previousPupil >= 0) {
            const int expected = m_followers[size_t(m_previousPupil)];
            if (expected >= 0 && m_pupils.holds(expected, key))
                return m_previousPupil = expected;
        }
        const size_t hash = PupilIndex::Hash(key);
        int pupil = m_pupils.find(key, hash);
        if (pupil < 0) {
            pupil = m_pupils.insert(key, hash,
                                    {m_table.m_names.add(m_fields[3]), m_table.m_birthDates.add(m_fields[4]),
                                     m_table.m_identifiers.add(m_fields[5])});
            m_followers.push_back(-1);
        }
        if (m_previousPupil >= 0)
            m_followers[size_t(m_previousPupil)] = pupil;
        return m_previousPupil = pupil;
    }

    // The class text as stored; a single digit, the usual case, without a lookup.
    quint32 classTextId()
    {
        const std::string_view text = m_fields[2];
        if (text.size() != 1)
            return m_table.m_classes.add(text);
        qint64& id = m_digitClassIds[size_t(text[0] - '0')];
        if (id < 0)
            id = m_table.m_classes.add(text);
        return quint32(id);
    }

    // Fields 0 to 5 are texts, fields 6 to 15 the counts.
    static constexpr int kTextFields = 6;
    static constexpr int kCountFields = kRecordFields - kTextFields;

    const NormTable& m_levels;
    StatisticsTable& m_table;
    LoadReport& m_report;
    std::array<std::array<std::array<quint16, 256>, kOperationCount>, kClassCount> m_percent{};
    std::array<bool, kClassCount> m_classHasNorms{};
    std::string_view m_line;
    std::array<std::string_view, kRecordFields> m_fields;
    std::array<size_t, kRecordFields> m_starts{}, m_ends{};  // where the fields stand in the line
    std::array<qint64, 10> m_digitClassIds{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    PupilIndex m_pupils;
    std::vector<int> m_followers;  // per pupil: the pupil of the line after its last line, or -1
    int m_previousPupil = -1;
    std::array<std::string, kRecordFields> m_quoted;
    std::array<quint8, kCountFields> m_counts{};
    int m_classNo = 0;
    std::string m_lastYearBytes;
    bool m_haveYear = false;
    quint32 m_lastYearId = 0;
};

LoadReport LoadStatisticsTable(const QString& path, const NormTable& levels, StatisticsTable& table,
                               QStringList& terms, const LoadProgress& progress)
{
    const auto unreadable = [&path] {
        return Error(QStringLiteral("Az adatbázis nem olvasható: %1").arg(QDir::toNativeSeparators(path)));
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable();

    StatisticsTable loaded;
    loaded.m_levels = levels;
    // A record line of the program is about 80 bytes: room for the rows of such lines at once, so
    // that the rows are not moved while they are read.
    loaded.m_rows.reserve(size_t(file.size() / 48 + 1024));
    LoadReport report;
    StatisticsReader reader(levels, loaded, report);
    // Read in large pieces; a line that runs past the end of a piece is carried to the next.
    std::vector<char> buffer(size_t(4) << 20);
    size_t kept = 0;
    int lineNumber = 0;
    const qint64 fileSize = file.size();
    qint64 bytesRead = 0;
    for (;;) {
        if (kept == buffer.size())
            buffer.resize(buffer.size() * 2);
        const qint64 got = file.read(buffer.data() + kept, qint64(buffer.size() - kept));
        if (got < 0)
            throw unreadable();
        const size_t end = kept + size_t(got);
        if (got == 0) {
            if (end > 0)
                reader.readLine(std::string_view(buffer.data(), end), ++lineNumber);
            if (progress)
                progress(bytesRead, std::max(fileSize, bytesRead), report.rowsTaken);
            break;
        }
        size_t pos = 0;
        while (const void* found = std::memchr(buffer.data() + pos, '\n', end - pos)) {
            const size_t lineEnd = size_t(static_cast<const char*>(found) - buffer.data());
            reader.readLine(std::string_view(buffer.data() + pos, lineEnd - pos), ++lineNumber);
            pos = lineEnd + 1;
        }
        std::memmove(buffer.data(), buffer.data() + pos, end - pos);
        kept = end - pos;
        bytesRead += got;
        if (progress)
            progress(bytesRead, std::max(fileSize, bytesRead), report.rowsTaken);
    }
    file.close();

    reader.finish(terms);
    if (report.malformedLines > 0) {
        report.message = QStringLiteral("Az adatbázis %1 hibás sora kimaradt a táblázatból (%2).\r"
                                        "Az első hibás sor: %3. sor – %4.")
                             .arg(report.malformedLines)
                             .arg(QFileInfo(path).fileName())
                             .arg(report.firstMalformedLine)
                             .arg(report.firstReason);
    }
    table = std::move(loaded);
    return report;
}

}  // namespace korvex
