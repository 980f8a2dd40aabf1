// The settings panel pSetPass and the window's side of the settings file "korvex.ini":
// LoadSettings, SaveSettings, btnSetClick, btnCancelClick.

#include "common/platform.h"
#include "common/private_file.h"
#include "config/policy.h"
#include "config/settings_file.h"
#include "transfer/http_client.h"
#include "shell/controls.h"
#include "shell/messages.h"
#include "shell/uMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace korvex;

namespace {

const QString kSetByIT = QStringLiteral("Ezt az értéket az iskola informatikusa állította be.");

// The whole file, or nothing with the reason in `reason`.
std::optional<QByteArray> ReadWholeFile(const QString& path, QString& reason)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return bytes;
    }
    reason = file.errorString();
    return std::nullopt;
}

QString SettingsPath(const TfrmKORVEX& w)
{
    return w.AppPath + kSettingsFileName;
}

// Step 5 of LoadSettings: the HTTP client and the panel's edits. A value that the school's IT
// sets cannot be changed here: its edit is greyed, and the tab says who set it.
void ApplySettings(TfrmKORVEX& w)
{
    w.httpKORVEX->SetProxy(w.ProxyServer, w.ProxyPort, w.ProxyUser, w.ProxyPassword);
    const Settings values = w.CurrentSettings();
    const QStringList serverTexts = {values.ServerURL, values.ProxyServer, QString::number(values.ProxyPort),
                                     values.ProxyUser, values.ProxyPassword};
    bool anySet = false;
    for (int i = 0; i < serverTexts.size(); ++i) {
        QLineEdit* edit = w.ServerAndProxyEdits()[i];
        edit->setText(serverTexts[i]);
        edit->setEnabled(!w.PolicySet[i]);
        edit->setToolTip(w.PolicySet[i] ? kSetByIT : QString());
        anySet = anySet || w.PolicySet[i];
    }
    // The posting key has no edit: the line says it.
    QStringList told;
    if (anySet)
        told << QStringLiteral("A szürke mezők értékét az iskola informatikusa állította be; itt nem módosíthatók.");
    if (w.PolicySet[kPolicyPostingKey])
        told << QStringLiteral("Az iskola beküldési kulcsát az iskola informatikusa állította be.");
    w.lPolicy->setText(told.join(QLatin1Char(' ')));
    w.lPolicy->setVisible(!told.isEmpty());
    if (w.UserName == kDefaultKeys[0])
        return;
    for (int k = 0; k < kKeyCount; ++k)
        w.KeyEdits()[k]->setText(values.keys[k]);
}

// LoadSettings with its outcome: false when the file could not be read whole (after the message).
// Step 5 runs in any case, so that the HTTP client and the edits show the values in memory, also
// those read before a fault.
bool LoadAndApplySettings(TfrmKORVEX& w)
{
    const QString path = SettingsPath(w);
    QString message;
    try {
        if (QFileInfo::exists(path)) {
            QString reason;
            const std::optional<QByteArray> bytes = ReadWholeFile(path, reason);
            if (!bytes) {
                message = QStringLiteral("A beállítások fájlja nem olvasható.\r\rFájl: %1\r%2\r\r"
                                         "Az eddigi beállítások érvényben maradnak.")
                              .arg(QDir::toNativeSeparators(path), reason);
            } else {
                Settings values = w.CurrentSettings();
                const std::optional<SettingsFault> fault = ReadSettings(*bytes, values);
                w.UseSettings(values);
                if (fault && fault->line == 0)
                    message = QStringLiteral("Hiba a beállítások fájljában!\r\rFájl: %1\r%2\r\r"
                                             "Az eddigi beállítások érvényben maradnak.")
                                  .arg(QDir::toNativeSeparators(path), fault->text);
                else if (fault)
                    message = QStringLiteral("Hiba a beállítások fájljában!\r\rFájl: %1\rSor: %2\r%3\r\r"
                                             "A beolvasás itt megállt; az előtte beolvasott értékek érvényesek.")
                                  .arg(QDir::toNativeSeparators(path))
                                  .arg(fault->line)
                                  .arg(fault->text);
            }
        }
    } catch (const std::exception& error) {
        message = QString::fromUtf8(error.what());
    }
    // The school's central settings go over the file's, whatever the file held.
    const bool fileRead = message.isEmpty();
    Settings values = w.CurrentSettings();
    const PolicyOutcome policy = ApplyPolicy(platform::ReadPolicyValues(), values);
    w.UseSettings(values);
    w.PolicySet = policy.set;
    if (!policy.faults.isEmpty()) {
        const QString faults = QStringLiteral("Hiba az iskola központi beállításaiban (ezeket az iskola informatikusa "
                                              "állítja be)!\r\r%1\r\rEzek helyett a saját beállítások érvényesek.")
                                   .arg(policy.faults.join(QLatin1Char('\r')));
        message = message.isEmpty() ? faults : message + QStringLiteral("\r\r") + faults;
    }
    ApplySettings(w);
    if (!message.isEmpty())
        ShowMessage(&w, message);
    return fileRead;
}

