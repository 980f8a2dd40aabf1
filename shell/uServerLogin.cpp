/*
 * Asks for a user name and password in a modal dialog and returns them to the caller of Ask. Ask
 * prepares the labels, runs exec() and takes the result out of m_typed, which btnLoginClick alone
 * fills. Both ways out, accept() and reject(), pass through done(), which empties the password
 * edit, so the login must be copied before the dialog is closed. The user name stays in its edit
 * for the next showing.
 */
#include "shell/uServerLogin.h"

#include "shell/controls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString kRefused = QStringLiteral("Hibás felhasználónév vagy jelszó.");

// A text from the server shown as it is, on one line of bounded length.
QString OneLine(const QString& text)
{
    QString line = text;
    // Control characters such as line feeds, and format characters such as those that turn the
    // writing direction, could otherwise break up or reorder the label's text.
    line.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    // Cut after the removal, so dropped characters do not count: 130 characters with 20 line feeds
    // among them keep all the other 110.
    return line.left(120);
}

}  // namespace

TfrmServerLogin::TfrmServerLogin(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint)
{
    using korvex::Place;
    setObjectName(QStringLiteral("frmServerLogin"));
    setWindowTitle(QStringLiteral("Bejelentkezés a központi szerverre"));
    setModal(true);
    setFont(korvex::Arial(16));
    setFixedSize(480, 232);

    lServer = Place(new QLabel(this), QStringLiteral("lServer"), 24, 16, 432, 24);
    lRealm = Place(new QLabel(this), QStringLiteral("lRealm"), 24, 42, 432, 24);
    // These two labels show text that comes from outside, so markup in it must appear as plain
    // characters.
    for (QLabel* label : {lServer, lRealm})
        label->setTextFormat(Qt::PlainText);

    lServerUser = Place(new QLabel(QStringLiteral("Felhasználónév:"), this), QStringLiteral("lServerUser"), 24, 84);
    eServerUser = Place(new QLineEdit(this), QStringLiteral("eServerUser"), 184, 80, 272, 26);
    connect(eServerUser, &QLineEdit::textChanged, this, &TfrmServerLogin::eServerUserChange);

    lServerPassword = Place(new QLabel(QStringLiteral("Jelszó:"), this), QStringLiteral("lServerPassword"), 24, 122);
    eServerPassword = Place(new QLineEdit(this), QStringLiteral("eServerPassword"), 184, 118, 272, 26);
    eServerPassword->setEchoMode(QLineEdit::Password);
    korvex::UseStarMask(eServerPassword);

    lLoginError = Place(new QLabel(kRefused, this), QStringLiteral("lLoginError"), 24, 154, 432, 24);
    lLoginError->setStyleSheet(QStringLiteral("color: #b00000;"));
    lLoginError->hide();

    btnLogin = Place(new QPushButton(QStringLiteral("Belépés"), this), QStringLiteral("btnLogin"), 232, 184, 104, 32);
    connect(btnLogin, &QPushButton::clicked, this, &TfrmServerLogin::btnLoginClick);
    btnLoginCancel = Place(new QPushButton(QStringLiteral("Mégsem"), this), QStringLiteral("btnLoginCancel"), 352, 184, 104, 32);
    connect(btnLoginCancel, &QPushButton::clicked, this, &TfrmServerLogin::btnLoginCancelClick);

    for (QLineEdit* edit : {eServerUser, eServerPassword})
        edit->installEventFilter(this);
    // A screen reader names the edits by their labels.
    lServerUser->setBuddy(eServerUser);
    lServerPassword->setBuddy(eServerPassword);
    // textChanged comes only with a change, so the login button's first state, disabled for the
    // empty edit, is set by hand.
    eServerUserChange();
}

std::optional<TServerLogin> TfrmServerLogin::Ask(const QString& server, const QString& realm, bool refused)
{
    lServer->setText(QStringLiteral("Szerver: %1").arg(OneLine(server)));
    const QString shownRealm = OneLine(realm);
    lRealm->setText(QStringLiteral("Terület: %1").arg(shownRealm));
    lRealm->setVisible(!shownRealm.isEmpty());
    lLoginError->setVisible(refused);
    eServerPassword->clear();
    // A login left from an earlier showing must not be returned if this one is cancelled.
    m_typed.reset();
    exec();
    std::optional<TServerLogin> typed;
    // Swapping with an empty optional leaves m_typed empty, so the dialog keeps no copy of the
    // login once Ask returns.
    typed.swap(m_typed);
    return typed;
}

void TfrmServerLogin::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    korvex::CentreOnScreen(this);
    // On a repeated login the user name is still there, and only the password has to be typed
    // again.
    if (eServerUser->text().isEmpty())
        eServerUser->setFocus();
    else
        eServerPassword->setFocus();
}

void TfrmServerLogin::eServerUserChange()
{
    btnLogin->setEnabled(!eServerUser->text().isEmpty());
}

void TfrmServerLogin::btnLoginClick()
{
    if (eServerUser->text().isEmpty())
        return;
    // Taken before accept(), because done() clears the password edit on the way out. An empty
    // password is accepted; only the user name is required.
    m_typed = TServerLogin{eServerUser->text(), eServerPassword->text()};
    accept();
}

void TfrmServerLogin::btnLoginCancelClick()
{
    m_typed.reset();
    reject();
}

void TfrmServerLogin::EditKeyDown(int& Key)
{
    if (Key == Qt::Key_Return || Key == Qt::Key_Enter) {
        // Swallowed even while the login button is disabled: Enter without a user name does
        // nothing, and does not reach QDialog's default button either.
        Key = 0;
        if (btnLogin->isEnabled())
            btnLoginClick();
    }
}

bool TfrmServerLogin::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == eServerUser || watched == eServerPassword) && event->type() == QEvent::KeyPress) {
        int key = static_cast<QKeyEvent*>(event)->key();
        EditKeyDown(key);
        if (key == 0)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmServerLogin::done(int result)
{
    // However the dialog closes (buttons, Esc, the window's close button), the password goes.
    if (result != QDialog::Accepted)
        m_typed.reset();
    // Cleared before the base class hides the dialog and lets exec() in Ask return. m_typed
    // survives an accepted close, since Ask has yet to collect it.
    eServerPassword->clear();
    QDialog::done(result);
}
