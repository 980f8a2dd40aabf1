#include "statistics/filter.h"

#include "common/error.h"

#include <algorithm>
#include <array>
#include <bit>
#include <numeric>
#include <string_view>

namespace korvex {

namespace {

// The first UTF-16 code units of a kept text (valid UTF-8), four to a number, the first in the
// highest bits: the numbers compare as the units do, a shorter text being padded with zeros.
constexpr int kFirstUnits = 24;
std::array<quint64, kFirstUnits / 4> FirstUnits(std::string_view utf8)
{
    std::array<quint64, kFirstUnits / 4> units{};
    int count = 0;
    const auto put = [&](char16_t unit) {
        units[size_t(count / 4)] |= quint64(unit) << (16 * (3 - count % 4));
        ++count;
    };
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* const end = p + utf8.size();
    while (p < end && count < kFirstUnits) {
        char32_t c;
        if (p[0] < 0x80) {
            c = *p++;
        } else if (p[0] < 0xe0) {
            c = char32_t(p[0] & 0x1f) << 6 | (p[1] & 0x3f);
            p += 2;
        } else if (p[0] < 0xf0) {
            c = char32_t(p[0] & 0x0f) << 12 | char32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
            p += 3;
        } else {
            c = char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3f) << 12 | char32_t(p[2] & 0x3f) << 6 | (p[3] & 0x3f);
            p += 4;
        }
        if (c >= 0x10000) {
            put(char16_t(0xd800 + ((c - 0x10000) >> 10)));
            if (count < kFirstUnits)
                put(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
        } else {
            put(char16_t(c));
        }
    }
    return units;
}

// The first year of a school-year text that reads exactly Y "/" Y+1 (both in plain decimal, as
// the filters form them); nothing for any other text.
std::optional<qint64> StartYear(const QString& text)
{
    const qsizetype slash = text.indexOf(u'/');
    if (slash <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 year = text.left(slash).toLongLong(&ok);
    if (!ok || text != QString::number(year) + u'/' + QString::number(year + 1))
        return std::nullopt;
    return year;
}

// The integer value of the first four characters of the chosen school year: an optional sign and
// decimal digits.
std::optional<int> LeadingYear(const QString& term)
{
    const QStringView head = QStringView(term).left(4);
    qsizetype i = 0;
    bool negative = false;
    if (!head.isEmpty() && (head[0] == u'+' || head[0] == u'-')) {
        negative = head[0] == u'-';
        i = 1;
    }
    if (i == head.size())
        return std::nullopt;
    int value = 0;
    for (; i < head.size(); ++i) {
        if (head[i] < u'0' || head[i] > u'9')
            return std::nullopt;
        value = value * 10 + (head[i].unicode() - u'0');
    }
    return negative ? -value : value;
}

// One run of a filter mode over the table.
class FilterRun {
public:
    FilterRun(const StatisticsTable& table, const FilterChoices& choices)
        : t(table), ch(choices), w(choices.what >= 0 && choices.what <= 3 ? choices.what : -1),
          c(ClassNumber(choices.classIndex)), f(ClassNumber(choices.fClassIndex)),
          term(table.years().find(choices.term)), e0(table.years().find(choices.termE0)),
          e1(table.years().find(choices.termE1)),
          name(choices.byName ? table.names().find(choices.name) : -1),
          birthDate(choices.byBirthDate ? table.birthDates().find(StripSpaces(choices.birthDateText)) : -1),
          identifier(choices.byIdentifier ? table.identifiers().find(choices.identifier) : -1)
    {
    }

    std::vector<int> selectedPupil() const
    {
        if (t.rowCount() == 0)
            return {};
        const int row = ch.selectedTestRow >= 0 && ch.selectedTestRow < t.rowCount() ? ch.selectedTestRow : 0;
        return {row};
    }

    std::vector<int> pupil() const
    {
        return select([this](int r) {
            if (w == -1)
                return true;
            if (w == 3)
                return shiftedPupil(r);
            return int(t.yearId(r)) == term && kindPasses(r) && pupilPasses(r) && (!ch.byClass || t.classNo(r) == f);
        });
    }

    std::vector<int> pupilProgress() const
    {
        const int offsets = OffsetCount(f);
        const Years known = years();
        std::vector<int> rows = select([&](int r) {
            if (w == -1)
                return true;
            if (w == 3)
                return shiftedPupil(r);
            return yearOffset(known, r, offsets).has_value() && kindPasses(r) && pupilPasses(r) &&
                   (!ch.byClass || t.classNo(r) >= f);
        });
        SortFilterRows(t, rows, colClass);
        return rows;
    }

    std::vector<int> classRows() const
    {
        std::vector<int> rows = select([this](int r) {
            if (w == -1)
                return true;
            if (w == 3)
                return c > 1 && shifted(r, c);
            return int(t.yearId(r)) == term && kindPasses(r) && t.classNo(r) == c;
        });
        SortFilterRows(t, rows, colName);
        if (w == 2 || w == 3)
            OrderPupilPairs(t, rows);
        return rows;
    }

    std::vector<int> grade() const
    {
        const int offsets = OffsetCount(c);
        const Years known = years();
        return select([&](int r) {
            if (w == -1)
                return true;
            if (w == 3)
                return shifted(r, c);
            const auto a = yearOffset(known, r, offsets);
            return a && kindPasses(r) && t.classNo(r) == c - *a;
        });
    }

    std::vector<int> school() const
    {
        std::vector<int> rows = select([this](int r) {
            if (w == -1)
                return false;
            return int(t.yearId(r)) == term && (w >= 2 || kindPasses(r));
        });
        SortFilterRows(t, rows, colClass);
        return rows;
    }

private:
    static int ClassNumber(int index) { return index >= 0 && index < kClassCount ? index + 1 : 0; }

    // How many school years a multi-year mode goes back for a class number (0: none chosen).
    static int OffsetCount(int classNo)
    {
        if (classNo >= 2)
            return classNo - 1;
        return classNo == 1 ? 256 : 255;
    }

    template <class Test>
    std::vector<int> select(Test passes) const
    {
        std::vector<int> rows;
        for (int r = 0; r < t.rowCount(); ++r) {
            if (passes(r))
                rows.push_back(r);
        }
        return rows;
    }

    bool kindPasses(int r) const
    {
        return w == 2 || t.isEndOfYear(r) == (w == 1);
    }

    // The checked tests of name, birth date and identifier.
    bool pupilPasses(int r) const
    {
        return (!ch.byName || int(t.nameId(r)) == name) && (!ch.byBirthDate || int(t.birthDateId(r)) == birthDate) &&
               (!ch.byIdentifier || int(t.identifierId(r)) == identifier);
    }

    // The beginning of the school year in class k, or the end of the year before in class k - 1.
    bool shifted(int r, int k) const
    {
        const int year = int(t.yearId(r));
        return (year == e0 && t.classNo(r) == k && !t.isEndOfYear(r)) ||
               (year == e1 && t.classNo(r) == k - 1 && t.isEndOfYear(r));
    }

    // "Csúsztatott" for a pupil: nothing without a class from 2 up; the shifted test only when
    // "Osztály:" is checked.
    bool shiftedPupil(int r) const
    {
        return f > 1 && pupilPasses(r) && (!ch.byClass || shifted(r, f));
    }

    // The year Y0 of the chosen school year and the first year of every school year of the table.
    struct Years {
        qint64 y0 = 0;
        std::vector<std::optional<qint64>> start;
    };
    // The chosen year must start with a number when there are rows to try.
    Years years() const
    {
        Years years;
        if (t.rowCount() == 0)
            return years;
        const auto leading = LeadingYear(ch.term);
        if (!leading)
            throw Error(QStringLiteral("A megadott tanév nem évszámmal kezdődik (például 2021/2022)."));
        years.y0 = *leading;
        years.start.reserve(size_t(t.years().size()));
        for (int id = 0; id < t.years().size(); ++id)
            years.start.push_back(StartYear(t.years().text(quint32(id))));
        return years;
    }

    // The offset a (0 to offsets - 1) whose year text Y0 - a "/" Y0 - a + 1 is the row's school
    // year, if any.
    std::optional<int> yearOffset(const Years& years, int r, int offsets) const
    {
        const auto& start = years.start[t.yearId(r)];
        if (!start)
            return std::nullopt;
        const qint64 a = years.y0 - *start;
        if (a < 0 || a >= offsets)
            return std::nullopt;
        return int(a);
    }

    const StatisticsTable& t;
    const FilterChoices& ch;
    const int w;  // cbWhat, -1 when nothing is chosen
    const int c;  // class of cbClass, 0 when none
    const int f;  // class of cbFClass, 0 when none
    // Ids of the chosen texts in the table; -1 when the table has no such text (or its test is
    // not checked: the pupil's texts are looked up only when tested).
    const int term, e0, e1, name, birthDate, identifier;
};

}  // namespace

QString StripSpaces(const QString& text)
{
    QString stripped = text;
    stripped.remove(u' ');
    return stripped;
}

std::vector<int> RunFilter(const StatisticsTable& table, const FilterChoices& choices)
{
    const FilterRun run(table, choices);
    switch (choices.basic) {
    case 0:
        switch (choices.pupil) {
        case 0: return run.selectedPupil();
        case 1: return run.pupil();
        case 2: return run.pupilProgress();
        default: return {};
        }
    case 1: return run.classRows();
    case 2: return run.grade();
    case 3: return run.school();
    default: return {};
    }
}

std::vector<int> SelectionSortOrder(const std::vector<int>& keys)
{
    const int n = int(keys.size());
    std::vector<int> order(static_cast<size_t>(n));  // order[j]: the old position of the row now at j
    std::iota(order.begin(), order.end(), 0);
    if (n <= 1)
        return order;
    // The passes of the sort, one key value at a time from the greatest down. While v is the
    // greatest key left below the sorted end p, the scan of a pass finds the first row of key v,
    // unless p itself holds v. So each pass either leaves p in place (p holds the last row of
    // key v) or swaps p with the first row of key v; rows of key v only ever leave the unsorted
    // part, so their positions can be taken from both ends of one sorted list.
    const int greatest = *std::max_element(keys.begin(), keys.end());
    std::vector<int> firstOfKey(size_t(greatest) + 2, 0);  // rows grouped by key: a counting sort
    for (const int key : keys)
        ++firstOfKey[size_t(key) + 1];
    std::partial_sum(firstOfKey.begin(), firstOfKey.end(), firstOfKey.begin());
    std::vector<int> byKey(static_cast<size_t>(n));
    {
        std::vector<int> next(firstOfKey.begin(), firstOfKey.end() - 1);
        for (int i = 0; i < n; ++i)
            byKey[size_t(next[size_t(keys[size_t(i)])]++)] = i;
    }
    std::vector<int> where(static_cast<size_t>(n));  // where[row]: the current position of an old row
    std::iota(where.begin(), where.end(), 0);
    int p = n - 1;
    // Few keys (a sort by class): the positions of a key's rows are marked in a bitmap, and the
    // first of them is found by scanning it upwards, once per key.
    if (greatest < 256) {
        std::vector<quint64> marked(size_t(n) / 64 + 1, 0);
        const auto isMarked = [&marked](int at) { return (marked[size_t(at) / 64] >> (at % 64)) & 1; };
        const auto unmark = [&marked](int at) { marked[size_t(at) / 64] &= ~(quint64(1) << (at % 64)); };
        for (int key = greatest; key >= 0 && p > 0; --key) {
            int left = firstOfKey[size_t(key) + 1] - firstOfKey[size_t(key)];
            for (int i = firstOfKey[size_t(key)]; i < firstOfKey[size_t(key) + 1]; ++i) {
                const int at = where[size_t(byKey[size_t(i)])];
                marked[size_t(at) / 64] |= quint64(1) << (at % 64);
            }
            size_t word = 0;
            while (left > 0 && p > 0) {
                if (isMarked(p)) {
                    unmark(p);
                } else {
                    while (marked[word] == 0)
                        ++word;
                    const int m = int(word * 64) + std::countr_zero(marked[word]);
                    unmark(m);
                    std::swap(order[size_t(m)], order[size_t(p)]);
                    where[size_t(order[size_t(m)])] = m;
                    where[size_t(order[size_t(p)])] = p;
                }
                --left;
                --p;
            }
            // Only when the sort reached the first position can marks be left.
            if (left > 0)
                std::fill(marked.begin(), marked.end(), 0);
        }
        return order;
    }
    std::vector<int> positions;
    for (int key = greatest; key >= 0 && p > 0; --key) {
        positions.clear();
        for (int i = firstOfKey[size_t(key)]; i < firstOfKey[size_t(key) + 1]; ++i)
            positions.push_back(where[size_t(byKey[size_t(i)])]);
        std::sort(positions.begin(), positions.end());
        size_t low = 0, high = positions.size();
        while (low < high && p > 0) {
            if (positions[high - 1] == p) {
                --high;
            } else {
                const int m = positions[low++];
                std::swap(order[size_t(m)], order[size_t(p)]);
                where[size_t(order[size_t(m)])] = m;
                where[size_t(order[size_t(p)])] = p;
            }
            --p;
        }
    }
    return order;
}

void SortFilterRows(const StatisticsTable& table, std::vector<int>& rows, int column)
{
    if (rows.size() <= 1)
        return;
    // Rank the keys once: equal texts get equal ranks, ranks follow the ordinal order.
    std::vector<int> keys(rows.size());
    const TextPool* pool = nullptr;
    quint32 (StatisticsTable::*idOf)(int) const = nullptr;
    switch (column) {
    case colYear: pool = &table.years(), idOf = &StatisticsTable::yearId; break;
    case colClass: pool = &table.classTexts(), idOf = &StatisticsTable::classTextId; break;
    case colBirthDate: pool = &table.birthDates(), idOf = &StatisticsTable::birthDateId; break;
    case colIdentifier: pool = &table.identifiers(), idOf = &StatisticsTable::identifierId; break;
    case colName: pool = &table.names(), idOf = &StatisticsTable::nameId; break;
    default: break;
    }
    if (pool) {
        // A pool holds each text once, so equal ids are equal texts.
        std::vector<int> rank(size_t(pool->size()), -1);
        std::vector<quint32> distinct;
        for (const int row : rows) {
            const quint32 id = (table.*idOf)(row);
            if (rank[id] < 0) {
                rank[id] = 0;
                distinct.push_back(id);
            }
        }
        // Ordinal order: UTF-16 code unit by code unit, a proper beginning being the smaller. The
        // first 24 units of each text decide most comparisons without reading the texts again.
        struct Keyed {
            std::array<quint64, kFirstUnits / 4> units;
            quint32 id;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(distinct.size());
        for (const quint32 id : distinct)
            keyed.push_back({FirstUnits(pool->bytes(id)), id});
        std::sort(keyed.begin(), keyed.end(), [pool](const Keyed& a, const Keyed& b) {
            if (a.units != b.units)
                return a.units < b.units;
            return Utf16Less(pool->bytes(a.id), pool->bytes(b.id));
        });
        for (size_t i = 0; i < keyed.size(); ++i)
            rank[keyed[i].id] = int(i);
        for (size_t i = 0; i < rows.size(); ++i)
            keys[i] = rank[(table.*idOf)(rows[i])];
    } else {
        std::vector<QString> texts(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            texts[i] = table.cell(rows[i], column);
        std::vector<int> byText(rows.size());
        std::iota(byText.begin(), byText.end(), 0);
        const auto units = [](const QString& text) {
            return std::u16string_view(reinterpret_cast<const char16_t*>(text.constData()), size_t(text.size()));
        };
        std::sort(byText.begin(), byText.end(),
                  [&](int a, int b) { return units(texts[size_t(a)]) < units(texts[size_t(b)]); });
        int rank = 0;
        for (size_t i = 0; i < byText.size(); ++i) {
            if (i > 0 && texts[size_t(byText[i - 1])] != texts[size_t(byText[i])])
                ++rank;
            keys[size_t(byText[i])] = rank;
        }
    }
    const std::vector<int> order = SelectionSortOrder(keys);
    std::vector<int> sorted(rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        sorted[i] = rows[size_t(order[i])];
    rows = std::move(sorted);
}

void OrderPupilPairs(const StatisticsTable& table, std::vector<int>& rows)
{
    for (int r = int(rows.size()) - 2; r >= 0; --r) {
        if (table.nameId(rows[size_t(r)]) == table.nameId(rows[size_t(r + 1)]) && table.isEndOfYear(rows[size_t(r)]))
            std::swap(rows[size_t(r)], rows[size_t(r + 1)]);
    }
}

}  // namespace korvex
