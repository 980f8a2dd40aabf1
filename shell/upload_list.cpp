// The upload list: the records of the local results file, each of which a double click sends
// to the server again.

#include "common/files.h"
#include "results/record.h"
#include "results/upload_rows.h"
#include "shell/receipts.h"
#include "shell/record_rows_model.h"
#include "shell/messages.h"
#include "shell/uMain.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

using namespace korvex;

namespace {

const QString kResultsFileNotReadable = QStringLiteral(
    "Be- és kiviteli hiba!\r"
    "\r"
    "A helyi eredményfájl (korvex.dod) nem olvasható.");
// The %1 is filled with kMaxRecordBytes when sgTransmitterDblClick shows the message.
const QString kLineTooLong = QStringLiteral(
    "Ezt a sort nem küldjük el.\r"
    "\r"
    "Hosszabb, mint bármely eredmény, amelyet a központi szerver elfogad (legfeljebb %1 bájt), "
    "ezért a listában csak az eleje látszik. A helyi eredményfájl (korvex.dod) sérült lehet.");

}  // namespace

// Builds the grid inside pTransmitter, which must exist by now, and leaves it without rows until
// LoadUploadList fills the model.
void TfrmKORVEX::BuildUploadListPanel()
{
    sgTransmitterRows = new TRecordRowsModel(this);
    sgTransmitter = new QTableView(pTransmitter);
    sgTransmitter->setObjectName(QStringLiteral("sgTransmitter"));
    sgTransmitter->setModel(sgTransmitterRows);
    sgTransmitter->horizontalHeader()->hide();
    sgTransmitter->verticalHeader()->hide();
    // All rows get the same height of 24 pixels, so the view need not measure the text of each
    // row; word wrap is off to match.
    sgTransmitter->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgTransmitter->verticalHeader()->setDefaultSectionSize(24);
    sgTransmitter->setShowGrid(true);
    sgTransmitter->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgTransmitter->setSelectionMode(QAbstractItemView::SingleSelection);
    sgTransmitter->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A scroll bar that is always there keeps the room for the column the same for short and long
    // lists.
    sgTransmitter->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sgTransmitter->setWordWrap(false);
    connect(sgTransmitter, &QTableView::doubleClicked, this, &TfrmKORVEX::sgTransmitterDblClick);
    sgTransmitterRows->SetReceipts(Receipts);
    // Every row that waits for the server's receipt, in one go: F5 or the grid's context menu.
    auto* sendWaiting = new QAction(QStringLiteral("Minden küldésre váró eredmény elküldése"), sgTransmitter);
    sendWaiting->setObjectName(QStringLiteral("actSendWaiting"));
    sendWaiting->setShortcut(QKeySequence(Qt::Key_F5));
    // F5 works only while the focus is in a widget that holds the action or in one of its
    // children, not in the whole window.
    sendWaiting->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(sendWaiting, &QAction::triggered, this, [this] { Receipts->SendAllWaiting(); });
    sgTransmitter->addAction(sendWaiting);
    pTransmitter->addAction(sendWaiting);  // F5 also before a row was clicked
    // The context menu is made of the grid's own actions, so sendWaiting appears there without
    // further code.
    sgTransmitter->setContextMenuPolicy(Qt::ActionsContextMenu);

    auto* layout = new QVBoxLayout(pTransmitter);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sgTransmitter);
}

// Reads the results file anew and replaces the rows. Without a file it returns early, and the grid
// keeps the rows it had.
void TfrmKORVEX::LoadUploadList()
{
    const QString path = AppPath + kResultsFileName;
    if (!QFile::exists(path))
        return;
    // The column follows the window's width at loading time: a window 1024 pixels wide gives a
    // column of 992.
    sgTransmitter->setColumnWidth(0, width() - 32);
    UploadRows rows;
    const bool readable = ReadUploadRows(path, rows);
    // The rows are set even when reading failed, so the grid shows whatever ReadUploadRows left in
    // them, and the message comes after that.
    sgTransmitterRows->SetRows(std::move(rows));
    sgTransmitter->setCurrentIndex(sgTransmitterRows->index(0, 0));
    if (!readable)
        ShowMessage(this, kResultsFileNotReadable);
}

void TfrmKORVEX::sgTransmitterDblClick()
{
    const QModelIndex current = sgTransmitter->currentIndex();
    const int row = current.isValid() ? current.row() : 0;
    // Lives until the method returns, so it spans the message as well as the sending.
    const StayOnTopPause pause(*this);
    // The model holds just the start of a cut row; sending it would pass off a part as the whole
    // record.
    if (sgTransmitterRows->RowIsCut(row)) {
        ShowMessage(this, kLineTooLong.arg(kMaxRecordBytes));
        return;
    }
    // SendResultRecord takes no argument: the record goes to it through ResultRecord, which the
    // send dialog also shows, so it must be set first.
    ResultRecord = TrimmedText(sgTransmitterRows->RowText(row));
    SendResultRecord();
}
