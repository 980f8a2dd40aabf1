/*
 * Turns raw fuzz bytes into settings, records, upload rows and statistics tables, runs the
 * program's own code on them and compares the outcome with the values put in or with a second,
 * plainer reading. Where a check needs choices, such as a tab, a length or a piece size, Pieces
 * hands them out from the front of the input, so changing the reads gives the kept inputs another
 * meaning. A check stops at its first mismatch and returns its text; an empty text means that the
 * property held or that the input was outside its conditions. The checks share no state that
 * changes.
 */
#include "tests/fuzz/properties.h"

#include "common/error.h"
#include "common/names.h"
#include "config/settings_file.h"
#include "results/record.h"
#include "results/upload_rows.h"
#include "statistics/filter.h"
#include "statistics/statistics_table.h"
#include "tests/support/reference_statistics.h"

#include <QBuffer>
#include <QByteArray>
#include <QSet>
#include <QStringList>

namespace korvex::fuzz {

namespace {

// The bytes taken two at a time as UTF-16 code units (lone surrogates included).
QString Utf16Text(QByteArrayView data)
{
    QString text;
    // The low byte comes first, and an odd last byte is dropped: 41 00 42 (hex) gives "A".
    for (qsizetype i = 0; i + 1 < data.size(); i += 2)
        text.append(QChar(char16_t(quint8(data[i]) | (quint8(data[i + 1]) << 8))));
    return text;
}

// Reads the bytes a piece at a time: take(n) gives the next n bytes (fewer at the end).
class Pieces {
public:
    explicit Pieces(QByteArrayView data) : m_data(data) {}
    // Past the end this gives 0 instead of failing, so even an empty input makes every choice.
    quint8 byte() { return m_at < m_data.size() ? quint8(m_data[m_at++]) : 0; }
    QByteArrayView take(qsizetype n)
    {
        // The minimum keeps m_at from passing the size, which sliced() requires; n must not be
        // negative.
        const QByteArrayView piece = m_data.sliced(m_at, std::min(n, m_data.size() - m_at));
        m_at += piece.size();
        return piece;
    }
    QByteArrayView rest() { return take(m_data.size() - m_at); }

private:
    // Only a view: the caller's bytes must outlive this object and the pieces it gave out.
    QByteArrayView m_data;
    qsizetype m_at = 0;
};

// Counts the header lines of a settings file. A UTF-8 mark is cut off first, so that a header in
// the first line is tested from its own first byte.
int HeaderCount(const QByteArray& bytes)
{
    int count = 0;
    const qsizetype mark = EncodingOf(bytes) == SettingsEncoding::Utf8 ? kUtf8Mark.size() : 0;
    for (const QByteArray& line : SplitLines(QByteArrayView(bytes).sliced(mark)))
        count += IsSectionHeader(line) ? 1 : 0;
    return count;
}

// Entries 1 and 4 are empty: kDefaultKeys is expected back for them, while the others must come
// back as written, accents included.
const std::array<QString, kKeyCount> kSavedKeys = {
    QStringLiteral("Kovácsné"), QString(), QStringLiteral("vizsga"), QStringLiteral("ű"), QString(),
    QStringLiteral("frissít"), QStringLiteral("stat 7")};

}  // namespace

QString SettingsSaveAndReadAgain(QByteArrayView data)
{
    Pieces pieces(data);
    // An even first byte saves the keys' section, an odd one the server's; everything after it is
    // the old file.
    const bool users = pieces.byte() % 2 == 0;
    const QByteArray old = pieces.rest().toByteArray();

    Settings before;
    // The old file is read before the save, because its values are the base of the comparison
    // below and its fault decides whether that comparison applies.
    const std::optional<SettingsFault> oldFault = ReadSettings(old, before);
    const QStringList lines = users ? PWsLines(kSavedKeys)
                                    : ServerAndProxyLines(QStringLiteral("http://új.hu/"), QStringLiteral("p"),
                                                          QStringLiteral("3128"), QStringLiteral("ü"), QString());
    const QByteArray saved = RewriteSettings(old, users ? kPWsHeader : kServerAndProxyHeader, lines);

    // More headers than before are allowed, since a save may add a section that the old file
    // lacked; fewer mean that something was overwritten.
    if (HeaderCount(saved) < HeaderCount(old))
        return QStringLiteral("a section header was lost");
    // An empty old file has no encoding to keep, so it is exempt.
    if (EncodingOf(saved) != EncodingOf(old) && !old.isEmpty())
        return QStringLiteral("the encoding changed");
    Settings after;
    const std::optional<SettingsFault> newFault = ReadSettings(saved, after);
    // With a fault in the old file there are no sound values to compare with. The header and
    // encoding checks above have run all the same.
    if (oldFault)
        return {};
    if (newFault)
        return QStringLiteral("a new read fault: line %1: %2").arg(newFault->line).arg(newFault->text);
    // Starting from the old values makes the comparison cover the untouched settings too, not just
    // the saved section.
    Settings expected = before;
    if (users) {
        for (int k = 0; k < kKeyCount; ++k)
            expected.keys[k] = kSavedKeys[k].isEmpty() ? kDefaultKeys[k] : kSavedKeys[k];
    } else {
        expected.ServerURL = QStringLiteral("http://új.hu/");
        expected.ProxyServer = QStringLiteral("p");
        expected.ProxyPort = 3128;
        expected.ProxyUser = QStringLiteral("ü");
        expected.ProxyPassword.clear();
    }
    if (!(after == expected))
        return QStringLiteral("the values read again differ");
    return {};
}

QString SecretRoundTrip(QByteArrayView data)
{
    const QString text = Utf16Text(data);
    const QString encoded = EncodeSetting(text);
    // Comparing the two truth values tests both directions: an empty text must give kNoPass, and a
    // text that is not empty must never give it.
    if (text.isEmpty() != (encoded == kNoPass))
        return QStringLiteral("NOPASS for a text that is not empty");
    bool ok = false;
    if (!text.isEmpty() && (DecodeSetting(encoded, &ok) != text || !ok))
        return QStringLiteral("the decoded text differs");
    // Any value: decoded, or refused with an empty text.
    const QString decoded = DecodeSetting(QString::fromLatin1(data), &ok);
    // A success may give any text, an empty one included; only a refusal is bound to an empty
    // text.
    if (!ok && !decoded.isEmpty())
        return QStringLiteral("a refused value gave a text");
    return {};
}

QString SectionRewrite(QByteArrayView data)
{
    Pieces pieces(data);
    const bool usersFirst = pieces.byte() % 2 == 0;
    std::array<QString, kKeyCount> keys;
    // Each key has up to 15 code units: a length byte of 37 gives 37 % 16 = 5 units, read from 10
    // bytes.
    for (QString& key : keys)
        key = Utf16Text(pieces.take(pieces.byte() % 16 * 2));
    // The plain values the panel lets through: Windows-1250 without line breaks.
    auto plain = [&pieces] {
        QString text = DecodeText(pieces.take(pieces.byte() % 24));
        // A line break inside a value would end its line in the file and leave the rest as a line
        // of its own.
        text.remove(QLatin1Char('\r'));
        text.remove(QLatin1Char('\n'));
        return text;
    };
    const QString url = plain(), proxy = plain();
    // Any number from 0 to 65535, without leading zeros, so that it can be compared as text with
    // the port read back.
    const QString port = QString::number(pieces.byte() * 256 + pieces.byte());
    const QString user = Utf16Text(pieces.take(pieces.byte() % 16 * 2)), password = Utf16Text(pieces.rest());

    const QStringList pws = PWsLines(keys);
    const QStringList server = ServerAndProxyLines(url, proxy, port, user, password);
    // This has to pass before section() below is used, which dereferences the result of EncodeText
    // without asking.
    for (const QStringList* lines : {&pws, &server})
        for (const QString& line : *lines)
            if (!EncodeText(line))
                return QStringLiteral("a value line does not fit Windows-1250");
    // Builds the expected bytes of one section independently of RewriteSettings: the header, the
    // value lines and a blank line, each ended by CR LF.
    auto section = [](const QString& header, const QStringList& lines) {
        QByteArray bytes = header.toLatin1() + "\r\n";
        for (const QString& line : lines)
            bytes += *EncodeText(line) + "\r\n";
        return bytes + "\r\n";
    };
    const QByteArray first = usersFirst ? section(kPWsHeader, pws) : section(kServerAndProxyHeader, server);
    const QByteArray second = usersFirst ? section(kServerAndProxyHeader, server) : section(kPWsHeader, pws);
    // The file begins with a blank line, and the sections stand in the order in which they were
    // first saved.
    const QByteArray layout = "\r\n" + first + second;

    // Without an old file (nullopt) the result must be the leading blank line and the one section,
    // nothing else.
    QByteArray file = usersFirst ? RewriteSettings(std::nullopt, kPWsHeader, pws)
                                 : RewriteSettings(std::nullopt, kServerAndProxyHeader, server);
    if (file != "\r\n" + first)
        return QStringLiteral("the first section is not in the program's layout");
    file = usersFirst ? RewriteSettings(file, kServerAndProxyHeader, server) : RewriteSettings(file, kPWsHeader, pws);
    if (file != layout)
        return QStringLiteral("the second section is not in the program's layout");
    // Both saves start from the same finished file. Each must replace its section in place; one
    // that appended it or moved it to the end would change the layout.
    if (RewriteSettings(file, kPWsHeader, pws) != layout || RewriteSettings(file, kServerAndProxyHeader, server) != layout)
        return QStringLiteral("saving again changed the file");

    Settings values;
    if (const std::optional<SettingsFault> fault = ReadSettings(file, values))
        return QStringLiteral("the saved file does not read: line %1: %2").arg(fault->line).arg(fault->text);
    // An empty key is expected back as its default, not as an empty text.
    for (int k = 0; k < kKeyCount; ++k)
        if (values.keys[k] != (keys[k].isEmpty() ? kDefaultKeys[k] : keys[k]))
            return QStringLiteral("key %1 reads back differently").arg(k);
    if (values.ServerURL != url || values.ProxyServer != proxy || QString::number(values.ProxyPort) != port ||
        values.ProxyUser != user || values.ProxyPassword != password)
        return QStringLiteral("the server section reads back differently");
    return {};
}

QString RecordFromFields(QByteArrayView data)
{
    Pieces pieces(data);
    ResultRecordData record;
    record.beginOfYear = pieces.byte() % 2 == 0;
    record.classes = {pieces.byte() % 8 + 1};
    // Within the range of the date picker.
    record.birthDate = QDate(1752, 9, 14).addDays((pieces.byte() * 65536 + pieces.byte() * 256 + pieces.byte()) % 3000000);
    // Operations count from 1, so index 0 is left alone. The counts are any byte, 0 to 255, with
    // no relation between reached and correct.
    for (int op = 1; op <= 5; ++op) {
        record.reached[op] = pieces.byte();
        record.correct[op] = pieces.byte();
    }
    const QString year = Utf16Text(pieces.take(pieces.byte() % 48 * 2));
    const QString name = Utf16Text(pieces.take(pieces.byte() % 48 * 2));
    const QString id = Utf16Text(pieces.rest());

    // Every text becomes one the fields take.
    for (const QString& text : {year, name, id})
        if (RecordFieldText(RecordFieldText(text)) != RecordFieldText(text))
            return QStringLiteral("a text left as a field takes it is not taken");

    // The school year as the input box leaves it; name and identifier only as the fields take them.
    record.schoolYear = RecordFieldText(year).left(kMaxFieldLength);
    // Texts that the fields would change, or that are too long or too short, are no failure: the
    // property says nothing about them. "aaa bbb" with its 7 characters is just long enough for a
    // name.
    if (RecordFieldText(name) != name || RecordFieldText(id) != id || name.size() > kMaxFieldLength ||
        id.size() > kMaxFieldLength || name.size() < 7 || id.size() < 11)
        return {};
    // The record holds the normalized name, so the server's rules are tested on that and not on
    // the typed one.
    record.name = NormalizeName(name);
    record.educationId = id;
    const QString text = ResultRecordText(record);
    if (const std::optional<QString> problem = RecordProblem(text))
        return QStringLiteral("the server would refuse the record: ") + *problem;

    const QByteArray form = FormUrlEncode(text);
    // isLetterOrNumber alone would also accept Latin-1 letters such as 0xE9, hence the bound of
    // 0x80.
    for (const char c : form)
        if (!(QChar::isLetterOrNumber(uchar(c)) && uchar(c) < 0x80) && !QByteArrayView("*-._+%").contains(c))
            return QStringLiteral("the form encoding holds a character it should not");
    // The plus signs become spaces before the percent decoding: afterwards, a real plus that came
    // from %2B would turn into a space as well. The replacement works on a copy, as it changes the
    // array in place.
    if (QString::fromUtf8(QByteArray::fromPercentEncoding(QByteArray(form).replace('+', ' '))) != text)
        return QStringLiteral("the form encoding does not decode back");
    return {};
}

QString FirstLineTest(QByteArrayView data)
{
    qsizetype end = 0;
    while (end < data.size() && data[end] != '\r' && data[end] != '\n')
        ++end;
    const QByteArrayView firstLine = data.first(end);
    // "5,x" passes and "12,x" does not. For "5", a line end and then a comma, the first line is
    // one byte long, so the comma of the next line must not count.
    const bool expected = firstLine.size() >= 2 && firstLine[1] == ',';
    if (IsValidDatabaseStart(data) != expected)
        return QStringLiteral("the first-line test disagrees with the first line");
    return {};
}

QString UploadLineSplitting(QByteArrayView data)
{
    Pieces pieces(data);
    // From 1 to 64 bytes. Small pieces put borders inside records and between a CR and its LF.
    const int pieceSize = pieces.byte() % 64 + 1;
    const QByteArrayView file = pieces.rest();

    UploadRows whole;
    UploadLineSplitter wholeSplitter(whole);
    wholeSplitter.feed(file);
    wholeSplitter.finish();

    UploadRows inPieces;
    UploadLineSplitter pieceSplitter(inPieces);
    for (qsizetype at = 0; at < file.size(); at += pieceSize)
        pieceSplitter.feed(file.sliced(at, std::min<qsizetype>(pieceSize, file.size() - at)));
    pieceSplitter.finish();

    // The plain reading: split at every line end, trim, keep what is longer than 16 bytes.
    QList<QByteArray> lines;
    qsizetype start = 0;
    // The loop runs one step past the last byte, so that a last line without a line end is taken
    // too. CR LF gives an extra empty line between its two bytes, which the length test below
    // drops.
    for (qsizetype i = 0; i <= file.size(); ++i) {
        if (i == file.size() || file[i] == '\r' || file[i] == '\n') {
            lines.append(TrimmedLine(file.sliced(start, i - start)).toByteArray());
            start = i + 1;
        }
    }
    QList<QByteArray> expected;
    QList<bool> cut;
    for (const QByteArray& line : lines) {
        // The length counts after trimming: 16 bytes are dropped, 17 are kept. A line over
        // kMaxRecordBytes stays as its first kMaxRecordBytes bytes and is marked in cut, which
        // runs parallel to expected.
        if (line.size() > 16) {
            expected.append(line.left(kMaxRecordBytes));
            cut.append(line.size() > kMaxRecordBytes);
        }
    }
    for (const UploadRows* rows : {&whole, &inPieces}) {
        if (rows->count() != expected.size())
            return QStringLiteral("%1 rows instead of %2").arg(rows->count()).arg(expected.size());
        for (qsizetype r = 0; r < rows->count(); ++r) {
            if (rows->rowText(r) != DecodeText(expected[r]) || rows->isCut(r) != cut[r])
                return QStringLiteral("row %1 differs").arg(r);
        }
    }
    return {};
}

namespace {

// What one load fills. The list of school years starts with one entry, and the reference reading
// is given the same start.
struct LoadedTable {
    StatisticsTable table;
    QStringList terms{QStringLiteral("2019/2020")};
    LoadReport report;
};

LoadedTable LoadBytes(const QByteArray& file, qint64 pieceBytes, int threads)
{
    // QBuffer needs an array it may change, hence the copy; it is declared before the buffer, so
    // it outlives it.
    QByteArray bytes = file;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    LoadedTable loaded;
    loaded.report = LoadStatisticsTable(buffer, QStringLiteral("korvex.dob"), DefaultLevels, loaded.table,
                                        loaded.terms, {}, {pieceBytes, threads});
    return loaded;
}

// Gives the filter's row numbers in their order, or the error's text, so that two tables also
// agree when both refuse the choices in the same words.
QString FilterRows(const StatisticsTable& table, const FilterChoices& choices)
{
    try {
        QStringList rows;
        for (const int row : RunFilter(table, choices))
            rows << QString::number(row);
        return rows.join(u',');
    } catch (const Error& error) {
        return error.text();
    }
}

// Walks the pool by number and checks that bytes, text and find agree on each entry and that no
// text has two numbers.
QString CheckPool(const TextPool& pool, const char* what)
{
    QSet<QString> seen;
    for (int id = 0; id < pool.size(); ++id) {
        const QString text = pool.text(quint32(id));
        const std::string_view kept = pool.bytes(quint32(id));
        if (QByteArray(kept.data(), qsizetype(kept.size())) != text.toUtf8())
            return QStringLiteral("%1 %2 is not kept as UTF-8").arg(QLatin1String(what)).arg(id);
        if (seen.contains(text))
            return QStringLiteral("%1 %2 is kept twice").arg(QLatin1String(what)).arg(id);
        seen.insert(text);
        if (pool.find(text) != id)
            return QStringLiteral("%1 %2 is not found").arg(QLatin1String(what)).arg(id);
    }
    return {};
}

}  // namespace

QString StatisticsPieces(QByteArrayView data)
{
    Pieces pieces(data);
    const int pieceBytes = pieces.byte() % 64 + 1;
    const int threads = pieces.byte() % 3 + 1;
    const QByteArray file = pieces.rest().toByteArray();
    // The reference load is one piece and one thread; the maximum keeps the piece size at 1 when
    // the file is empty.
    const LoadedTable whole = LoadBytes(file, std::max<qint64>(file.size(), 1), 1);
    const LoadedTable inPieces = LoadBytes(file, pieceBytes, threads);
    const StatisticsTable& a = whole.table;
    const StatisticsTable& b = inPieces.table;
    if (a.rowCount() != b.rowCount())
        return QStringLiteral("%1 rows, in pieces %2").arg(a.rowCount()).arg(b.rowCount());
    for (int row = 0; row < a.rowCount(); ++row) {
        for (int column = 0; column < kStatisticsColumns; ++column) {
            if (a.cell(row, column) != b.cell(row, column))
                return QStringLiteral("row %1 column %2 differs in pieces").arg(row).arg(column);
        }
        // Equal texts are not enough: the numbers must match too, so they may not depend on which
        // thread met a text first.
        if (a.yearId(row) != b.yearId(row) || a.classTextId(row) != b.classTextId(row) ||
            a.nameId(row) != b.nameId(row) || a.birthDateId(row) != b.birthDateId(row) ||
            a.identifierId(row) != b.identifierId(row) || a.pupilId(row) != b.pupilId(row))
            return QStringLiteral("row %1 has other text numbers in pieces").arg(row);
    }
    if (whole.report.rowsTaken != inPieces.report.rowsTaken || whole.report.message != inPieces.report.message ||
        whole.report.firstMalformedLine != inPieces.report.firstMalformedLine)
        return QStringLiteral("the report differs in pieces: %1 / %2").arg(whole.report.message, inPieces.report.message);
    if (whole.terms != inPieces.terms)
        return QStringLiteral("the school years differ in pieces");
    for (const auto& [pool, what] : {std::pair{&a.years(), "year"}, {&a.classTexts(), "class"}, {&a.names(), "name"},
                                     {&a.birthDates(), "birth date"}, {&a.identifiers(), "identifier"}}) {
        if (const QString failure = CheckPool(*pool, what); !failure.isEmpty())
            return failure;
    }
    // Both loads against the plain reading, cell by cell and filter by filter.
    const reference::Table plain = reference::Read(file, DefaultLevels, LoadedTable().terms);
    if (const QString difference = reference::Compare(a, whole.terms, whole.report, plain); !difference.isEmpty())
        return QStringLiteral("against the reference: %1").arg(difference);
    if (const QString difference = reference::Compare(b, inPieces.terms, inPieces.report, plain); !difference.isEmpty())
        return QStringLiteral("in pieces against the reference: %1").arg(difference);
    // Tries 4 x 5 = 20 combinations on both tables; the other choices are derived from what.
    for (int basic = 0; basic <= 3; ++basic) {
        for (int what = -1; what <= 3; ++what) {
            FilterChoices choices;
            choices.basic = basic;
            // For what from -1 to 3 this gives 0, 0, 1, 2, 0.
            choices.pupil = what < 0 ? 0 : what % 3;
            choices.what = what;
            choices.term = choices.termE0 = whole.terms.last();
            // The school year before the last one, or an empty text when there is just one.
            choices.termE1 = whole.terms.size() > 1 ? whole.terms[whole.terms.size() - 2] : QString();
            choices.classIndex = choices.fClassIndex = 1 + what;
            // True for -1, 1 and 3. The remainder of -1 is -1 in C++, so a test for == 1 would
            // miss it.
            choices.byName = choices.byClass = what % 2 != 0;
            // The name of the last row, so that a filter by name has something to find; empty for
            // an empty table.
            choices.name = a.rowCount() > 0 ? a.name(a.rowCount() - 1) : QString();
            if (FilterRows(a, choices) != FilterRows(b, choices))
                return QStringLiteral("filter %1/%2 differs in pieces").arg(basic).arg(what);
        }
    }
    return {};
}

}  // namespace korvex::fuzz
