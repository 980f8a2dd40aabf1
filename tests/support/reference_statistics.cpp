#include "tests/support/reference_statistics.h"

#include "common/error.h"
#include "common/rounding.h"

#include <QHash>
#include <QRandomGenerator>
#include <algorithm>
#include <functional>
#include <optional>

namespace korvex::reference {

namespace {

// Digits only, at least one: the value (capped, it is out of range anyway); else nothing.
std::optional<int> Digits(const QByteArray& field)
{
    if (field.isEmpty())
        return std::nullopt;
    int value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = std::min(value * 10 + (c - '0'), 1000000);
    }
    return value;
}

// The first 16 fields: split at every comma; a field that begins with a double quote runs to its
// closing quote ("" is one quote), and what follows that quote up to the next comma is kept after it.
QList<QByteArray> Fields(const QByteArray& line)
{
    QList<QByteArray> fields;
    qsizetype pos = 0;
    while (fields.size() < 16) {
        QByteArray field;
        qsizetype i = pos;
        if (i < line.size() && line[i] == '"') {
            for (++i; i < line.size(); ++i) {
                if (line[i] == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else if (line[i] == '"') {
                    ++i;
                    break;
                } else {
                    field += line[i];
                }
            }
        }
        const qsizetype comma = line.indexOf(',', i) < 0 ? line.size() : line.indexOf(',', i);
        fields << field + line.mid(i, comma - i);
        if (comma == line.size())
            break;
        pos = comma + 1;
    }
    return fields;
}

// The number of a text in order of first appearance.
int Number(QHash<QString, int>& numbers, const QString& text)
{
    if (!numbers.contains(text))
        numbers.insert(text, int(numbers.size()));
    return numbers.value(text);
}

}  // namespace

Table Read(const QByteArray& file, const NormTable& levels, const QStringList& terms)
{
    Table table;
    table.terms = terms;
    QHash<QString, int> years, classTexts, names, birthDates, identifiers, pupils;
    QList<QByteArray> lines = file.split('\n');
    if (file.endsWith('\n') || file.isEmpty())
        lines.removeLast();
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QByteArray line = lines[index];
        while (!line.isEmpty() && uchar(line.front()) <= 0x20)
            line.remove(0, 1);
        while (!line.isEmpty() && uchar(line.back()) <= 0x20)
            line.chop(1);
        if (QString::fromUtf8(line).size() <= 16)
            continue;
        const QList<QByteArray> fields = Fields(line);
        QString reason;
        std::array<int, 10> counts{};
        const auto classNo = fields.size() < 16 ? std::nullopt : Digits(fields[2]);
        if (fields.size() < 16)
            reason = QStringLiteral("16-nál kevesebb mezőből áll");
        else if (!classNo)
            reason = QStringLiteral("az osztály nem egész szám");
        else if (*classNo < 1 || *classNo > 8)
            reason = QStringLiteral("az osztály nem 1 és 8 közötti szám");
        for (int i = 6; i < 16 && reason.isEmpty(); ++i) {
            const auto count = Digits(fields[i]);
            if (!count)
                reason = QStringLiteral("a darabszám nem egész szám (%1. mező)").arg(i + 1);
            else if (*count > 255)
                reason = QStringLiteral("a darabszám nem 0 és 255 közötti szám (%1. mező)").arg(i + 1);
            else
                counts[size_t(i - 6)] = *count;
        }
        for (int k = 0; k < 5 && reason.isEmpty(); ++k) {
            if (levels[*classNo - 1][k] == 0)
                reason = QStringLiteral("a norma 0 (%1. osztály, %2)").arg(*classNo).arg(StatisticsHeaders()[7 + k]);
        }
        if (!reason.isEmpty()) {
            if (table.malformedLines++ == 0) {
                table.firstMalformedLine = int(index) + 1;
                table.firstReason = reason;
            }
            continue;
        }
        Row row;
        row.endOfYear = fields[0] == "v";
        row.classNo = *classNo;
        row.cells[0] = QString::number(table.rows.size() + 1);
        row.cells[1] = row.endOfYear ? QStringLiteral("Év végi") : QStringLiteral("Év eleji");
        row.cells[2] = QString::fromUtf8(fields[1]);
        row.cells[3] = QString::fromUtf8(fields[2]);
        row.cells[4] = QString::fromUtf8(fields[4]);
        row.cells[5] = QString::fromUtf8(fields[5]);
        row.cells[6] = QString::fromUtf8(fields[3]);
        int sum = 0;
        for (int k = 0; k < 5; ++k) {
            const int percent = *Percentage(counts[size_t(2 * k + 1)], levels[*classNo - 1][k]);
            row.cells[size_t(7 + k)] = QStringLiteral("%1/%2=%3%").arg(counts[size_t(2 * k)]).arg(counts[size_t(2 * k + 1)]).arg(percent);
            if (k < (*classNo == 1 ? 3 : 5))
                sum += percent;
        }
        row.cells[12] = QString::number(RoundHalfEven(double(sum) / (*classNo == 1 ? 3 : 5)));
        row.year = Number(years, row.cells[2]);
        row.classText = Number(classTexts, row.cells[3]);
        row.name = Number(names, row.cells[6]);
        row.birthDate = Number(birthDates, row.cells[4]);
        row.identifier = Number(identifiers, row.cells[5]);
        row.pupil = Number(pupils, row.cells[6] + u'\n' + row.cells[4] + u'\n' + row.cells[5]);
        if (!table.terms.contains(row.cells[2]))
            table.terms << row.cells[2];
        table.rows << row;
    }
    return table;
}

