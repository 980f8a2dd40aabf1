/*
 * Shows the owner's ResultRecord in a modal dialog and hands the password typed for it back
 * through the owner's SendPasswordEntry. ResultRecord must be set before each showing, because
 * showEvent reads it through FormActivate. The send button and the Enter key meet in
 * SubmitPassword, which stores the password and accepts; the cancel button empties the entry and
 * rejects.
 */
#include "shell/uSendDatas.h"

#include "results/record.h"
#include "shell/controls.h"
#include "shell/messages.h"
#include "shell/uMain.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace {
// Handed over for an empty edit, so that a password left out can be told from the empty entry that
// btnCancelClick leaves.
const QString kEmptyPasswordPlaceholder = QStringLiteral("qolm");
}

TfrmSendDatas::TfrmSendDatas(TfrmKORVEX* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint),
      m_owner(owner)
{
    setObjectName(QStringLiteral("frmSendDatas"));
    setWindowTitle(QStringLiteral("Adatok beküldése"));
    setModal(true);
    setFont(korvex::Arial(16));
    // The layout is in fixed pixels: the record's label and the cancel button both end at x = 609
    // (24 + 585 and 512 + 97).
    setFixedSize(634, 171);

    lSendDatas = new TLinesLabel(QStringLiteral("Adatok"), this);
    lSendDatas->setObjectName(QStringLiteral("lSendDatas"));
    lSendDatas->setGeometry(24, 24, 585, 73);
    lSendDatas->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Without this, Qt would guess the format, and a record with tags in it could be shown as rich
    // text.
    lSendDatas->setTextFormat(Qt::PlainText);

    lPassword = new QLabel(QStringLiteral("Jelszó:"), this);
    lPassword->setObjectName(QStringLiteral("lPassword"));
    lPassword->adjustSize();
    lPassword->move(24, 128);

    ePassword = new QLineEdit(this);
    ePassword->setObjectName(QStringLiteral("ePassword"));
    ePassword->setGeometry(88, 125, 217, 26);
    ePassword->setEchoMode(QLineEdit::Password);
    korvex::UseStarMask(ePassword);
    ePassword->installEventFilter(this);
    // A screen reader names the edit by its label.
    lPassword->setBuddy(ePassword);

    btnSend = new QPushButton(QStringLiteral("Küldés"), this);
    btnSend->setObjectName(QStringLiteral("btnSend"));
    btnSend->setGeometry(360, 122, 97, 32);
    connect(btnSend, &QPushButton::clicked, this, &TfrmSendDatas::btnSendClick);

    btnCancel = new QPushButton(QStringLiteral("Mégsem"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(512, 122, 97, 32);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmSendDatas::btnCancelClick);
}

void TfrmSendDatas::FormActivate()
{
    lSendDatas->setText(korvex::BreakAfterFifthComma(m_owner->ResultRecord));
}

void TfrmSendDatas::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the screen, unless that covers the send button it came from: then below it.
    korvex::CentreOnScreen(this);
    // Both rectangles are in screen coordinates, and frameGeometry counts the title bar and
    // borders too. A hidden button covers nothing, so the dialog then stays centred.
    if (const QWidget* button = m_owner->btnSendDatas;
        button->isVisible() && QRect(button->mapToGlobal(QPoint(0, 0)), button->size()).intersects(frameGeometry()))
        korvex::PlaceNow(this, button);
    FormActivate();
    ePassword->setFocus();
}

void TfrmSendDatas::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // A window manager may offer to minimise the dialog all the same (and the main window with
    // it, leaving a pupil without a task bar nothing to click): it comes back at once.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        QTimer::singleShot(0, this, [this] {
            // The dialog may have been closed before the timer fired; show() would then bring it
            // back.
            if (!isVisible())
                return;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            show();
            raise();
            activateWindow();
        });
}

void TfrmSendDatas::btnSendClick()
{
    SubmitPassword();
}

void TfrmSendDatas::ePasswordKeyDown(int& Key)
{
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        Key = 0;
        SubmitPassword();
    }
}

bool TfrmSendDatas::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ePassword && event->type() == QEvent::KeyPress) {
        // The handler gets a copy of the key code and sets it to 0 for Enter. Returning true then
        // keeps the key from QDialog, which would click its default button as well.
        int key = static_cast<QKeyEvent*>(event)->key();
        ePasswordKeyDown(key);
        if (key == 0)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmSendDatas::btnCancelClick()
{
    m_owner->SendPasswordEntry.clear();
    reject();
}

void TfrmSendDatas::SubmitPassword()
{
    // Stored before accept(), which ends the dialog and emits its signals: whoever reacts to them
    // finds the entry filled.
    m_owner->SendPasswordEntry = ePassword->text().isEmpty() ? kEmptyPasswordPlaceholder : ePassword->text();
    accept();
}
