// The receipts of the local results file's records and the sending of the waiting ones in the
// background (shell/receipts.h).

#include "shell/receipts.h"

#include "common/clock.h"
#include "common/codepage.h"
#include "common/files.h"
#include "common/platform.h"
#include "common/private_file.h"
#include "results/record.h"
#include "results/upload_rows.h"
#include "shell/messages.h"
#include "shell/uMain.h"
#include "transfer/http_client.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

using namespace korvex;

namespace {

// The key of a record as the window holds it (a text); nothing when it has no 8-bit form, and
// so cannot stand in the results file.
std::optional<QByteArray> KeyOfText(const QString& record)
{
    const std::optional<QByteArray> bytes = EncodeText(TrimmedText(record));
    if (!bytes)
        return std::nullopt;
    return RecordKey(*bytes);
}

std::optional<QByteArray> ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

const QString kAllSent = QStringLiteral("A küldésre váró eredmények mind megérkeztek a központi szerverre (%1 eredmény).");
const QString kNoneWaiting = QStringLiteral("Nincs küldésre váró eredmény.");
const QString kSomeWaiting = QStringLiteral(
    "Megérkezett a központi szerverre: %1 eredmény.\r"
    "Még küldésre vár: %2 eredmény.\r"
    "\r"
    "A központi szerver nem érhető el, vagy nem igazolta, hogy megkapta az adatokat.\r"
    "(A program a következő indításkor magától is újra megpróbálja.)");

}  // namespace

TReceiptKeeper::TReceiptKeeper(TfrmKORVEX* window) : QObject(window), m_window(window)
{
    setObjectName(QStringLiteral("korvexReceipts"));
    window->installEventFilter(this);
    QTimer::singleShot(1000, this, &TReceiptKeeper::Load);
}

bool TReceiptKeeper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::Paint) {
        m_window->removeEventFilter(this);
        QTimer::singleShot(0, this, &TReceiptKeeper::Load);
    }
    return false;
}

QString TReceiptKeeper::ResultsPath() const
{
    return m_window->AppPath + kResultsFileName;
}

QString TReceiptKeeper::ReceiptsPath() const
{
    return m_window->AppPath + kReceiptsFileName;
}

void TReceiptKeeper::Remember(const QString& text, const QByteArray& key)
{
    for (const Record& record : m_records)
        if (record.key == key)
            return;
    m_records.push_back(Record{text, key, !RecordProblem(text)});
}

void TReceiptKeeper::Load()
{
    if (m_loaded)
        return;
    m_loaded = true;
    ReadFiles();
    StartSending();
}

void TReceiptKeeper::ReadFiles()
{
    if (m_read)
        return;
    m_read = true;
    m_records.clear();
    UploadRows rows;
    const bool results = QFileInfo::exists(ResultsPath());
    // A results file that cannot be read whole is left alone, and so are its receipts.
    if (results && !ReadUploadRows(ResultsPath(), rows))
        return;
    std::vector<QByteArray> keys;
    keys.reserve(rows.count());
    QSet<QByteArray> seen;
    for (qsizetype row = 0; row < rows.count(); ++row) {
        if (rows.isCut(row))
            continue;  // never sent: longer than any record
        const QByteArray key = RecordKey(rows.rowBytes(row));
        keys.push_back(key);
        if (!seen.contains(key)) {
            seen.insert(key);
            const QString text = rows.rowText(row);
            m_records.push_back(Record{text, key, !RecordProblem(text)});
        }
    }
    m_fileExists = QFileInfo::exists(ReceiptsPath());
    const std::optional<QByteArray> stateBytes = m_fileExists ? ReadAll(ReceiptsPath()) : std::nullopt;
    if (m_fileExists && !stateBytes) {
        // There but unreadable: nothing is decided from half of what is known, and the file is
        // never written over, which would make its records count as edited in by hand.
        m_unreadable = true;
        return;
    }
    m_state = Receipts::Reconcile(keys, stateBytes, CurrentMoment());
    if ((m_fileExists || !keys.empty()) && (!stateBytes || m_state.FileBytes() != *stateBytes))
        WriteWhole();
    KeepOnlyRecent();
}

bool TReceiptKeeper::WriteWhole()
{
    if (m_unreadable)
        return false;
    const bool written = ReplacePrivately(ReceiptsPath(), m_state.FileBytes());
    m_fileExists = m_fileExists || written;
    return written;
}

void TReceiptKeeper::KeepOnlyRecent()
{
    const int days = m_window->KeepDeliveredDays;
    if (days <= 0)
        return;
    const QSet<QByteArray> old = m_state.DeliveredBefore(CurrentMoment().toUTC().addDays(-days));
    if (old.isEmpty())
        return;
    const std::optional<QByteArray> bytes = ReadAll(ResultsPath());
    if (!bytes)
        return;
    // The results file first: should the receipts file not follow, the records it still names
    // are gone and dropped at the next start, while the other way round they would come back as
    // records it does not know.
    if (!ReplacePrivately(ResultsPath(), WithoutRecords(*bytes, old)))
        return;
    m_state.Remove(old);
    std::erase_if(m_records, [&old](const Record& record) { return old.contains(record.key); });
    WriteWhole();
}