std::vector<int> Filter(const Table& table, const FilterChoices& ch)
{
    const QList<Row>& rows = table.rows;
    const int w = ch.what >= 0 && ch.what <= 3 ? ch.what : -1;
    const int c = ch.classIndex >= 0 && ch.classIndex < 8 ? ch.classIndex + 1 : 0;
    const int f = ch.fClassIndex >= 0 && ch.fClassIndex < 8 ? ch.fClassIndex + 1 : 0;
    const QString begin = QStringLiteral("Év eleji"), end = QStringLiteral("Év végi");
    const auto Y = [&](int r) { return rows[r].cells[2]; };
    const auto K = [&](int r) { return rows[r].cells[1]; };
    const auto C = [&](int r) { return rows[r].cells[3].toInt(); };
    const auto kind = [&](int r) { return w == 2 || (w == 0 && K(r) == begin) || (w == 1 && K(r) == end); };
    const auto pupilTests = [&](int r) {
        QString birthDate = ch.birthDateText;
        birthDate.remove(u' ');
        return (!ch.byName || rows[r].cells[6] == ch.name) && (!ch.byBirthDate || rows[r].cells[4] == birthDate) &&
               (!ch.byIdentifier || rows[r].cells[5] == ch.identifier);
    };
    const auto shifted = [&](int r, int k) {
        return (Y(r) == ch.termE0 && C(r) == k && K(r) == begin) || (Y(r) == ch.termE1 && C(r) == k - 1 && K(r) == end);
    };
    const auto shiftedPupil = [&](int r) { return f > 1 && pupilTests(r) && (!ch.byClass || shifted(r, f)); };
    // The integer value of the first four characters of T: an optional sign and digits.
    const auto y0 = [&]() -> int {
        const QString head = ch.term.left(4);
        const qsizetype digitsFrom = head.startsWith(u'-') || head.startsWith(u'+') ? 1 : 0;
        if (head.size() == digitsFrom || !std::all_of(head.begin() + digitsFrom, head.end(), [](QChar q) { return q.isDigit() && q.unicode() < 128; }))
            throw Error(QStringLiteral("A megadott tanév nem évszámmal kezdődik (például 2021/2022)."));
        return head.toInt();
    };
    // The year texts for the offsets 0 to count - 1.
    const auto yearTexts = [&](int count) {
        QStringList texts;
        const int year = rows.isEmpty() ? 0 : y0();
        for (int a = 0; a < count; ++a)
            texts << QStringLiteral("%1/%2").arg(year - a).arg(year - a + 1);
        return texts;
    };
    const auto offsets = [](int k) { return k >= 2 ? k - 1 : k == 1 ? 256 : 255; };
    const auto each = [&](const std::function<bool(int)>& passes) {
        std::vector<int> result;
        for (int r = 0; r < int(rows.size()); ++r) {
            if (passes(r))
                result.push_back(r);
        }
        return result;
    };
    const auto sortBy = [&](std::vector<int>& result, int column) {
        const auto greater = [&](const QString& a, const QString& b) {
            for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
                if (a[i] != b[i])
                    return a[i].unicode() > b[i].unicode();
            }
            return a.size() > b.size();
        };
        for (int p = int(result.size()) - 1; p >= 1; --p) {
            int m = p;
            for (int i = 0; i <= p; ++i) {
                if (greater(rows[result[size_t(i)]].cells[size_t(column)], rows[result[size_t(m)]].cells[size_t(column)]))
                    m = i;
            }
            std::swap(result[size_t(m)], result[size_t(p)]);
        }
    };

    std::vector<int> result;
    if (ch.basic == 0 && ch.pupil == 0) {
        if (!rows.isEmpty())
            result.push_back(ch.selectedTestRow >= 0 && ch.selectedTestRow < rows.size() ? ch.selectedTestRow : 0);
    } else if (ch.basic == 0 && ch.pupil == 1) {
        result = each([&](int r) {
            if (w == -1 || w == 3)
                return w == -1 || shiftedPupil(r);
            return Y(r) == ch.term && kind(r) && pupilTests(r) && (!ch.byClass || C(r) == f);
        });
    } else if (ch.basic == 0 && ch.pupil == 2) {
        const QStringList years = yearTexts(offsets(f));
        result = each([&](int r) {
            if (w == -1 || w == 3)
                return w == -1 || shiftedPupil(r);
            for (int a = 0; a < offsets(f); ++a) {
                if (Y(r) == years[a] && kind(r) && pupilTests(r) && (!ch.byClass || C(r) >= f))
                    return true;
            }
            return false;
        });
        sortBy(result, 3);
    } else if (ch.basic == 1) {
        result = each([&](int r) {
            if (w == -1 || w == 3)
                return w == -1 || (c > 1 && shifted(r, c));
            return Y(r) == ch.term && kind(r) && C(r) == c;
        });
        sortBy(result, 6);
        if (w == 2 || w == 3) {
            for (int r = int(result.size()) - 2; r >= 0; --r) {
                if (rows[result[size_t(r)]].cells[6] == rows[result[size_t(r + 1)]].cells[6] && K(result[size_t(r)]) == end)
                    std::swap(result[size_t(r)], result[size_t(r + 1)]);
            }
        }
    } else if (ch.basic == 2) {
        const QStringList years = yearTexts(offsets(c));
        result = each([&](int r) {
            if (w == -1 || w == 3)
                return w == -1 || shifted(r, c);
            for (int a = 0; a < offsets(c); ++a) {
                if (Y(r) == years[a] && kind(r) && C(r) == c - a)
                    return true;
            }
            return false;
        });
    } else if (ch.basic == 3) {
        result = each([&](int r) { return w != -1 && Y(r) == ch.term && (w >= 2 || kind(r)); });
        sortBy(result, 3);
    }
    return result;
}

