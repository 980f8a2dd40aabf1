// The result record of a finished exam, the local results file, the send flow and the post.

#include "results/record.h"
#include "shell/uSendDatas.h"
#include "common/codepage.h"
#include "common/files.h"
#include "common/private_file.h"
#include "shell/messages.h"
#include "common/names.h"
#include "common/platform.h"
#include "shell/receipts.h"
#include "shell/transfer_window.h"
#include "shell/uMain.h"
#include "transfer/http_client.h"

#include <QFile>
#include <QUrl>

using namespace korvex;

namespace {

const QString kSendSucceeded = QStringLiteral("Az adatokat sikeresen továbbítottuk.");
const QString kSendFailed = QStringLiteral(
    "Az adatokat nem tudtuk elküldeni.\r"
    "\r"
    "Lehetséges hibák:\r"
    " - Nincs internet kapcsolat?\r"
    " - Nem érhető el a központi szerver, karbantartás?\r"
    "\r"
    "(Az adatok a helyi gépen mentésre kerültek, de mielőbb szóljon a program készítőjének.)");
const QString kAccessDenied = QStringLiteral("Hozzáférés megtagadva!");
const QString kResultsFileNotWritable = QStringLiteral(
    "Be- és kiviteli hiba!\r"
    "\r"
    "A helyi eredményfájl (korvex.dod) nem hozható létre vagy nem írható.\r"
    "Az adatokat nem küldtük el.");

}  // namespace

void TfrmKORVEX::CreateSendDataDialog()
{
    frmSendDatas = new TfrmSendDatas(this);
}

void TfrmKORVEX::BuildResultRecord()
{
    ResultRecordData data;
    data.beginOfYear = rbBegin->isChecked();
    data.schoolYear = lCurrentYear->text();
    for (int i = 1; i <= kClassCount; ++i)
        if (ClassButtons[i]->isChecked())
            data.classes << i;
    data.name = NormalizeName(eName->text());
    data.birthDate = dtpKORVEX->date();
    data.educationId = eEducationID->text();
    for (int op = opAddition; op <= opDivision; ++op) {
        data.reached[op] = ReachedCount[op];
        data.correct[op] = CorrectCount[op];
    }
    ResultRecord = ResultRecordText(data);
}

bool TfrmKORVEX::AppendResultRecord()
{
    // The line reaches the disk before anything is posted. A file whose last line lacks its line
    // end (a write cut short) gets one first, so that the new record stands on a line of its own.
    // Whatever fails (a full disk, the file size limit, a record that does not fit the code page),
    // the file ends where it ended before: the part that was written is taken back. The file is
    // unbuffered, so that no failed bytes wait in a buffer to be written out again. A new file is
    // readable by its owner only.
    Receipts->BeforeAppend();
    QFile file(AppPath + kResultsFileName);
    bool ok = file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered, kPrivatePermissions);
    if (ok) {
        // Only the user reads the results, wherever the folder is. A results file that another
        // account made and keeps its own way still takes the record.
        platform::RestrictToUser(file);
        const qint64 oldSize = file.size();
        QByteArray line;
        if (oldSize > 0) {
            char last = 0;
            ok = file.seek(oldSize - 1) && file.getChar(&last);
            if (ok && last != '\n')
                line = QByteArrayLiteral("\r\n");
        }
        // A record built from the window always fits the code page; a line that does not is not
        // stored at all.
        const std::optional<QByteArray> record = EncodeText(ResultRecord);
        ok = ok && record;
        if (ok)
            line += *record + QByteArrayLiteral("\r\n");
        ok = ok && file.write(line) == line.size() && platform::FlushToDisk(file);
        if (!ok && file.size() != oldSize)
            platform::CutBack(file, oldSize);
        file.close();
    }
    if (!ok)
        ShowMessage(this, kResultsFileNotWritable, btnSendDatas);
    else
        Receipts->Appended(ResultRecord);
    return ok;
}

void TfrmKORVEX::btnSendDatasClick()
{
    BuildResultRecord();
    const StayOnTopPause pause(*this);
    frmSendDatas->exec();

    if (!SendPasswordEntry.isEmpty()) {
        if (SendPasswordEntry != SendDataPassword) {
            ShowMessage(this, kAccessDenied, btnSendDatas);
        } else if (AppendResultRecord()) {
            // Stored locally first; without that, nothing is sent and the button stays. The
            // program closes after the post, whether it succeeded or not.
            SendResultRecord();
            btnSendDatas->hide();
            close();
        }
    }
}

void TfrmKORVEX::SendResultRecord()
{
    const QByteArray body = QByteArrayLiteral("korvex=") + FormUrlEncode(ResultRecord);
    bool sent = false;
    {
        const TPostProgressBox progress(this);
        sent = httpKORVEX->PostForm(QUrl(ServerURL + QStringLiteral("korvex.php")), body, PostingKey.toLatin1());
    }
    // Only the server's receipt makes the record delivered; the pupil's message stays the same.
    // The server is there: the records still waiting follow in the background.
    if (sent && httpKORVEX->LastReceipt()) {
        Receipts->Delivered(ResultRecord);
        Receipts->StartSending();
    }
    // A refusal is no connection failure: the server's reason follows, so the teacher can tell.
    // Nor is a certificate that is not trusted: the message names the server and what is wrong.
    QString message = sent ? kSendSucceeded : kSendFailed;
    if (const auto problem = httpKORVEX->CertificateProblem(); !sent && problem)
        message = QStringLiteral("Az adatokat nem tudtuk elküldeni.\r\r") + UntrustedCertificateLines(*problem) +
                  QStringLiteral("\r\r(Az adatok a helyi gépen mentésre kerültek; a tanúsítvány rendbetétele után a feltöltési listából újra elküldhetők.)");
    else if (!sent && !httpKORVEX->RefusalReason().isEmpty())
        message += QStringLiteral("\rA központi szerver visszautasította az adatokat: %1").arg(httpKORVEX->RefusalReason());
    ShowMessage(this, message, btnSendDatas);
}
