/*
 * Tracks by key which result records are waiting, delivered or earlier, and reads and writes that
 * state as text, one line per record. Reconcile combines the keys of the results file with the
 * stored state; Appended and Delivered then change single entries, and FileBytes writes the whole
 * state in a form ReadReceipts takes back. For pruning, DeliveredBefore picks the keys,
 * WithoutRecords cuts their lines from the results bytes and Remove forgets them. m_entries and
 * m_order must hold the same keys, the second giving the order of writing.
 */
#include "results/receipts.h"

#include "results/record.h"

#include <QCryptographicHash>

namespace korvex {

namespace {

constexpr qsizetype kKeyLength = 32;
const QByteArray kCrLf = QByteArrayLiteral("\r\n");
const QString kMomentFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'");

bool IsKey(QByteArrayView text)
{
    if (text.size() != kKeyLength)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

QByteArray MomentText(const QDateTime& when)
{
    return when.toUTC().toString(kMomentFormat).toLatin1();
}

std::optional<QDateTime> ReadMoment(QByteArrayView text)
{
    // Exactly as MomentText writes it.
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
    // ISO parsing also takes looser forms, so the text must come out unchanged when written again,
    // as 2024-03-01T08:05:09Z (20 characters) does.
    if (text.size() != 20 || !when.isValid() || MomentText(when) != text)
        return std::nullopt;
    return when.toUTC();
}

// One line of the file: "W key", "D key moment" or "E key moment".
std::optional<std::pair<QByteArray, Receipts::Entry>> ReadLine(QByteArrayView line)
{
    if (line.size() < 2 + kKeyLength || line[1] != ' ')
        return std::nullopt;
    const QByteArrayView key = line.sliced(2, kKeyLength);
    if (!IsKey(key))
        return std::nullopt;
    const QByteArrayView rest = line.sliced(2 + kKeyLength);
    Receipts::Entry entry;
    switch (line[0]) {
    case 'W':
        if (!rest.isEmpty())
            return std::nullopt;
        entry.state = Receipts::State::Waiting;
        break;
    case 'D':
    case 'E': {
        if (rest.size() < 1 || rest[0] != ' ')
            return std::nullopt;
        const std::optional<QDateTime> when = ReadMoment(rest.sliced(1));
        if (!when)
            return std::nullopt;
        entry.state = line[0] == 'D' ? Receipts::State::Delivered : Receipts::State::Earlier;
        entry.when = *when;
        break;
    }
    default:
        return std::nullopt;
    }
    return std::pair{key.toByteArray(), entry};
}

// Calls f(line, lineWithItsEnd) for each line: CR LF, LF or CR ends one; a last line without end is one.
template <class F>
void ForEachLine(QByteArrayView bytes, F f)
{
    // For "a\r\nb" the calls are ("a", "a\r\n") and ("b", "b"). The second arguments joined give
    // the input back byte for byte, which WithoutRecords relies on.
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '\r' && bytes[i] != '\n') {
            ++i;
            continue;
        }
        const qsizetype end = i;
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        ++i;
        f(bytes.sliced(start, end - start), bytes.sliced(start, i - start));
        start = i;
    }
    if (start < bytes.size())
        f(bytes.sliced(start), bytes.sliced(start));
}

}  // namespace

QByteArray RecordKey(QByteArrayView lineBytes)
{
    // Half of kKeyLength in bytes, 16 of the hash's 32, becomes 32 lowercase hex digits, the form
    // IsKey demands.
    return QCryptographicHash::hash(lineBytes, QCryptographicHash::Sha256).left(kKeyLength / 2).toHex();
}

std::vector<std::pair<QByteArray, Receipts::Entry>> ReadReceipts(QByteArrayView bytes)
{
    std::vector<std::pair<QByteArray, Receipts::Entry>> entries;
    QHash<QByteArray, size_t> where;
    bool first = true;
    bool headed = false;
    // Without the header as first line nothing is read. Later lines that don't parse, such as one
    // cut short, are skipped alone.
    ForEachLine(bytes, [&](QByteArrayView line, QByteArrayView) {
        if (first) {
            first = false;
            headed = line == kReceiptsHeader;
            return;
        }
        if (!headed)
            return;
        const auto read = ReadLine(line);
        if (!read)
            return;
        // The last line of a key wins but keeps the first one's place, so a line from ReceiptLine
        // added at the end turns an earlier W entry into a delivered one.
        if (const auto found = where.constFind(read->first); found != where.constEnd()) {
            entries[*found].second = read->second;
        } else {
            where.insert(read->first, entries.size());
            entries.push_back(*read);
        }
    });
    return entries;
}

