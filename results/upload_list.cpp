// The upload list: the records of the local results file, each of which a double click sends
// to the server again.

#include "results/record.h"
#include "results/record_rows.h"
#include "shell/messages.h"
#include "shell/uMain.h"

#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

using namespace korvex;

namespace {

const QString kResultsFileName = QStringLiteral("korvex.dod");
const QString kResultsFileNotReadable = QStringLiteral(
    "Be- és kiviteli hiba!\r"
    "\r"
    "A helyi eredményfájl (korvex.dod) nem olvasható.");

// Lines of 16 characters or fewer are not listed.
constexpr qsizetype kShortestListed = 17;

}  // namespace

// Must run before LoadUploadList and sgTransmitterDblClick, which use the table and its model
// without testing for them.
void TfrmKORVEX::BuildUploadListPanel()
{
    sgTransmitterRows = new TRecordRowsModel(this);
    sgTransmitter = new QTableView(pTransmitter);
    sgTransmitter->setObjectName(QStringLiteral("sgTransmitter"));
    sgTransmitter->setModel(sgTransmitterRows);
    sgTransmitter->horizontalHeader()->hide();
    sgTransmitter->verticalHeader()->hide();
    // A fixed height spares the view from measuring rows by their contents, which would mean
    // decoding their texts.
    sgTransmitter->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgTransmitter->verticalHeader()->setDefaultSectionSize(24);
    sgTransmitter->setShowGrid(true);
    sgTransmitter->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgTransmitter->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTransmitter->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgTransmitter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sgTransmitter->setWordWrap(false);
    connect(sgTransmitter, &QTableView::doubleClicked, this, &TfrmKORVEX::sgTransmitterDblClick);

    auto* layout = new QVBoxLayout(pTransmitter);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sgTransmitter);
}

void TfrmKORVEX::LoadUploadList()
{
    QFile file(AppPath + kResultsFileName);
    // A missing file is no error: the rows stay as they were and no message appears.
    if (!file.exists())
        return;
    sgTransmitter->setColumnWidth(0, width() - 32);

    // Every line end (CR LF, LF or CR) ends a line; empty lines fall under the length rule.
    sgTransmitterRows->BeginFill();
    // A failed open skips the loop but still reaches EndFill, which has to close the reset begun
    // above.
    bool readable = file.open(QIODevice::ReadOnly);
    QByteArray line;  // a line that runs on into the next chunk
    // The length counts after trimming, so 16 characters with spaces around them are passed over.
    // The row must be copied, as the next read overwrites the chunk.
    auto takeLine = [this](QByteArrayView text) {
        const QByteArrayView trimmed = TrimmedLine(text);
        if (trimmed.size() >= kShortestListed)
            sgTransmitterRows->AppendRow(trimmed);
    };
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    while (readable) {
        const qint64 count = file.read(chunk.data(), chunk.size());
        if (count < 0) {
            readable = false;
            break;
        }
        if (count == 0)
            break;
        qsizetype start = 0;
        for (qsizetype i = 0; i < count; ++i) {
            // CR LF gives an empty piece between its two bytes, which takeLine drops, so the pair
            // needs no case of its own, even when it is split between two chunks.
            if (chunk[i] != '\n' && chunk[i] != '\r')
                continue;
            const QByteArrayView piece(chunk.constData() + start, i - start);
            if (line.isEmpty()) {
                takeLine(piece);
            } else {
                // A line split as "v,2021/2" and "022,3" is joined here before it is measured.
                line.append(piece);
                takeLine(line);
                line.resize(0);
            }
            start = i + 1;
        }
        // What follows the last line end of the chunk waits for the next one.
        line.append(chunk.constData() + start, count - start);
    }
    // The last line may lack a line end. After a read error the rest may be half a record, so it
    // is not listed.
    if (readable)
        takeLine(line);
    sgTransmitterRows->EndFill();
    // Set after the reset, which drops the current cell. Row 0 exists even in an empty list.
    sgTransmitter->setCurrentIndex(sgTransmitterRows->index(0, 0));
    if (!readable)
        ShowMessage(this, kResultsFileNotReadable);
}

void TfrmKORVEX::sgTransmitterDblClick()
{
    const QModelIndex current = sgTransmitter->currentIndex();
    // RowText gives the whole line, not the shortened text of the cell. Without a current cell the
    // first row is taken.
    ResultRecord = TrimmedText(sgTransmitterRows->RowText(current.isValid() ? current.row() : 0));
    SetStayOnTop(false);
    SendResultRecord();
    SetStayOnTop(true);
}