QLabel* MakeSettingsLabel(QWidget* tab, const char* name, const QString& caption, int left, int editTop)
{
    auto* label = new QLabel(caption, tab);
    label->setObjectName(QLatin1String(name));
    label->adjustSize();
    label->move(left, editTop + (26 - label->height()) / 2);
    return label;
}

QLineEdit* MakeSettingsEdit(QWidget* tab, const char* name, int left, int top, int width, bool secret)
{
    auto* edit = new QLineEdit(tab);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(left, top, width, 26);
    edit->setMaxLength(32767);  // no limit of its own
    if (secret) {
        edit->setEchoMode(QLineEdit::Password);
        UseStarMask(edit);
    }
    return edit;
}

QPushButton* MakeSettingsButton(QWidget* tab, const char* name, const QString& caption, int left, int top)
{
    auto* button = new QPushButton(caption, tab);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(left, top, 102, 32);
    return button;
}

}  // namespace

void TfrmKORVEX::BuildSettingsPanel()
{

    pgSettings = new QTabWidget(pSetPass);
    pgSettings->setObjectName(QStringLiteral("pgSettings"));
    auto* layout = new QVBoxLayout(pSetPass);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pgSettings);

    tsUser = new QWidget;
    tsUser->setObjectName(QStringLiteral("tsUser"));
    tsServerAndProxy = new QWidget;
    tsServerAndProxy->setObjectName(QStringLiteral("tsServerAndProxy"));
    // "&&" shows as one "&", as the caption of the other copies does.
    pgSettings->addTab(tsUser, QStringLiteral("Felhasználó"));
    pgSettings->addTab(tsServerAndProxy, QStringLiteral("Server && Proxy"));
    pgSettings->setCurrentWidget(tsUser);

    struct Row {
        const char* label;
        QString caption;
        const char* edit;
        QLineEdit** target;
        int top;
        int width;
        bool secret;
    };
    // User tab: labels at x 207, edits at x 412, 212 x 26.
    const Row userRows[] = {
        {"lUserName", QStringLiteral("Felhasználói név:"), "eUserName", &eUserName, 75, 212, false},
        {"lExam", QStringLiteral("Vizsga jelszó:"), "eExam", &eExam, 159, 212, true},
        {"lExercisePW", QStringLiteral("Gyakorlás jelszó:"), "eExercise", &eExercise, 208, 212, true},
        {"lShutDown", QStringLiteral("Kikapcsolás jelszó:"), "eShutdown", &eShutdown, 258, 212, true},
        {"lDataSend", QStringLiteral("Adatküldés jelszó:"), "eSendData", &eSendData, 308, 212, true},
        {"lUpdate", QStringLiteral("Frissítés jelszó:"), "eUpdate", &eUpdate, 357, 212, true},
        {"lStat", QStringLiteral("Statisztika jelszó:"), "eAdmin", &eAdmin, 408, 212, true},
    };
    // Server tab: labels at x 128, edits at x 266, 26 high.
    const Row serverRows[] = {
        {"lServerURL", QStringLiteral("Server URL:"), "eServerURL", &eServerURL, 72, 402, false},
        {"lProxyServer", QStringLiteral("Proxy Server:"), "eProxyServer", &eProxyServer, 134, 167, false},
        {"lProxyPort", QStringLiteral("Proxy Port:"), "eProxyPort", &eProxyPort, 182, 67, false},
        {"lProxyUser", QStringLiteral("Proxy User:"), "eProxyUser", &eProxyUser, 230, 167, false},
        {"lProxyPassword", QStringLiteral("Proxy Password:"), "eProxyPassword", &eProxyPassword, 278, 167, true},
    };
    for (const Row& row : userRows) {
        QLabel* label = MakeSettingsLabel(tsUser, row.label, row.caption, 207, row.top);
        *row.target = MakeSettingsEdit(tsUser, row.edit, 412, row.top, row.width, row.secret);
        label->setBuddy(*row.target);  // a screen reader names the edit by its label
    }
    for (const Row& row : serverRows) {
        QLabel* label = MakeSettingsLabel(tsServerAndProxy, row.label, row.caption, 128, row.top);
        *row.target = MakeSettingsEdit(tsServerAndProxy, row.edit, 266, row.top, row.width, row.secret);
        label->setBuddy(*row.target);  // a screen reader names the edit by its label
    }
    // Below the edits of the server tab, and over the width of the longest.
    lPolicy = new QLabel(tsServerAndProxy);
    lPolicy->setObjectName(QStringLiteral("lPolicy"));
    lPolicy->setWordWrap(true);
    lPolicy->setGeometry(128, 330, 540, 76);
    lPolicy->hide();
    btnSet = MakeSettingsButton(tsUser, "btnSet", QStringLiteral("Beállítás"), 206, 506);
    btnCancel = MakeSettingsButton(tsUser, "btnCancel", QStringLiteral("Mégsem"), 522, 506);
    Button1 = MakeSettingsButton(tsServerAndProxy, "Button1", QStringLiteral("Beállítás"), 214, 514);
    btnCancel2 = MakeSettingsButton(tsServerAndProxy, "btnCancel2", QStringLiteral("Mégsem"), 530, 514);

    connect(btnSet, &QPushButton::clicked, this, &TfrmKORVEX::btnSetClick);
    connect(Button1, &QPushButton::clicked, this, &TfrmKORVEX::btnSetClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmKORVEX::btnCancelClick);
    connect(btnCancel2, &QPushButton::clicked, this, &TfrmKORVEX::btnCancelClick);
}

