/*
 * Forms the texts and numbers that a view of the statistics table shows, from the compact rows and
 * shared text pools. A cell request goes from the column number to a pooled text, the row number,
 * the average or an operation text, and percentages are looked up in the table filled for the
 * norms. The order of the names is worked out once, on first demand, and then shared by later
 * calls. Operation results can also be formed without a table, straight from the norms, with the
 * same text form.
 */
#include "statistics/statistics_table.h"

#include "common/rounding.h"

#include <QFileInfo>
#include <QSet>

#include <numeric>

namespace korvex {

namespace {

// Appends the decimal digits of a small non-negative number.
int AppendNumber(char16_t* out, int value)
{
    char16_t digits[12];
    int count = 0;
    // Testing after the first digit lets 0 give "0" instead of nothing. The digits come lowest
    // first, 167 as 7, 6, 1, so the loop below turns them round.
    do {
        digits[count++] = char16_t(u'0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

}  // namespace

const std::array<QString, kStatisticsColumns>& StatisticsHeaders()
{
    // The entries stand in the order of StatisticsColumn, as do the widths below; a column that is
    // moved or added must change in all three.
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

QString MalformedLinesMessage(const LoadReport& report, const QString& name)
{
    return QStringLiteral("Az adatbázis %1 hibás sora kimaradt a táblázatból (%2).\r"
                          "Az első hibás sor: %3. sor – %4.")
        .arg(report.malformedLines)
        .arg(QFileInfo(name).fileName())
        .arg(report.firstMalformedLine)
        .arg(report.firstReason);
}

QString OperationCellText(int reached, int correct, int percent)
{
    // Room for three ints of at most ten digits and three signs, 33 characters. No terminator is
    // written, so the length goes to QString.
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
    // Both numbers count from 1 and must be checked before they index the norms.
    if (operation < 1 || operation > kOperationCount || classNo < 1 || classNo > kClassCount)
        return std::nullopt;
    // Only the correct answers count against the norm: 30 reached and 25 correct with a norm of 15
    // give 30/25=167%.
    const auto percent = Percentage(correct, levels[classNo - 1][operation - 1]);
    if (!percent)
        return std::nullopt;
    return OperationResult{OperationCellText(reached, correct, *percent), *percent};
}

// --- StatisticsTable ---

int StatisticsTable::average(int row) const
{
    // Classes 2 to 8 average all five operations; class 1 the first three. The sum is wide,
    // five percentages against a norm of 1 pass 65535.
    const Row& r = m_rows[row];
    const int averaged = r.classNo == 1 ? 3 : kOperationCount;
    // Needs a class number of 1 to 8. The count of correct answers is itself the index, and as a
    // quint8 it cannot pass the 256 entries.
    const auto& percent = m_percent[r.classNo - 1];
    quint32 sum = 0;
    for (int k = 0; k < averaged; ++k)
        sum += percent[k][r.correct[k]];
    // Percentages of 100, 50 and 76 in class 1 give 226 / 3, shown as 75.
    return RoundHalfEven(double(sum) / averaged);
}

const std::vector<quint32>& StatisticsTable::nameOrder() const
{
    NameOrder& order = *m_nameOrder;
    // One caller does the work while others wait; if it throws, the next call tries again.
    std::call_once(order.made, [this, &order] {
        if (order.make) {
            order.make(*this, order.places);
            // Releases whatever the function holds, as it is not called again.
            order.make = nullptr;
            return;
        }
        std::vector<quint32> all(size_t(m_names.size()));
        std::iota(all.begin(), all.end(), 0);
        all = InOrdinalOrder(m_names, std::move(all));
        // Turns the sorted list of name numbers into a place for each number: 2, 0, 1 becomes 1,
        // 2, 0.
        order.places.resize(all.size());
        for (size_t place = 0; place < all.size(); ++place)
            order.places[all[place]] = quint32(place);
    });
    return order.places;
}

const QString& StatisticsTable::kindText(int row) const
{
    // Static, because the method returns a reference that must outlive the call.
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
    case colYear: return year(row);
    case colClass: return classText(row);
    case colBirthDate: return birthDate(row);
    case colIdentifier: return identifier(row);
    case colName: return name(row);
    case colAverage: return QString::number(average(row));
    default:
        if (column >= colFirstOperation && column < colFirstOperation + kOperationCount) {
            // Counts from 0 for the row's arrays, while operationPercent takes operations from 1.
            const int k = column - colFirstOperation;
            return OperationCellText(r.reached[k], r.correct[k], operationPercent(row, k + 1));
        }
        return {};
    }
}

void AppendSchoolYears(const StatisticsTable& table, QStringList& terms)
{
    // Starting from the years already in the list keeps their order and adds only new ones at the
    // end.
    QSet<QString> listed(terms.cbegin(), terms.cend());
    for (int id = 0; id < table.years().size(); ++id) {
        const QString year = table.years().text(quint32(id));
        if (!listed.contains(year)) {
            terms.append(year);
            listed.insert(year);
        }
    }
}

}  // namespace korvex