std::vector<FilterChoices> EveryFilter(const QStringList& terms, int rows, const QStringList& pupilCells)
{
    std::vector<FilterChoices> all;
    for (int basic = 0; basic <= 3; ++basic) {
        for (int pupil = 0; pupil <= (basic == 0 ? 2 : 0); ++pupil) {
            for (int what = -1; what <= 3; ++what) {
                for (int variant = 0; variant < 3; ++variant) {
                    FilterChoices choices;
                    choices.basic = basic;
                    choices.pupil = basic == 0 ? pupil : -1;
                    choices.what = what;
                    choices.term = choices.termE0 = terms.isEmpty() ? QString() : terms.last();
                    choices.termE1 = terms.size() > 1 ? terms[terms.size() - 2] : QString();
                    choices.classIndex = choices.fClassIndex = variant == 2 ? 0 : 3;
                    choices.selectedTestRow = rows / 2;
                    if (variant > 0 && rows > 0) {
                        choices.byName = choices.byClass = true;
                        choices.name = pupilCells.value(2);
                        choices.byIdentifier = variant == 2;
                        choices.identifier = pupilCells.value(1);
                        choices.byBirthDate = variant == 1;
                        choices.birthDateText = pupilCells.value(0);
                    }
                    all.push_back(choices);
                }
            }
        }
    }
    return all;
}

