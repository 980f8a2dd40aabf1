/*
 * Turns an exam's data into one line of comma-separated text and judges such lines by the rule the
 * server applies. ResultRecordText passes its free texts through RecordFieldText, which drops what
 * would break the field layout, while RecordProblem changes nothing and returns the first reason
 * for refusal. Both use the same test for control characters, so a character cleaned out on one
 * side is also refused on the other. The rest are small helpers without shared state: form
 * encoding for the post, the line break for display, the first-line test of a download, and
 * trimming.
 */
#include "results/record.h"

#include "common/codepage.h"

#include <QStringList>

#include <algorithm>


namespace korvex {

namespace {

// Control characters (Unicode's Cc: U+0000 to U+001F, U+007F to U+009F) and the line and
// paragraph separators: the server refuses a record that holds one anywhere.
bool IsControlOrBreak(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A comma would split the field; a semicolon would split the cell of the CSV export, which writes
// the texts as they are.
bool IsRecordBreak(char32_t c)
{
    return c == U',' || c == U';' || IsControlOrBreak(c);
}

// Plain decimal digits only, 1 to max characters.
bool AllDigits(QStringView text, qsizetype max)
{
    // The cap also bounds the number, so a later toInt on the text cannot overflow. The range test
    // is on ASCII digits, because QChar::isDigit would also take digits of other scripts.
    if (text.isEmpty() || text.size() > max)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

}  // namespace

// One class gives the 16 fields RecordProblem asks for: letter, school year, class, name, birth
// date and identifier, then five pairs of counts. Each further class adds a field.
QString ResultRecordText(const ResultRecordData& data)
{
    QString record = data.beginOfYear ? QStringLiteral("e") : QStringLiteral("v");
    record += QLatin1Char(',') + RecordFieldText(data.schoolYear) + QLatin1Char(',');
    for (const int classNo : data.classes)
        record += QString::number(classNo) + QLatin1Char(',');
    record += RecordFieldText(data.name) + QLatin1Char(',');
    // The pattern ends in a dot, so 5 March 2012 becomes "2012.03.05.", the 11 characters
    // RecordProblem expects.
    record += data.birthDate.toString(QStringLiteral("yyyy.MM.dd.")) + QLatin1Char(',');
    record += RecordFieldText(data.educationId);
    for (int op = 1; op <= 5; ++op)
        record += QStringLiteral(",%1,%2").arg(data.reached[op]).arg(data.correct[op]);
    return record;
}

QString RecordFieldText(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // One character: a surrogate pair counts as one.
        const qsizetype length =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const QStringView character = QStringView(text).mid(i, length);
        const bool leadingQuote = kept.isEmpty() && character == u'"';
        // Only single units are tested as breaks, since every such character lies below U+10000; a
        // surrogate pair is left to the code page test. Quotes count as leading while nothing has
        // been kept, so a text opening with two quotes loses both, and so does one whose quote
        // follows a dropped comma. A quote after a kept character stays.
        if (!(length == 1 && IsRecordBreak(character[0].unicode())) && !leadingQuote && FitsCodePage(character))
            kept += character;
        i += length;
    }
    return kept;
}

// The tests build on each other: the fields are indexed only after their number is known to be 16,
// and the counts are converted only after they are known to be short runs of digits. A change of
// order changes which reason is given for a record with several faults.
std::optional<QString> RecordProblem(const QString& record)
{
    if (record.isEmpty())
        return QStringLiteral("empty record");
    // The limit is in bytes, not characters: "ő" counts as two.
    if (record.toUtf8().size() > kMaxRecordBytes)
        return QStringLiteral("record longer than %1 bytes").arg(kMaxRecordBytes);
    // toUtf8 replaces a lone surrogate without reporting it, so the UTF-16 units are examined
    // here.
    for (qsizetype i = 0; i < record.size(); ++i) {
        const QChar c = record[i];
        if (c.isHighSurrogate() && i + 1 < record.size() && record[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return QStringLiteral("record is not valid UTF-8");
    }
    if (std::any_of(record.begin(), record.end(), [](QChar c) { return IsControlOrBreak(c.unicode()); }))
        return QStringLiteral("record contains a line break or control character");

    // The split keeps empty parts, so two commas side by side still count as a field, and the
    // tests below decide which fields may be empty.
    const QStringList fields = record.split(QLatin1Char(','));
    constexpr int kFieldCount = 16;
    if (fields.size() != kFieldCount)
        return QStringLiteral("record must have %1 comma-separated fields, not %2").arg(kFieldCount).arg(fields.size());
    for (int i = 0; i < kFieldCount; ++i)
        if (fields[i].startsWith(QLatin1Char('"')))
            return QStringLiteral("field %1 starts with a double quote").arg(i);
    if (fields[0] != QLatin1String("e") && fields[0] != QLatin1String("v"))
        return QStringLiteral("field 0 (assessment) must be e or v");
    if (fields[2].size() != 1 || fields[2][0] < u'1' || fields[2][0] > u'8')
        return QStringLiteral("field 2 (class) must be a number from 1 to 8");
    if (fields[3].isEmpty())
        return QStringLiteral("field 3 (name) is empty");
    // yyyy.mm.dd. of a real day of the years 1 to 32767.
    const QString& date = fields[4];
    // The length is tested first, so the fixed positions after it are within the text.
    const bool dateShape = date.size() == 11 && AllDigits(QStringView(date).mid(0, 4), 4) && date[4] == u'.' &&
                           AllDigits(QStringView(date).mid(5, 2), 2) && date[7] == u'.' &&
                           AllDigits(QStringView(date).mid(8, 2), 2) && date[10] == u'.';
    if (!dateShape || date.left(4).toInt() < 1 ||
        !QDate::isValid(date.left(4).toInt(), date.mid(5, 2).toInt(), date.mid(8, 2).toInt()))
        return QStringLiteral("field 4 (birth date) must be a date written yyyy.mm.dd.");
    if (fields[5].isEmpty())
        return QStringLiteral("field 5 (education identifier) is empty");
    for (int i = 6; i < kFieldCount; ++i) {
        // Plain decimal as the program writes it: no sign, no leading zeros.
        const QString& count = fields[i];
        // "0" and "255" pass; "007" fails for its leading zero, "256" for its value and "1000" for
        // its length.
        if (!AllDigits(count, 3) || (count.size() > 1 && count[0] == u'0') || count.toInt() > 255)
            return QStringLiteral("field %1 (count) must be a number from 0 to 255").arg(i);
    }
    return std::nullopt;
}

QByteArray FormUrlEncode(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        // Where char is signed, a byte from 0x80 up would be negative, and the shift below would
        // index before the digit table. "ő" is the bytes C5 91 and becomes "%C5%91".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += hex[byte >> 4];
            encoded += hex[byte & 0x0F];
        }
    }
    return encoded;
}

// In a record with one class the fifth comma follows the birth date, so the identifier and the
// counts go to the second line. A text with fewer commas comes back unchanged.
QString BreakAfterFifthComma(const QString& record)
{
    int commas = 0;
    for (qsizetype i = 0; i < record.size(); ++i) {
        if (record[i] == QLatin1Char(',') && ++commas == 5)
            return record.left(i + 1) + QLatin1Char('\r') + record.mid(i + 1);
    }
    return record;
}

bool IsValidDatabaseStart(QByteArrayView firstBytes)
{
    // The first character must not end the line (an empty first line), the second is the comma.
    return firstBytes.size() >= 2 && firstBytes[0] != '\n' && firstBytes[0] != '\r' && firstBytes[1] == ',';
}

// The result is a view into the caller's bytes, which must outlive it. A line of blanks alone
// gives an empty view, because the first loop stops at the end and the second then has nothing to
// do.
QByteArrayView TrimmedLine(QByteArrayView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    // Without the cast, accented letters of the 8-bit text would be negative where char is signed
    // and would be trimmed as blanks.
    while (begin < end && static_cast<unsigned char>(line[begin]) <= 0x20)
        ++begin;
    while (end > begin && static_cast<unsigned char>(line[end - 1]) <= 0x20)
        --end;
    return line.sliced(begin, end - begin);
}

QString TrimmedText(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 0x20)
        --end;
    return text.sliced(begin, end - begin);
}

}  // namespace korvex
