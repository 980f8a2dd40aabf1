// The download of the central database into "korvex.dob", with the previous copy kept as a
// backup until the new one has passed the first-line test. A server that hands the database out
// only to a teacher's login asks for it through the dialog frmServerLogin. The server's file only
// grows at its end, so a refresh asks only for what was added past the previous copy; the entity
// tag that came with the copy is kept beside it in "korvex.dob.etag" for the next refresh.

#include "common/copy_validator.h"
#include "common/files.h"
#include "common/platform.h"
#include "common/private_file.h"
#include "results/record.h"
#include "shell/messages.h"
#include "shell/transfer_window.h"
#include "shell/uMain.h"
#include "shell/uServerLogin.h"
#include "statistics/kept_table.h"
#include "transfer/http_client.h"
#include "transfer/range.h"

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

// The server wants a login: why the download ended without the database.
const QString kLoginRefused = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\r"
    "\r"
    "A központi szerver nem fogadta el a bejelentkezést: hibás felhasználónév vagy jelszó.\r"
    "\r"
    "(A tanárok felhasználónevét és jelszavát a központi szerver rendszergazdája adja meg.)");
const QString kLoginInClear = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\r"
    "\r"
    "A központi szerver bejelentkezést kér, de a kapcsolat nem titkosított (http://).\r"
    "Felhasználónevet és jelszót a program csak HTTPS-kapcsolaton küld, ezért nem küldött semmit.\r"
    "\r"
    "(A beállításokban a központi szerver címe https:// kezdetű legyen.)");
const QString kLoginNoScheme = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\r"
    "\r"
    "A központi szerver bejelentkezést kér, de nem mondja meg, milyen módon\r"
    "(a válaszában nincs WWW-Authenticate fejléc). A program nem küldött semmit.\r"
    "\r"
    "(Szóljon a központi szerver rendszergazdájának.)");
const QString kLoginUnknownScheme = QStringLiteral(
    "Az adatokat nem tudtuk letölteni.\r"
    "\r"
    "A központi szerver olyan bejelentkezést kér (%1), amelyet a program nem ismer;\r"
    "a program a felhasználónévvel és jelszóval való (Basic) bejelentkezést ismeri.\r"
    "A program nem küldött semmit.\r"
    "\r"
    "(Szóljon a központi szerver rendszergazdájának.)");

// The entity tag of the database copy, beside it.
const QString kDatabaseValidatorFileName = QStringLiteral("korvex.dob.etag");

bool StartsLikeDatabase(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return IsValidDatabaseStart(file.read(2));
}

}  // namespace

void TfrmKORVEX::CreateServerLoginDialog()
{
    frmServerLogin = new TfrmServerLogin(this);
}

void TfrmKORVEX::DownloadDatabase()
{
    const QString copy = AppPath + kDatabaseFileName;
    const QString backup = AppPath + kDatabaseBackupFileName;
    const QString validatorFile = AppPath + kDatabaseValidatorFileName;

    // A copy that is a database (its first line passes the test) is refreshed: the server is
    // asked only for what lies past it. Its entity tag counts only while the copy has the size
    // it came with.
    THttpClient::Refresh refresh;
    const QFileInfo old(copy);
    if (old.exists()) {
        if (old.size() <= kEmptyCopySize) {
            QFile::remove(copy);
        } else {
            if (StartsLikeDatabase(copy)) {
                refresh.earlierCopy = backup;
                refresh.validator = ReadValidator(validatorFile, old.size());
            }
            QFile::remove(backup);
            if (!QFile::rename(copy, backup))
                refresh = {};
            platform::RestrictToUser(backup);  // a copy from an older version may be open to others
        }
    }

    // A transfer that ended in an error (a broken connection, an HTTP error status) leaves no
    // file behind and counts as failed, whatever part of the file had arrived.
    // A download cancelled from its progress box or its login dialog ends as a failed one does,
    // without the message: the teacher knows why.
    const auto askLogin = [this](const QString& server, const QString& realm, bool refused) {
        const StayOnTopPause pause(*this);
        return frmServerLogin->Ask(server, realm, refused);
    };
    using Download = THttpClient::Download;
    // A new copy is readable by its owner only (the file is made before the download replaces it).
    const bool created = CreatePrivateFile(copy);
    Download result;
    {
        TDownloadProgressBox progress(this);
        result = httpKORVEX->DownloadToFile(QUrl(ServerURL + kDatabaseFileName), copy, &progress, askLogin, refresh);
    }
    if (result != Download::Done && created)
        QFile::remove(copy);
    if (result == Download::Done && StartsLikeDatabase(copy)) {
        // The tag of the copy now there, or none; a tag that cannot be written is only a refresh
        // that asks for the whole file next time.
        if (!WriteValidator(validatorFile, httpKORVEX->LastReport().validator, QFileInfo(copy).size()))
            QFile::remove(validatorFile);
        // The server rewrote its file since the earlier copy (a pupil's records erased or
        // corrected): the backup, that earlier copy, would keep what the server forgot. It
        // becomes the new copy's twin instead, so it still restores the copy after a failed
        // download, and holds nothing the server no longer has. Without a twin, no backup.
        // The statistics' kept table of the earlier copy goes as well: the next opening loads
        // the new copy and keeps its table.
        if (httpKORVEX->LastReport().copyRewritten) {
            if (QFile::exists(backup)) {
                QFile::remove(backup);
                if (!QFile::copy(copy, backup))
                    QFile::remove(backup);
                else
                    platform::RestrictToUser(backup);
            }
            QFile::remove(KeptTablePath(copy));
            QFile::remove(SecondKeptTablePath(copy));
        }
        return;
    }

    if (result != Download::Cancelled) {
        QString message = kDownloadFailed;
        switch (result) {
        case Download::LoginRefused: message = kLoginRefused; break;
        case Download::LoginInClear: message = kLoginInClear; break;
        case Download::LoginNoScheme: message = kLoginNoScheme; break;
        case Download::LoginUnknownScheme:
            message = kLoginUnknownScheme.arg(httpKORVEX->LoginSchemes().mid(0, 3).join(QStringLiteral(", ")).left(60));
            break;
        case Download::Untrusted:
            if (const auto problem = httpKORVEX->CertificateProblem())
                message = QStringLiteral("Az adatokat nem tudtuk letölteni.\r\r") + UntrustedCertificateLines(*problem);
            break;
        default: break;
        }
        const StayOnTopPause pause(*this);
        ShowMessage(this, message);
    }
    if (QFile::exists(backup)) {
        QFile::remove(copy);
        QFile::rename(backup, copy);
    }
}