std::vector<FilterChoices> EveryFilter(const Table& table)
{
    const int n = int(table.rows.size());
    const QStringList pupil = n > 0 ? QStringList{table.rows[n / 3].cells[4], table.rows[n / 3].cells[5],
                                                  table.rows[n / 3].cells[6]}
                                    : QStringList{};
    return EveryFilter(table.terms, n, pupil);
}

QString Compare(const StatisticsTable& table, const QStringList& terms, const LoadReport& report, const Table& expected)
{
    if (table.rowCount() != expected.rows.size())
        return QStringLiteral("%1 rows, the reference %2").arg(table.rowCount()).arg(expected.rows.size());
    // Numbers of texts and pupils: the same partition in the same order of first appearance.
    for (int r = 0; r < table.rowCount(); ++r) {
        const Row& row = expected.rows[r];
        for (int column = 0; column < kStatisticsColumns; ++column) {
            if (table.cell(r, column) != row.cells[size_t(column)])
                return QStringLiteral("row %1 column %2: %3, the reference %4")
                    .arg(r + 1)
                    .arg(column)
                    .arg(table.cell(r, column), row.cells[size_t(column)]);
        }
        if (table.isEndOfYear(r) != row.endOfYear || table.classNo(r) != row.classNo)
            return QStringLiteral("row %1: kind or class number").arg(r + 1);
        if (int(table.yearId(r)) != row.year || int(table.classTextId(r)) != row.classText ||
            int(table.nameId(r)) != row.name || int(table.birthDateId(r)) != row.birthDate ||
            int(table.identifierId(r)) != row.identifier || int(table.pupilId(r)) != row.pupil)
            return QStringLiteral("row %1: the numbers of its texts or pupil").arg(r + 1);
    }
    if (report.rowsTaken != table.rowCount() || report.malformedLines != expected.malformedLines ||
        report.firstMalformedLine != expected.firstMalformedLine || report.firstReason != expected.firstReason)
        return QStringLiteral("the report: %1 bad lines, the first %2 (%3); the reference %4, %5 (%6)")
            .arg(report.malformedLines)
            .arg(report.firstMalformedLine)
            .arg(report.firstReason)
            .arg(expected.malformedLines)
            .arg(expected.firstMalformedLine)
            .arg(expected.firstReason);
    if (terms != expected.terms)
        return QStringLiteral("the school years: %1; the reference %2").arg(terms.join(u' '), expected.terms.join(u' '));
    const std::vector<FilterChoices> filters = EveryFilter(expected);
    const auto rowsOf = [](const auto& run) {
        QString rows;
        try {
            for (const int r : run())
                rows += QString::number(r) + u',';
        } catch (const Error& error) {
            rows = error.text();
        }
        return rows;
    };
    if (!expected.filterRows) {
        expected.filterRows.emplace();
        for (const FilterChoices& choices : filters)
            *expected.filterRows << rowsOf([&] { return Filter(expected, choices); });
    }
    for (size_t i = 0; i < filters.size(); ++i) {
        const FilterChoices& choices = filters[i];
        const QString real = rowsOf([&] { return RunFilter(table, choices); });
        const QString& plain = (*expected.filterRows)[qsizetype(i)];
        if (real != plain)
            return QStringLiteral("filter %1/%2/%3 (class %4, by name %5, identifier %6): %7; the reference %8")
                .arg(choices.basic)
                .arg(choices.pupil)
                .arg(choices.what)
                .arg(choices.classIndex + 1)
                .arg(choices.byName)
                .arg(choices.byIdentifier)
                .arg(real.left(200), plain.left(200));
    }
    return {};
}

