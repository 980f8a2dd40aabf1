/*
 * Turns the bytes of the settings file into a Settings value, and puts new value lines for one
 * section into existing bytes. ReadSettings picks the encoding from the leading mark, splits the
 * bytes into lines and hands the lines after a known header to that section's reader, which gets
 * each one without its label. For writing, PWsLines and ServerAndProxyLines build value lines, and
 * RewriteSettings places such lines under their header in the encoding of the old bytes. Both
 * directions use SplitLines and IsSectionHeader, so a section with too few lines never swallows
 * the next header. The Check functions test a field's text and return a message, or nothing when
 * it can be stored.
 */
#include "config/settings_file.h"

#include <QStringEncoder>

#include <algorithm>
#include <functional>
#include <limits>

namespace korvex {

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");
// How many characters ReadSettings cuts from the front of a value line. The label is counted, not
// compared: "Days=30" less five characters leaves "30", and a label of another length would shift
// the value.
constexpr int kLevelsLabelLength = 8;
constexpr int kExerciseLabelLength = 2;
constexpr int kKeyLabelLength = 2;
constexpr int kPostingKeyLabelLength = 4;  // "Key="
constexpr int kKeptDaysLabelLength = 5;  // "Days="
// Labels of the server lines, their lengths are what the reader cuts.
const std::array<QString, 5> kServerLabels = {QStringLiteral("URL="), QStringLiteral("Proxy="),
                                              QStringLiteral("ProxyPort="), QStringLiteral("ProxyUser="),
                                              QStringLiteral("ProxyPW=")};

// A piece of a value for a message: long values are cut.
QString Shown(QStringView text)
{
    // Counted in UTF-16 units: 24 are shown whole, 25 become the first 24 and an ellipsis.
    constexpr int kMax = 24;
    if (text.size() <= kMax)
        return text.toString();
    return text.left(kMax).toString() + QStringLiteral("…");
}

// Decodes an encoded value into out; when an item is not a number, a message naming it (out is
// then empty).
std::optional<QString> DecodeItems(QStringView value, QString& out)
{
    // An empty item is a fault as well: "65470,,65437" fails at item 2, and the character already
    // decoded is thrown away.
    out.clear();
    const QList<QStringView> items = value.split(QLatin1Char(','));
    for (qsizetype k = 0; k < items.size(); ++k) {
        const std::optional<qint32> number = ParseDecimal(items[k]);
        if (!number) {
            out.clear();
            return QStringLiteral("A kódolt érték %1. eleme (\"%2\") nem egész szám.").arg(k + 1).arg(Shown(items[k]));
        }
        // The complement of the low 16 bits undoes the subtraction from 65535 in EncodeSetting:
        // 65470 gives 65, the letter "A". Numbers outside 0 to 65535 are not refused but cut to 16
        // bits, so -66 gives "A" too.
        out.append(QChar(static_cast<char16_t>(~static_cast<quint32>(*number) & 0xFFFFu)));
    }
    return std::nullopt;
}

// A secret value as the reader takes it: "NOPASS" (or nothing) gives the empty value, anything
// else is decoded.
std::optional<QString> ReadSecret(const QString& rest, QString& target, const QString& emptyValue)
{
    // What "no value" means is up to the caller: the proxy user, proxy password and posting key
    // become empty, while a key of the kPWsHeader section falls back to its entry in kDefaultKeys.
    if (rest.isEmpty() || rest == kNoPass) {
        target = emptyValue;
        return std::nullopt;
    }
    // Decoded into a local first, so that a faulty value leaves the target as it was.
    QString decoded;
    if (std::optional<QString> fault = DecodeItems(rest, decoded))
        return fault;
    target = decoded;
    return std::nullopt;
}

// The first count ","-separated numbers of a line, each stored (low 8 bits) as it is read.
std::optional<QString> ReadNumbers(QStringView rest, int count, const std::function<void(int, quint8)>& store)
{
    // Splitting an empty text would give one empty item, and the message would then complain about
    // a bad number instead of saying that 0 were found. Items beyond count are ignored.
    const QList<QStringView> items = rest.isEmpty() ? QList<QStringView>() : rest.split(QLatin1Char(','));
    for (int k = 0; k < count; ++k) {
        if (k >= items.size())
            return QStringLiteral("A sorban %1 szám kell, de csak %2 van.").arg(count).arg(k);
        const std::optional<qint32> number = ParseDecimal(items[k]);
        if (!number)
            return QStringLiteral("A sor %1. száma (\"%2\") nem egész szám.").arg(k + 1).arg(Shown(items[k]));
        // Larger and negative numbers wrap to a byte: 300 is stored as 44 and -1 as 255. Numbers
        // ahead of a faulty one have already been stored when the fault is returned.
        store(k, static_cast<quint8>(static_cast<quint32>(*number) & 0xFFu));
    }
    return std::nullopt;
}

}  // namespace