void TReceiptKeeper::BeforeAppend()
{
    ReadFiles();
    if (!QFileInfo::exists(ReceiptsPath()))
        WriteWhole();
}

void TReceiptKeeper::Appended(const QString& record)
{
    ReadFiles();
    const std::optional<QByteArray> key = KeyOfText(record);
    if (!key)
        return;
    m_state.Appended(*key);
    Remember(TrimmedText(record), *key);
    emit Changed();
}

void TReceiptKeeper::Delivered(const QString& record)
{
    ReadFiles();
    const std::optional<QByteArray> key = KeyOfText(record);
    if (!key)
        return;
    // Only records of the results file (not, say, the empty row of an empty upload list).
    if (!m_state.Knows(*key) || m_state.EntryOf(*key).state == Receipts::State::Delivered)
        return;
    const QDateTime now = CurrentMoment().toUTC();
    m_state.Delivered(*key, now);
    // One line at the end, flushed to the disk. A line cut short before (a crash while writing)
    // is ended first, so that this one stands on its own.
    bool written = false;
    QFile file(ReceiptsPath());
    if (!m_unreadable && QFileInfo::exists(ReceiptsPath()) &&
        file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        QByteArray line = Receipts::ReceiptLine(*key, now);
        char last = '\n';
        if (file.size() > 0 && (!file.seek(file.size() - 1) || !file.getChar(&last)))
            last = 0;
        if (last != '\n')
            line.prepend("\r\n");
        written = file.seek(file.size()) && file.write(line) == line.size() && platform::FlushToDisk(file);
        file.close();
    }
    if (!written)
        WriteWhole();
    emit Changed();
}

Receipts::Entry TReceiptKeeper::EntryOf(QByteArrayView lineBytes)
{
    ReadFiles();
    return m_state.EntryOf(RecordKey(lineBytes));
}

const Receipts& TReceiptKeeper::State()
{
    ReadFiles();
    return m_state;
}

qsizetype TReceiptKeeper::WaitingCount()
{
    ReadFiles();
    qsizetype count = 0;
    for (const Record& record : m_records)
        count += m_state.IsWaiting(record.key) ? 1 : 0;
    return count;
}

void TReceiptKeeper::StartSending()
{
    ReadFiles();
    if (m_sending)
        return;
    m_queue.clear();
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].sendable && m_state.IsWaiting(m_records[i].key))
            m_queue.push_back(i);
    m_next = 0;
    m_deliveredNow = 0;
    if (m_queue.empty()) {
        Stop(false);
        return;
    }
    m_sending = true;
    SendNext();
}

void TReceiptKeeper::SendAllWaiting()
{
    m_tellTeacher = true;
    StartSending();
}

void TReceiptKeeper::SendNext()
{
    // Delivered meanwhile by a post of the upload list: passed over.
    while (m_next < m_queue.size() && !m_state.IsWaiting(m_records[m_queue[m_next]].key))
        ++m_next;
    if (m_next >= m_queue.size()) {
        Stop(false);
        return;
    }
    // Five a second at most, and nothing while a run's countdown goes.
    if (m_window->timerKORVEX->isActive()) {
        QTimer::singleShot(runPause, this, &TReceiptKeeper::SendNext);
        return;
    }
    if (m_lastStart.isValid() && m_lastStart.elapsed() < interval.count()) {
        QTimer::singleShot(std::chrono::milliseconds(interval.count() - m_lastStart.elapsed()), this,
                           &TReceiptKeeper::SendNext);
        return;
    }
    m_lastStart.start();
    const Record record = m_records[m_queue[m_next]];
    const QByteArray body = QByteArrayLiteral("korvex=") + FormUrlEncode(record.text);
    // The server address as set now.
    const QUrl url(m_window->ServerURL + QStringLiteral("korvex.php"));
    QPointer<TReceiptKeeper> self(this);
    m_window->httpKORVEX->PostFormInBackground(url, body, m_window->PostingKey.toLatin1(), [self, record](const THttpClient::PostOutcome& outcome) {
        if (!self)
            return;
        if (outcome.receipt) {
            self->Delivered(record.text);
            ++self->m_deliveredNow;
        } else if (outcome.status != 400) {
            // No answer, an error, or a success without a receipt: the server is not there for
            // the records yet. The server's refusal of this record alone (400) goes on.
            self->Stop(true);
            return;
        }
        ++self->m_next;
        self->SendNext();
    });
}

void TReceiptKeeper::Stop(bool failed)
{
    m_sending = false;
    m_queue.clear();
    m_next = 0;
    emit SendingStopped(m_deliveredNow, failed);
    if (!m_tellTeacher)
        return;
    m_tellTeacher = false;
    const qsizetype waiting = WaitingCount();
    QString text;
    if (m_deliveredNow == 0 && waiting == 0)
        text = kNoneWaiting;
    else if (waiting == 0)
        text = kAllSent.arg(m_deliveredNow);
    else
        text = kSomeWaiting.arg(m_deliveredNow).arg(waiting);
    const StayOnTopPause pause(*m_window);
    ShowMessage(m_window, text);
}
