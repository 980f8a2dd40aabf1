#include "statistics/filter.h"

#include "common/at_once.h"
#include "common/error.h"
#include "common/prefetch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <string_view>

namespace korvex {

namespace {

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
        if (w == -1)
            return everyRow();
        return select([this](int r) {
            if (w == 3)
                return shiftedPupil(r);
            return int(t.yearId(r)) == term && kindPasses(r) && pupilPasses(r) && (!ch.byClass || t.classNo(r) == f);
        });
    }

    std::vector<int> pupilProgress() const
    {
        const int offsets = OffsetCount(f);
        const Years known = years();
        std::vector<int> rows = w == -1 ? everyRow() : select([&](int r) {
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
        std::vector<int> rows = w == -1 ? everyRow() : select([this](int r) {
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
        if (w == -1)
            return everyRow();
        return select([&](int r) {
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

    // The rows that pass, in table order.
    template <class Test>
    std::vector<int> select(Test passes) const
    {
        // Room for every row (what no row fills is never touched), then only what was filled.
        std::vector<int> rows;
        rows.reserve(size_t(t.rowCount()));
        for (int r = 0; r < t.rowCount(); ++r) {
            if (passes(r))
                rows.push_back(r);
        }
        rows.shrink_to_fit();
        return rows;
    }

    // The rows of a mode that takes every row: nothing chosen in cbWhat.
    std::vector<int> everyRow() const
    {
        std::vector<int> rows(size_t(t.rowCount()));
        std::iota(rows.begin(), rows.end(), 0);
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

namespace {

// Runs `work(begin, end, part)` over 0 to n: on two threads (parts 0 and 1, the second half on a
// thread of its own) from `rowsForTwoThreads` up, else at once as part 0. `half`: where part 1
// begins (n when there is none).
template <class Work>
void InTwoHalves(int n, int rowsForTwoThreads, int& half, Work work)
{
    half = n;
    if (n < std::max(rowsForTwoThreads, 2)) {
        work(0, n, 0);
        return;
    }
    half = n / 2;
    AtOnce([&] { work(half, n, 1); }, [&] { work(0, half, 0); });
}

// A position of the selection sort and the row there.
struct Placed {
    int position, row;
    bool operator<(const Placed& other) const { return position < other.position; }
};

// Sorts by position: few by comparing, many by their digits of eleven bits from the lowest up (a
// key of many rows has them all over the table).
void SortByPosition(std::vector<Placed>& placed, std::vector<Placed>& scratch)
{
    if (placed.size() < 256) {
        std::sort(placed.begin(), placed.end());
        return;
    }
    constexpr int kBits = 11;
    constexpr size_t kDigits = size_t(1) << kBits;
    int largest = 0;
    for (const Placed& one : placed)
        largest = std::max(largest, one.position);
    scratch.resize(placed.size());
    for (int shift = 0; shift == 0 || (largest >> shift) != 0; shift += kBits) {
        std::array<size_t, kDigits + 1> start{};
        for (const Placed& one : placed)
            ++start[size_t((one.position >> shift) & (kDigits - 1)) + 1];
        std::partial_sum(start.begin(), start.end(), start.begin());
        for (const Placed& one : placed)
            scratch[start[size_t((one.position >> shift) & (kDigits - 1))]++] = one;
        placed.swap(scratch);
    }
}

// The passes of the sort, one key value at a time from the greatest down. While v is the greatest
// key left and p the end of the unsorted part, a pass leaves p in place when p holds a row of key
// v, and otherwise swaps p with the first row of key v. So the rows of key v end at the `count`
// positions up to p (the tail): those of them already in the tail stay, and the others, from the
// first up, go to the tail's positions that hold other keys, from p down; the rows there go to the
// places they left.

// Few keys of many rows each (such as classes): each pass looks for the key's rows from the first
// position up, as the sort itself does, and goes on from where it found the last one (the rows it
// passed hold other keys, and what it swapped there too). The passes read the positions before
// their tails once each, one after the other. `firstOfKey[v]` is where key v's rows end up.
std::vector<int> FewKeysOrder(std::vector<int> keys, const std::vector<int>& firstOfKey)
{
    const int n = int(keys.size());
    std::vector<int> order(static_cast<size_t>(n));  // order[j]: the old position of the row now at j
    std::iota(order.begin(), order.end(), 0);
    int* const key = keys.data();
    int* const row = order.data();
    int p = n - 1;
    for (int v = int(firstOfKey.size()) - 2; v >= 0 && p > 0; --v) {
        const int tail = firstOfKey[size_t(v)];
        int s = 0;
        for (int q = p; q >= tail; --q) {
            if (key[q] == v)
                continue;
            while (key[s] != v)
                ++s;
            key[s] = key[q];
            key[q] = v;
            std::swap(row[s], row[q]);
            ++s;
        }
        p = tail - 1;
    }
    return order;
}

// Many keys: the rows are numbered grouped by key (a counting sort), so that the rows of a key
// are one range of numbers: a key's rows and where they are now are read one after the other,
// and the number at a position tells its key without a look-up. `keys` become the numbers at the
// positions, and at last the order.
// `firstHalfCounts[v + 1]`: the rows of key v before `half` (not read when `half` is n).
std::vector<int> ManyKeysOrder(std::vector<int> keys, const std::vector<int>& firstOfKey,
                               std::vector<int> firstHalfCounts, int half)
{
    const int n = int(keys.size());
    const int keyCount = int(firstOfKey.size()) - 1;
    struct Numbered {
        int row;       // its old position
        int position;  // where it is now
    };
    std::unique_ptr<Numbered[]> numbered(new Numbered[size_t(n)]);
    std::vector<int>& at = keys;  // at[position]: the number of the row there now
    // Each half numbers its rows after those of the same key in the half before it.
    const auto numberRows = [&](int begin, int end, std::vector<int> next) {
        // The counters and the rows are far apart in memory: asked for ahead.
        constexpr int kCounterAhead = 32, kRowAhead = 16;
        for (int i = begin; i < end; ++i) {
            if (i + kCounterAhead < end)
                PrefetchForWriting(&next[size_t(at[size_t(i + kCounterAhead)])]);
            if (i + kRowAhead < end)
                PrefetchForWriting(&numbered[size_t(next[size_t(at[size_t(i + kRowAhead)])])]);
            const int e = next[size_t(at[size_t(i)])]++;
            numbered[size_t(e)] = {i, i};
            at[size_t(i)] = e;
        }
    };
    std::vector<int> firstNumbers(firstOfKey.begin(), firstOfKey.end() - 1);
    if (half == n) {
        numberRows(0, n, std::move(firstNumbers));
    } else {
        // The second half's first numbers, in the place of the first half's counts.
        std::vector<int> secondNumbers = std::move(firstHalfCounts);
        for (size_t v = 0; v < firstNumbers.size(); ++v)
            secondNumbers[v] = firstNumbers[v] + secondNumbers[v + 1];
        AtOnce([&] { numberRows(half, n, std::move(secondNumbers)); },
               [&] { numberRows(0, half, std::move(firstNumbers)); });
    }
    // The memory a pass writes is asked for a few passes ahead: where the rows of its key are
    // before its tail, and the numbers of the rows in its tail. What a pass in between moves is
    // asked for in vain; nothing depends on it.
    constexpr int kPassesAhead = 6, kAskedRows = 64;
    int aheadKey = keyCount - 1, aheadEnd = n - 1;
    const auto askAhead = [&] {
        for (; aheadKey >= 0; --aheadKey) {
            const int first = firstOfKey[size_t(aheadKey)], count = firstOfKey[size_t(aheadKey) + 1] - first;
            if (count == 0)
                continue;
            const int tail = aheadEnd - count + 1;
            if (count <= kAskedRows) {
                for (int e = first; e < first + count; ++e) {
                    if (numbered[size_t(e)].position < tail)
                        PrefetchForWriting(&at[size_t(numbered[size_t(e)].position)]);
                }
                for (int q = aheadEnd; q >= tail; --q)
                    PrefetchForWriting(&numbered[size_t(at[size_t(q)])]);
            }
            aheadEnd = tail - 1;
            --aheadKey;
            return;
        }
    };
    for (int i = 0; i < kPassesAhead; ++i)
        askAhead();
    constexpr int kFewRows = 32;
    std::vector<Placed> staying, moved, scratch;
    int p = n - 1;
    for (int key = keyCount - 1; key >= 0 && p > 0; --key) {
        const int first = firstOfKey[size_t(key)], end = firstOfKey[size_t(key) + 1], count = end - first;
        if (count == 0)
            continue;
        askAhead();
        const int tail = p - count + 1;
        if (count <= kFewRows) {
            // The key's rows before the tail, in the order of their positions.
            std::array<int, kFewRows> position, number;
            int before = 0;
            for (int e = first; e < end; ++e) {
                const int at0 = numbered[size_t(e)].position;
                if (at0 >= tail)
                    continue;
                int j = before++;
                for (; j > 0 && position[size_t(j - 1)] > at0; --j) {
                    position[size_t(j)] = position[size_t(j - 1)];
                    number[size_t(j)] = number[size_t(j - 1)];
                }
                position[size_t(j)] = at0;
                number[size_t(j)] = e;
            }
            int taken = 0;
            for (int q = p; taken < before; --q) {
                const int e = at[size_t(q)];
                if (e >= first && e < end)
                    continue;  // a row of the key: it stays
                const int from = position[size_t(taken)];
                at[size_t(q)] = number[size_t(taken++)];
                at[size_t(from)] = e;
                numbered[size_t(e)].position = from;
            }
        } else {
            // The rows still at their first places come in the order of their positions; the
            // ones moved since are sorted and merged in as they are taken.
            staying.clear();
            moved.clear();
            for (int e = first; e < end; ++e) {
                const Numbered one = numbered[size_t(e)];
                if (one.position >= tail)
                    continue;
                (one.position == one.row ? staying : moved).push_back({one.position, e});
            }
            SortByPosition(moved, scratch);
            size_t fromStaying = 0, fromMoved = 0;
            for (int q = p; q >= tail; --q) {
                const int e = at[size_t(q)];
                if (e >= first && e < end)
                    continue;
                const bool takeMoved = fromStaying == staying.size() ||
                                       (fromMoved < moved.size() && moved[fromMoved] < staying[fromStaying]);
                const Placed from = takeMoved ? moved[fromMoved++] : staying[fromStaying++];
                at[size_t(q)] = from.row;
                at[size_t(from.position)] = e;
                numbered[size_t(e)].position = from.position;
            }
        }
        p = tail - 1;
    }
    for (int j = 0; j < n; ++j)
        at[size_t(j)] = numbered[size_t(at[size_t(j)])].row;
    return keys;
}

}  // namespace

std::vector<int> SelectionSortOrder(std::vector<int> keys, int rowsForTwoThreads)
{
    const int n = int(keys.size());
    if (n <= 1) {
        std::iota(keys.begin(), keys.end(), 0);
        return keys;
    }
    // Where each key's rows end up; the halves counted on two threads.
    const int greatest = *std::max_element(keys.begin(), keys.end());
    std::array<std::vector<int>, 2> counts;
    int half = n;
    InTwoHalves(n, rowsForTwoThreads, half, [&](int begin, int end, int part) {
        std::vector<int>& count = counts[size_t(part)];
        count.assign(size_t(greatest) + 2, 0);
        for (int i = begin; i < end; ++i)
            ++count[size_t(keys[size_t(i)]) + 1];
    });
    std::vector<int> firstOfKey;
    if (half == n) {
        firstOfKey = std::move(counts[0]);
    } else {
        firstOfKey = std::move(counts[1]);
        for (size_t v = 0; v < firstOfKey.size(); ++v)
            firstOfKey[v] += counts[0][v];
    }
    std::partial_sum(firstOfKey.begin(), firstOfKey.end(), firstOfKey.begin());
    // Looking for the rows from the first position up reads up to every pass's tail.
    qint64 scanned = 0;
    for (int v = 0; v <= greatest; ++v) {
        if (firstOfKey[size_t(v) + 1] > firstOfKey[size_t(v)])
            scanned += firstOfKey[size_t(v)];
    }
    constexpr qint64 kScansPerRow = 16;
    if (scanned <= kScansPerRow * n)
        return FewKeysOrder(std::move(keys), firstOfKey);
    return ManyKeysOrder(std::move(keys), firstOfKey, std::move(counts[0]), half);
}

void SortFilterRows(const StatisticsTable& table, std::vector<int>& rows, int column)
{
    if (rows.size() <= 1)
        return;
    // The rows of a filter that took every row are their positions: their keys take the rows'
    // place, and the order is the result.
    bool everyRow = rows.size() == size_t(table.rowCount());
    for (size_t i = 0; everyRow && i < rows.size(); ++i)
        everyRow = rows[i] == int(i);
    const size_t n = rows.size();
    std::vector<int> keys = everyRow ? std::move(rows) : std::vector<int>(n);
    const auto rowAt = [&](size_t i) { return everyRow ? int(i) : rows[i]; };
    // Rank the keys once: equal texts get equal ranks, ranks follow the ordinal order.
    const TextPool* pool = nullptr;
    quint32 (StatisticsTable::*idOf)(int) const = nullptr;
    switch (column) {
    case colYear: pool = &table.years(), idOf = &StatisticsTable::yearId; break;
    case colClass: pool = &table.classTexts(), idOf = &StatisticsTable::classTextId; break;
    case colBirthDate: pool = &table.birthDates(), idOf = &StatisticsTable::birthDateId; break;
    case colIdentifier: pool = &table.identifiers(), idOf = &StatisticsTable::identifierId; break;
    default: break;
    }
    if (column == colName) {
        // The order of all names, worked out once for the table.
        const std::vector<quint32>& places = table.nameOrder();
        int half = 0;
        InTwoHalves(int(n), kSortRowsForTwoThreads, half, [&](int begin, int end, int) {
            for (int i = begin; i < end; ++i)
                keys[size_t(i)] = int(places[table.nameId(rowAt(size_t(i)))]);
        });
    } else if (pool) {
        // A pool holds each text once, so equal ids are equal texts.
        std::vector<int> rank(size_t(pool->size()), -1);
        std::vector<quint32> distinct;
        for (size_t i = 0; i < n; ++i) {
            const quint32 id = (table.*idOf)(rowAt(i));
            if (rank[id] < 0) {
                rank[id] = 0;
                distinct.push_back(id);
            }
        }
        const std::vector<quint32> ordered = InOrdinalOrder(*pool, std::move(distinct));
        for (size_t i = 0; i < ordered.size(); ++i)
            rank[ordered[i]] = int(i);
        for (size_t i = 0; i < n; ++i)
            keys[i] = rank[(table.*idOf)(rowAt(i))];
    } else {
        std::vector<QString> texts(n);
        for (size_t i = 0; i < n; ++i)
            texts[i] = table.cell(rowAt(i), column);
        std::vector<int> byText(n);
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
    std::vector<int> order = SelectionSortOrder(std::move(keys));
    if (!everyRow) {
        for (int& position : order)
            position = rows[size_t(position)];
    }
    rows = std::move(order);
}

void OrderPupilPairs(const StatisticsTable& table, std::vector<int>& rows)
{
    for (int r = int(rows.size()) - 2; r >= 0; --r) {
        if (table.nameId(rows[size_t(r)]) == table.nameId(rows[size_t(r + 1)]) && table.isEndOfYear(rows[size_t(r)]))
            std::swap(rows[size_t(r)], rows[size_t(r + 1)]);
    }
}

}  // namespace korvex