// --- Encoded values ------------------------------------------------------------------------------

SettingsEncoding EncodingOf(QByteArrayView bytes)
{
    // The mark alone decides. UTF-8 text without it is read as Windows-1250.
    return bytes.startsWith(kUtf8Mark) ? SettingsEncoding::Utf8 : SettingsEncoding::Windows1250;
}

// Reports no error: in UTF-8, invalid bytes come out as replacement characters. The mark is not
// removed here, so callers slice it off first.
QString DecodeSettingsText(QByteArrayView bytes, SettingsEncoding encoding)
{
    return encoding == SettingsEncoding::Utf8 ? QString::fromUtf8(bytes) : DecodeText(bytes);
}

// Gives nothing when some character has no form in the encoding. The UTF-8 bytes come without a
// mark; RewriteSettings carries that over from the old file.
std::optional<QByteArray> EncodeSettingsText(QStringView text, SettingsEncoding encoding)
{
    if (encoding == SettingsEncoding::Windows1250)
        return EncodeText(text);
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())  // a lone surrogate
        return std::nullopt;
    return bytes;
}

// Writes each UTF-16 unit as 65535 less its code, so "Ab" becomes "65470,65437". The result is
// plain ASCII and reads the same in either file encoding. Empty text needs the word NOPASS,
// because a list without items could not be decoded.
QString EncodeSetting(const QString& text)
{
    if (text.isEmpty())
        return kNoPass;
    QString result;
    // At most five digits and a comma for each unit.
    result.reserve(text.size() * 6);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i > 0)
            result.append(QLatin1Char(','));
        result.append(QString::number(65535 - text.at(i).unicode()));
    }
    return result;
}

// Knows only lists of numbers: NOPASS and the empty text fail here, so callers sort them out
// first, as ReadSecret and ApplyPolicy do. On failure the result is empty, which only `ok` tells
// apart from a decoded value.
QString DecodeSetting(const QString& value, bool* ok)
{
    QString result;
    const bool decoded = !DecodeItems(value, result);
    if (ok)
        *ok = decoded;
    return result;
}

// Compares code ranges rather than asking QChar for letters and digits, which would let accented
// letters and the digits of other scripts through. Callers that accept having no key test for the
// empty text beforehand.
bool IsPostingKey(QStringView key)
{
    return key.size() == kPostingKeyLength && std::all_of(key.begin(), key.end(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9');
           });
}

// Strict on purpose of its callers' checks: one optional sign, then digits to the end of the text.
// Spaces, a lone sign and an empty text give nothing, while "+80" and "0080" both give 80.
std::optional<qint32> ParseDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    // The negative side reaches one further: "-2147483648" is accepted, "2147483648" is not. The
    // minimum is widened to 64 bits before it is negated, since its opposite does not fit in 32.
    const qint64 limit = negative ? -static_cast<qint64>(std::numeric_limits<qint32>::min())
                                  : std::numeric_limits<qint32>::max();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        // Tested after every digit, so value never grows past ten times the limit plus nine, and
        // even a very long run of digits cannot overflow the 64 bits.
        if (value > limit)
            return std::nullopt;
    }
    return static_cast<qint32>(negative ? -value : value);
}