std::array<QLineEdit*, kKeyCount> TfrmKORVEX::KeyEdits() const
{
    return {eUserName, eSendData, eExam, eExercise, eShutdown, eUpdate, eAdmin};
}

std::array<QLineEdit*, 5> TfrmKORVEX::ServerAndProxyEdits() const
{
    return {eServerURL, eProxyServer, eProxyPort, eProxyUser, eProxyPassword};
}

void TfrmKORVEX::LoadSettings()
{
    LoadAndApplySettings(*this);
}

bool TfrmKORVEX::SaveSettings(SettingsSection section)
{
    const QString path = AppPath + kSettingsFileName;
    const bool users = section == SettingsSection::Users;
    auto failure = [this, &path](const QString& what, const QString& reason) {
        ShowMessage(this, QStringLiteral("%1\r\rFájl: %2\r%3\r\rA beállítások nem lettek mentve; "
                                         "a régi beállítások fájlja változatlan.")
                              .arg(what, QDir::toNativeSeparators(path), reason));
        return false;
    };

    try {
        // Nothing is written that the program could not read back as it was typed.
        std::optional<QString> refusal;
        auto check = [&refusal](std::optional<QString> problem) {
            if (!refusal && problem)
                refusal = std::move(problem);
        };
        QStringList lines;
        if (users) {
            const std::array<QLineEdit*, kKeyCount> edits = KeyEdits();
            const std::array<QString, kKeyCount> names = {
                QStringLiteral("Felhasználói név"), QStringLiteral("Adatküldés jelszó"),
                QStringLiteral("Vizsga jelszó"),    QStringLiteral("Gyakorlás jelszó"),
                QStringLiteral("Kikapcsolás jelszó"), QStringLiteral("Frissítés jelszó"),
                QStringLiteral("Statisztika jelszó")};
            std::array<QString, kKeyCount> texts;
            for (int k = 0; k < kKeyCount; ++k) {
                texts[k] = edits[k]->text();
                check(CheckSecretValue(names[k], texts[k]));
            }
            lines = PWsLines(texts);
        } else {
            check(CheckPlainValue(QStringLiteral("Server URL"), eServerURL->text()));
            check(CheckPlainValue(QStringLiteral("Proxy Server"), eProxyServer->text()));
            check(CheckPort(QStringLiteral("Proxy Port"), eProxyPort->text()));
            check(CheckSecretValue(QStringLiteral("Proxy User"), eProxyUser->text()));
            check(CheckSecretValue(QStringLiteral("Proxy Password"), eProxyPassword->text()));
            lines = ServerAndProxyLines(eServerURL->text(), eProxyServer->text(), eProxyPort->text(),
                                        eProxyUser->text(), eProxyPassword->text());
        }
        if (refusal) {
            ShowMessage(this, *refusal);
            return false;
        }

        // The old file is read whole first: when it cannot be, nothing is written.
        std::optional<QByteArray> old;
        if (QFileInfo::exists(path)) {
            QString reason;
            old = ReadWholeFile(path, reason);
            if (!old)
                return failure(QStringLiteral("A régi beállítások fájlja nem olvasható."), reason);
        }
        // The new lines go in the old file's encoding.
        const SettingsEncoding encoding = old ? EncodingOf(*old) : SettingsEncoding::Windows1250;
        for (const QString& line : lines) {
            if (!EncodeSettingsText(line, encoding))  // the checks above keep this from happening
                return failure(QStringLiteral("A beállítások nem írhatók a fájl kódolásával."), line);
        }
        const QString header = users ? kPWsHeader : kServerAndProxyHeader;
        const QByteArray bytes = RewriteSettings(old, header, lines);

        // A new file renamed over the old one (a new file holds secrets: readable by its owner
        // only); a failed write or rename keeps the old file whole.
        QString reason;
        if (!ReplacePrivately(path, bytes, &reason))
            return failure(QStringLiteral("A beállítások fájlja nem írható."),
                           reason.isEmpty() ? QStringLiteral("A fájl nem írható végig.") : reason);
    } catch (const std::exception& error) {
        return failure(QStringLiteral("A beállítások fájlja nem írható."), QString::fromUtf8(error.what()));
    }
    return true;
}

void TfrmKORVEX::btnSetClick()
{
    const SettingsSection section =
        pgSettings->currentWidget() == tsServerAndProxy ? SettingsSection::ServerAndProxy : SettingsSection::Users;
    if (!SaveSettings(section))
        return;  // the panel stays open
    if (!LoadAndApplySettings(*this))
        return;  // as after a failed reload: the panel stays open
    ShowPanel(pKORVEX, pSetPass);
}

void TfrmKORVEX::btnCancelClick()
{
    ShowPanel(pKORVEX, pSetPass);
}
