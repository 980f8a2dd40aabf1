// The download of the central database into "korvex.dob", with the previous copy kept as a
// backup until the new one has passed the first-line test.

#include "common/files.h"
#include "shell/http_client.h"
#include "results/record.h"
#include "shell/messages.h"
#include "shell/uMain.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace korvex;

namespace {

// A copy of this size or smaller counts as empty: it is deleted, not backed up.
constexpr qint64 kEmptyCopySize = 16;

const QString kDownloadFailed = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\r"
    "\r"
    "Lehetséges hibák:\r"
    " - Nincs internet kapcsolat?\r"
    " - Nem érhető el a központi szerver, karbantartás?\r"
    "\r"
    "(Esetleg próbálja meg később.)");

bool StartsLikeDatabase(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return IsValidDatabaseStart(file.read(2));
}

}  // namespace

void TfrmKORVEX::DownloadDatabase()
{
    const QString copy = AppPath + kDatabaseFileName;
    const QString backup = AppPath + kDatabaseBackupFileName;

    const QFileInfo old(copy);
    if (old.exists()) {
        if (old.size() <= kEmptyCopySize) {
            QFile::remove(copy);
        } else {
            QFile::remove(backup);
            QFile::rename(copy, backup);
        }
    }

    // A transfer that ended in an error (a broken connection, an HTTP error status) leaves no
    // file behind and counts as failed, whatever part of the file had arrived.
    // A download cancelled from its progress box ends as a failed one does, without the message:
    // the teacher knows why.
    const bool transferred = httpKORVEX->DownloadToFile(QUrl(ServerURL + kDatabaseFileName), copy, this);
    if (transferred && StartsLikeDatabase(copy))
        return;

    if (!httpKORVEX->Cancelled()) {
        const StayOnTopPause pause(*this);
        ShowMessage(this, kDownloadFailed);
    }
    if (QFile::exists(backup)) {
        QFile::remove(copy);
        QFile::rename(backup, copy);
    }
}