// --- Text and lines ------------------------------------------------------------------------------

QList<QByteArray> SplitLines(QByteArrayView bytes)
{
    // CR, LF and CR LF each end one line, so files with mixed line ends split properly. Empty
    // lines in between are kept, since the reader counts lines, but a line end at the very end
    // adds none: "a\r\n\r\nb\r\n" gives "a", "" and "b".
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        lines.append(bytes.sliced(start, i - start).toByteArray());
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.append(bytes.sliced(start).toByteArray());
    return lines;
}

// The whole line must match byte for byte; a header with a trailing space is an ordinary line.
bool IsSectionHeader(QByteArrayView line)
{
    if (line.isEmpty() || line.front() != '[')
        return false;
    // Built once, at the first call. A section added to ReadSettings has to be added here as well,
    // or its header would be taken for a value line of a section cut short before it.
    static const std::array<QByteArray, 5 + kOperationCount> headers = [] {
        std::array<QByteArray, 5 + kOperationCount> bytes = {kPWsHeader.toLatin1(), kServerAndProxyHeader.toLatin1(),
                                                             kLevelsHeader.toLatin1(), kPostingKeyHeader.toLatin1(),
                                                             kKeptResultsHeader.toLatin1()};
        for (int op = 0; op < kOperationCount; ++op)
            bytes[5 + op] = kExerciseHeaders[op].toLatin1();
        return bytes;
    }();
    return std::any_of(headers.begin(), headers.end(), [line](const QByteArray& header) { return line == header; });
}

// --- Reading -------------------------------------------------------------------------------------