namespace {

const char* const kFamilies[] = {"Nagy", "Kovács", "Tóth", "Szabó", "Horváth", "Ádám", "Élő", "Ördög", "Zsák", "Kiss"};
const char* const kGivens[] = {"Anna", "Bence", "Zsófia", "Máté", "Ödön", "Örs", "Áron", "Lőrinc", "Írisz", "Béla"};

QByteArray RecordLine(QRandomGenerator& random, const char* kind, int year, int classNo, const QByteArray& name,
                      const QByteArray& birthDate, const QByteArray& identifier)
{
    QByteArray line = kind + (',' + QByteArray::number(year) + '/' + QByteArray::number(year + 1)) + ',' +
                      QByteArray::number(classNo) + ',' + name + ',' + birthDate + ',' + identifier;
    for (int op = 0; op < 5; ++op) {
        const int reached = op < (classNo == 1 ? 3 : 5) ? int(random.bounded(5, 60)) : 0;
        line += ',' + QByteArray::number(reached) + ',' + QByteArray::number(reached ? random.bounded(reached + 1) : 0);
    }
    return line;
}

// A line of one of the kinds the load must pass over, take in its own way or leave out.
QByteArray BadLine(QRandomGenerator& random, const QByteArray& good)
{
    QByteArray line = good;
    switch (random.bounded(16)) {
    case 0: return {};
    case 1: return " \t\r";
    case 2: return "0123456789abcdef";
    case 3: return line.left(line.lastIndexOf(','));  // fifteen fields
    case 4: return line.replace(",3,", ",x3,").replace(",4,", ",,");
    case 5: return line.replace(",2,", ",9,").replace(",5,", ",0,");
    case 6: return line + ",+1";  // fields after the sixteenth
    case 7: return line.left(line.lastIndexOf(',')) + ",256";
    case 8: return line.left(line.lastIndexOf(',')) + ",-1";
    case 9: return line.replace(",6,", ",06,").replace(",1,", ",01,").insert(1, line.left(1));  // "ee", "vv"
    case 10: return "\"" + line.replace(',', "\",\"");  // every field quoted, the last one open
    case 11: {  // a quoted name that holds a comma and quotes, after a byte order mark
        const qsizetype nameAt = line.indexOf(',', line.indexOf(',', 2) + 1) + 1;
        return "\xef\xbb\xbf" + line.insert(nameAt, "\"a,\"\"b\"\"\"");
    }
    case 12: return line.replace("á", "\xe1").replace("ö", "\xc3");  // bytes that are not UTF-8
    case 13: return line.replace("Ö", "Ö😀\x7f");
    case 14: return "  " + line + " \r";
    default: return line.left(int(random.bounded(line.size())));  // cut anywhere
    }
}

QByteArray Generate(int records, quint32 seed, bool bad, bool country)
{
    QRandomGenerator random(seed);
    QByteArray file;
    int pupils = country ? records / 2 : std::max(1, records / 24);
    for (int i = 0; i < records; ++i) {
        int pupil, year, classNo;
        const char* kind;
        if (country) {
            pupil = i / 2;
            year = 2020;
            classNo = 1 + pupil % 8;
            kind = i % 2 ? "v" : "e";
        } else {
            pupil = int(random.bounded(pupils));
            year = 2015 + i * 6 / records;
            classNo = 1 + (pupil + year) % 8;
            kind = (i * 12 / records) % 2 ? "v" : "e";
        }
        const int names = country ? std::max(1, pupils / 2) : 30;
        const int nameNo = int(quint32(pupil) * 2654435761u % quint32(names));
        const QByteArray name = QByteArray(kFamilies[nameNo % 10]) + ' ' + kGivens[(nameNo / 10) % 10] +
                                (nameNo >= 100 ? QByteArray::number(nameNo / 100) : QByteArray());
        const QByteArray birthDate = QByteArray::number(2008 + pupil % 8) + ".0" + QByteArray::number(1 + pupil % 9) + ".1" +
                                     QByteArray::number(pupil % 10) + '.';
        const QByteArray identifier = QByteArray::number(70000000000 + pupil);
        QByteArray line = RecordLine(random, kind, year, classNo, name, birthDate, identifier);
        if (bad && random.bounded(10) == 0)
            line = BadLine(random, line);
        file += line + (random.bounded(7) == 0 ? "\r\n" : "\n");
    }
    return file;
}

}  // namespace

QByteArray District(int records, quint32 seed, bool bad)
{
    return Generate(records, seed, bad, false);
}

QByteArray Country(int records, quint32 seed, bool bad)
{
    return Generate(records, seed, bad, true);
}

}  // namespace korvex::reference
