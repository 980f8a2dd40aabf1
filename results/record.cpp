#include "results/record.h"

#include "common/codepage.h"


namespace korvex {

namespace {
bool IsRecordBreak(char32_t c)
{
    return c == U',' || c == U'\r' || c == U'\n';
}
}  // namespace

QString ResultRecordText(const ResultRecordData& data)
{
    QString record = data.beginOfYear ? QStringLiteral("e") : QStringLiteral("v");
    record += QLatin1Char(',') + RecordFieldText(data.schoolYear) + QLatin1Char(',');
    for (const int classNo : data.classes)
        record += QString::number(classNo) + QLatin1Char(',');
    record += RecordFieldText(data.name) + QLatin1Char(',');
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
        if (!(length == 1 && IsRecordBreak(character[0].unicode())) && FitsCodePage(character))
            kept += character;
        i += length;
    }
    return kept;
}

QByteArray FormUrlEncode(const QString& value)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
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

QByteArrayView TrimmedLine(QByteArrayView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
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