std::optional<SettingsFault> ReadSettings(const QByteArray& bytes, Settings& values)
{
    // Values are stored while the lines are read, so after a fault `values` holds everything up to
    // the faulty line. Settings whose section does not occur keep what the caller put in, and a
    // section that occurs twice ends with its later values.
    const SettingsEncoding encoding = EncodingOf(bytes);
    const QByteArrayView text =
        QByteArrayView(bytes).sliced(encoding == SettingsEncoding::Utf8 ? kUtf8Mark.size() : 0);
    const QList<QByteArray> lines = SplitLines(text);
    const qsizetype lineCount = lines.size();

    // One section: its header, its number of value lines, the length of their labels, and what a
    // value line (index k) does with its rest; a message when it cannot.
    struct Section {
        QString header;
        int valueLines;
        // A function of k because the server lines have labels of different lengths; the other
        // sections return a constant.
        std::function<int(int)> labelLength;
        std::function<std::optional<QString>(int, const QString&)> read;
    };
    std::vector<Section> sections;
    sections.push_back({kServerAndProxyHeader, 5, [](int k) { return int(kServerLabels[k].size()); },
                        [&values](int k, const QString& rest) -> std::optional<QString> {
                            switch (k) {
                            case 0: values.ServerURL = rest; break;
                            case 1: values.ProxyServer = rest; break;
                            case 2:
                                if (const std::optional<qint32> port = ParseDecimal(rest)) {
                                    // A port beyond 16 bits would connect somewhere else.
                                    if (*port < 0 || *port > 65535)
                                        return QStringLiteral("A proxy port (\"%1\") nincs 0 és 65535 között.")
                                            .arg(Shown(rest));
                                    values.ProxyPort = *port;
                                } else {
                                    return QStringLiteral("A proxy port (\"%1\") nem egész szám.").arg(Shown(rest));
                                }
                                break;
                            case 3: return ReadSecret(rest, values.ProxyUser, QString());
                            case 4: return ReadSecret(rest, values.ProxyPassword, QString());
                            }
                            return std::nullopt;
                        }});
    sections.push_back({kPWsHeader, kKeyCount, [](int) { return kKeyLabelLength; },
                        [&values](int k, const QString& rest) {
                            return ReadSecret(rest, values.keys[k], kDefaultKeys[k]);
                        }});
    sections.push_back({kPostingKeyHeader, 1, [](int) { return kPostingKeyLabelLength; },
                        [&values](int, const QString& rest) -> std::optional<QString> {
                            // The key is never shown, not even a piece of it: a key cut short or
                            // mistyped, or written unencoded, is a secret all the same.
                            QString key;
                            // The message from ReadSecret quotes the faulty item, so it is dropped
                            // in favour of one that does not.
                            if (ReadSecret(rest, key, QString()))
                                return QStringLiteral("A beküldési kulcs nem kódolt érték: egy eleme nem egész szám.");
                            if (!key.isEmpty() && !IsPostingKey(key))
                                return QStringLiteral("A beküldési kulcs hibás: %1 betű (A-Z, a-z) vagy számjegy "
                                                      "kell, más karakter nélkül.")
                                    .arg(kPostingKeyLength);
                            values.PostingKey = key;
                            return std::nullopt;
                        }});
    sections.push_back({kKeptResultsHeader, 1, [](int) { return kKeptDaysLabelLength; },
                        [&values](int, const QString& rest) -> std::optional<QString> {
                            const std::optional<qint32> days = ParseDecimal(rest);
                            if (!days || *days < 0)
                                return QStringLiteral("A megőrzött eredmények napjainak száma (\"%1\") nem 0 vagy annál nagyobb egész szám.")
                                    .arg(Shown(rest));
                            values.KeepDeliveredDays = *days;
                            return std::nullopt;
                        }});
    for (int op = 0; op < kOperationCount; ++op) {
        sections.push_back({kExerciseHeaders[op], 2, [](int) { return kExerciseLabelLength; },
                            [&values, op](int k, const QString& rest) {
                                ExerciseList& list = values.lists[op];
                                // The section's first line fills the a of every exercise and its
                                // second line the b, matched by position.
                                return ReadNumbers(rest, kExerciseCount, [&list, k](int i, quint8 number) {
                                    (k == 0 ? list[i].a : list[i].b) = number;
                                });
                            }});
    }
    sections.push_back({kLevelsHeader, kClassCount, [](int) { return kLevelsLabelLength; },
                        [&values](int k, const QString& rest) {
                            // One line for each class, with one number for each operation in the
                            // order of their indices.
                            auto& row = values.Levels[k];
                            return ReadNumbers(rest, kOperationCount, [&row](int i, quint8 number) { row[i] = number; });
                        }});

    std::vector<QByteArray> headerBytes;
    for (const Section& section : sections)
        headerBytes.push_back(section.header.toLatin1());

    // A line is looked at only when another line follows it.
    bool sectionRead = false;
    qsizetype i = 0;
    // SplitLines adds nothing for a final line end, so a header that closes the file counts as the
    // last line with or without a CR LF after it.
    while (i + 1 < lineCount) {
        const QByteArray& line = lines[i];
        const Section* found = nullptr;
        for (size_t s = 0; s < sections.size(); ++s)
            if (line == headerBytes[s])
                found = &sections[s];
        if (!found) {
            ++i;
            continue;
        }
        for (int k = 0; k < found->valueLines; ++k) {
            const qsizetype index = i + 1 + k;
            // The line number in a fault counts from 1, and here names the line just past the end
            // of the file.
            if (index >= lineCount)
                return SettingsFault{int(index + 1),
                                     QStringLiteral("A(z) \"%1\" szakasz %2. értéksora hiányzik: a fájl előbb véget ér.")
                                         .arg(found->header)
                                         .arg(k + 1)};
            // Tested before the line is read. Otherwise a section one line short would take the
            // next header as a value, and the lines under that header would be passed over.
            if (IsSectionHeader(lines[index]))
                return SettingsFault{int(index + 1),
                                     QStringLiteral("A(z) \"%1\" szakasz %2. értéksora hiányzik: a(z) \"%3\" fejléc "
                                                    "következik.")
                                         .arg(found->header)
                                         .arg(k + 1)
                                         .arg(DecodeText(lines[index]))};
            // The label is cut after decoding, so its length counts characters. A line shorter
            // than its label leaves an empty rest, which clears a URL but is a fault for a port or
            // a row of numbers.
            const QString rest = DecodeSettingsText(lines[index], encoding).mid(found->labelLength(k));
            if (std::optional<QString> fault = found->read(k, rest))
                return SettingsFault{int(index + 1), *fault};
        }
        // Steps over the header and its values: the server section at index 0 has five value
        // lines, so the search goes on at index 6.
        i += 1 + found->valueLines;
        sectionRead = true;
    }
    // An empty file is no fault and changes nothing. Bytes that hold only the UTF-8 mark, or a
    // header only on the last line, do end up here.
    if (!sectionRead && !bytes.isEmpty()) {
        // Bytes but nothing the program knows: most likely a file in another encoding.
        QString text = QStringLiteral("A fájlban nincs egyetlen beállítási szakasz sem (például \"%1\").").arg(kPWsHeader);
        // UTF-16 without a byte order mark still shows itself by the zero byte in each ASCII
        // character.
        if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.contains('\0'))
            text += QStringLiteral(" A fájl nem Windows-1250 vagy UTF-8 kódolású szöveg (talán UTF-16).");
        return SettingsFault{0, text};
    }
    return std::nullopt;
}

