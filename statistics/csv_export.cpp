#include "statistics/csv_export.h"

#include "common/codepage.h"
#include "common/error.h"
#include "common/private_file.h"

#include <QDir>
#include <QIODevice>
#include <QFile>
#include <QSaveFile>
#include <memory>
#include <string_view>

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

// The same for a kept text of the table (valid UTF-8): a character above U+FFFF is one "?".
void AppendEncodedUtf8(QByteArray& out, std::string_view text)
{
    const auto& bytes = CodePageBytes();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned lead = *p;
        if (lead < 0x80) {
            out += char(lead);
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
        out += byte ? char(byte) : '?';
    }
}

// A cell that a spreadsheet would read as a formula.
bool LooksLikeFormula(std::string_view text)
{
    return !text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@');
}

void AppendNumber(QByteArray& out, int value)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0);
    while (count > 0)
        out += digits[--count];
}

void AppendTextCell(QByteArray& out, std::string_view text, bool guard)
{
    if (guard && LooksLikeFormula(text))
        out += '\'';
    AppendEncodedUtf8(out, text);
    out += ';';
}

}  // namespace

QString CsvHeaderLine()
{
    return QStringLiteral("Sorszám;Felmérés;Év;Osztály;Születés;Azonosító;Név;Összeadás;Kivonás;Pótlás;Szorzás;"
                          "Bennfoglalás;Százalék");
}

bool WriteCsv(QIODevice& device, const StatisticsTable& table, const std::vector<int>& rows)
{
    constexpr qsizetype kPiece = 1 << 20;
    QByteArray out;
    out.reserve(kPiece + 4096);
    const auto flush = [&device, &out] {
        const bool written = device.write(out) == out.size();
        out.clear();
        return written;
    };
    AppendEncoded(out, CsvHeaderLine());
    out += "\r\n";
    QByteArray kinds[2];
    for (const bool end : {false, true}) {
        AppendEncoded(kinds[end], end ? EndOfYearText() : BeginOfYearText());
        kinds[end] += ';';
    }
    for (const int row : rows) {
        AppendNumber(out, row + 1);
        out += ';';
        out += kinds[table.isEndOfYear(row)];
        AppendTextCell(out, table.years().bytes(table.yearId(row)), false);
        AppendTextCell(out, table.classTexts().bytes(table.classTextId(row)), false);
        AppendTextCell(out, table.birthDates().bytes(table.birthDateId(row)), false);
        AppendTextCell(out, table.identifiers().bytes(table.identifierId(row)), true);
        AppendTextCell(out, table.names().bytes(table.nameId(row)), true);
        for (int operation = 1; operation <= kOperationCount; ++operation) {
            AppendNumber(out, table.reached(row, operation));
            out += '/';
            AppendNumber(out, table.correct(row, operation));
            out += '=';
            AppendNumber(out, table.operationPercent(row, operation));
            out += "%;";
        }
        AppendNumber(out, table.average(row));
        out += ";\r\n";
        if (out.size() >= kPiece && !flush())
            return false;
    }
    return flush();
}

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
    // QSaveFile's commit does not look at the last flush of its buffer, so flush here: a full
    // disk must not put a cut file in place.
    if (!WriteCsv(file, table, rows) || !file.flush()) {
        file.cancelWriting();
        throw fail();
    }
    if (!CommitPrivately(file))
        throw fail();
    return true;
}

}  // namespace korvex