Receipts Receipts::Reconcile(const std::vector<QByteArray>& fileKeys, const std::optional<QByteArray>& stateBytes,
                             const QDateTime& now)
{
    Receipts receipts;
    const QDateTime moment = now.toUTC();
    QHash<QByteArray, Entry> known;
    if (stateBytes)
        for (const auto& [key, entry] : ReadReceipts(*stateBytes))
            known.insert(key, entry);
    // Where the last record the file knows stands: unknown records after it were appended since.
    qsizetype lastKnown = -1;
    if (stateBytes)
        for (qsizetype i = 0; i < qsizetype(fileKeys.size()); ++i)
            if (known.contains(fileKeys[i]))
                lastKnown = i;
    // With file keys A, B, C, D and a state that knows A and C, lastKnown is 2: B becomes Earlier
    // as of now, D gets a default entry. Without state bytes every record is Earlier. Stored keys
    // that the file no longer has are dropped.
    for (qsizetype i = 0; i < qsizetype(fileKeys.size()); ++i) {
        const QByteArray& key = fileKeys[i];
        // Identical records share a key and so one entry, at the first one's place.
        if (receipts.m_entries.contains(key))
            continue;
        Entry entry;
        if (const auto found = known.constFind(key); found != known.constEnd())
            entry = *found;
        else if (!stateBytes || i < lastKnown)
            entry = Entry{State::Earlier, moment};
        receipts.m_entries.insert(key, entry);
        receipts.m_order.push_back(key);
    }
    return receipts;
}

QByteArray Receipts::FileBytes() const
{
    QByteArray bytes = kReceiptsHeader + kCrLf;
    bytes.reserve(bytes.size() + Count() * (2 + kKeyLength + 21 + 2));
    for (const QByteArray& key : m_order) {
        const Entry& entry = m_entries[key];
        // The state's value is itself the letter written, so the enum must keep the W, D and E
        // that ReadLine accepts.
        bytes += char(entry.state);
        bytes += ' ';
        bytes += key;
        if (entry.state != State::Waiting) {
            bytes += ' ';
            bytes += MomentText(entry.when);
        }
        bytes += kCrLf;
    }
    return bytes;
}

QByteArray Receipts::ReceiptLine(const QByteArray& key, const QDateTime& when)
{
    return "D " + key + ' ' + MomentText(when) + kCrLf;
}

void Receipts::Appended(const QByteArray& key)
{
    // Appending a known record again must not reset its delivered state.
    if (m_entries.contains(key))
        return;
    m_entries.insert(key, Entry{});
    m_order.push_back(key);
}

void Receipts::Delivered(const QByteArray& key, const QDateTime& when)
{
    if (!m_entries.contains(key))
        m_order.push_back(key);
    m_entries.insert(key, Entry{State::Delivered, when.toUTC()});
}

QSet<QByteArray> Receipts::DeliveredBefore(const QDateTime& cutoff) const
{
    QSet<QByteArray> keys;
    for (const QByteArray& key : m_order) {
        const Entry& entry = m_entries[key];
        // An Earlier entry ages from the moment Reconcile gave it; one exactly at the cutoff
        // stays.
        if (entry.state != State::Waiting && entry.when < cutoff)
            keys.insert(key);
    }
    return keys;
}

void Receipts::Remove(const QSet<QByteArray>& keys)
{
    if (keys.isEmpty())
        return;
    std::erase_if(m_order, [&keys](const QByteArray& key) { return keys.contains(key); });
    for (const QByteArray& key : keys)
        m_entries.remove(key);
}

QByteArray WithoutRecords(QByteArrayView resultsFile, const QSet<QByteArray>& keys)
{
    QByteArray kept;
    kept.reserve(resultsFile.size());
    ForEachLine(resultsFile, [&](QByteArrayView line, QByteArrayView withEnd) {
        // Keys match only if they were also made from trimmed lines. Blank lines stay, and every
        // copy of a listed record goes.
        const QByteArrayView trimmed = TrimmedLine(line);
        if (trimmed.isEmpty() || keys.isEmpty() || !keys.contains(RecordKey(trimmed)))
            kept += withEnd;
    });
    return kept;
}

}  // namespace korvex