// --- Writing -------------------------------------------------------------------------------------

QStringList PWsLines(const std::array<QString, kKeyCount>& keyTexts)
{
    // The reader cuts two characters, which fits "0=" to "9="; an index of two digits would need a
    // longer label length. An empty key is written as NOPASS and is read back as the default key.
    QStringList lines;
    for (int k = 0; k < kKeyCount; ++k)
        lines << QStringLiteral("%1=").arg(k) + EncodeSetting(keyTexts[k]);
    return lines;
}

// The order must match the cases of the server section in ReadSettings, which go by position. URL,
// proxy and port are written as given, so they need CheckPlainValue and CheckPort beforehand; the
// two encoded values cannot contain a line break.
QStringList ServerAndProxyLines(const QString& url, const QString& proxy, const QString& portText,
                                const QString& proxyUser, const QString& proxyPassword)
{
    return {kServerLabels[0] + url, kServerLabels[1] + proxy, kServerLabels[2] + portText,
            kServerLabels[3] + EncodeSetting(proxyUser), kServerLabels[4] + EncodeSetting(proxyPassword)};
}

// Copies the old lines and replaces only the value lines under the header, or appends the section
// when it is not there. Every line end becomes CR LF. Without old bytes the result is a
// Windows-1250 file of a blank line, the section and another blank line.
QByteArray RewriteSettings(const std::optional<QByteArray>& old, const QString& header,
                           const QStringList& valueLines)
{
    const SettingsEncoding encoding = old ? EncodingOf(*old) : SettingsEncoding::Windows1250;
    const QByteArray headerBytes = header.toLatin1();
    // The header being written counts even if IsSectionHeader does not know it, so two copies of
    // it in a row stay separate.
    auto isHeader = [&headerBytes](QByteArrayView line) { return line == headerBytes || IsSectionHeader(line); };

    QByteArray out;
    bool written = false;
    auto writeValueLines = [&out, &valueLines, encoding] {
        for (const QString& line : valueLines)
            out += EncodeSettingsText(line, encoding).value_or(line.toLatin1()) + kCrLf;
    };

    QList<QByteArray> lines;
    std::optional<QByteArray> lastHeader;
    if (old) {
        out.reserve(old->size() + 64 * (valueLines.size() + 2));
        const qsizetype mark = encoding == SettingsEncoding::Utf8 ? kUtf8Mark.size() : 0;
        out += old->left(mark);
        lines = SplitLines(QByteArrayView(*old).sliced(mark));
        // This is the blank line that an earlier rewrite put at the end. It is added again below,
        // so taking it off here keeps the file from growing by a line at each save.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        // A header on the last line starts nothing; it stays last, so that it still starts nothing.
        if (!lines.isEmpty() && lines.last() != headerBytes && IsSectionHeader(lines.last())) {
            // The header being written is left in place by the condition above, since it is about
            // to get its value lines. The blank line in front of the one set aside goes too, for
            // the same reason as before.
            lastHeader = lines.takeLast();
            if (!lines.isEmpty() && lines.last().isEmpty())
                lines.removeLast();
        }
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        out += lines[i] + kCrLf;
        // Each occurrence is rewritten, not just the first, because the reader lets the last one
        // win. With three new lines over "a", "b" and another header, "a" and "b" are skipped, the
        // header stops the skipping, and all three are written.
        if (lines[i] == headerBytes) {
            // The old value lines, as many as there are and never a header.
            for (qsizetype skipped = 0; skipped < valueLines.size() && i + 1 < lines.size() && !isHeader(lines[i + 1]);
                 ++skipped)
                ++i;
            writeValueLines();
            written = true;
        }
    }
    // Ends the copied lines with a blank one, which also separates them from a section appended
    // next.
    out += kCrLf;
    if (!written) {
        out += headerBytes + kCrLf;
        writeValueLines();
        out += kCrLf;
    }
    if (lastHeader)
        out += *lastHeader + kCrLf;
    return out;
}

// --- Checks of the panel -------------------------------------------------------------------------

std::optional<QString> CheckSecretValue(const QString& fieldName, const QString& text)
{
    // Measured as encoded, because that is what the file holds. A letter takes five digits and a
    // comma, so 42 letters need 42 * 6 - 1 = 251 characters.
    const qsizetype length = EncodeSetting(text).size();
    if (length <= kMaxEncodedLength)
        return std::nullopt;
    return QStringLiteral("A(z) \"%1\" mező értéke túl hosszú: kódolva %2 karakter lenne, legfeljebb %3 lehet "
                          "(ez nagyjából 42 betű).\r\rA beállítások nem lettek mentve.")
        .arg(fieldName)
        .arg(length)
        .arg(kMaxEncodedLength);
}

// Line breaks get a test of their own because Windows-1250 does have bytes for them: EncodeText
// alone would not stop a value from spilling onto the next line and shifting the lines after it.
std::optional<QString> CheckPlainValue(const QString& fieldName, const QString& text)
{
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return QStringLiteral("A(z) \"%1\" mező nem tartalmazhat sortörést.\r\rA beállítások nem lettek mentve.")
            .arg(fieldName);
    if (EncodeText(text))
        return std::nullopt;
    // The first character without a Windows-1250 byte (a surrogate pair counts as one).
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A pair is tested and shown as a whole, as half of it is no character. A high surrogate
        // at the very end stands alone.
        const qsizetype length = (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
        const QStringView character = QStringView(text).mid(i, length);
        if (!EncodeText(character))
            return QStringLiteral("A(z) \"%1\" mező olyan karaktert tartalmaz (\"%2\"), amely a beállítások "
                                  "fájljában (Windows-1250) nem tárolható.\r\rA beállítások nem lettek mentve.")
                .arg(fieldName, character.toString());
        // Together with the loop's own step this passes over both halves of a pair.
        i += length - 1;
    }
    return std::nullopt;
}

// Follows the reader's rule for the port, so a text accepted here is also accepted when the file
// is read back. An empty field fails, as ParseDecimal needs at least one digit.
std::optional<QString> CheckPort(const QString& fieldName, const QString& text)
{
    const std::optional<qint32> port = ParseDecimal(text);
    if (port && *port >= 0 && *port <= 65535)
        return std::nullopt;
    return QStringLiteral("A(z) \"%1\" mező értéke (\"%2\") nem egész szám 0 és 65535 között.\r\r"
                          "A beállítások nem lettek mentve.")
        .arg(fieldName, Shown(text));
}

}  // namespace korvex
