#pragma once
// The login to the central server: asked for when the server wants a teacher's login to hand out
// the database. Created once by the main window and reused. What is typed lives only in memory:
// the password edit is emptied whenever the dialog closes.

#include "transfer/http_client.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmServerLogin : public QDialog {
    Q_OBJECT
public:
    explicit TfrmServerLogin(QWidget* parent);

    QLabel* lServer = nullptr;      // the server: scheme, host and port
    QLabel* lRealm = nullptr;       // the server's name for what it protects, when it sent one
    QLabel* lServerUser = nullptr;
    QLineEdit* eServerUser = nullptr;
    QLabel* lServerPassword = nullptr;
    QLineEdit* eServerPassword = nullptr;
    QLabel* lLoginError = nullptr;  // "Hibás felhasználónév vagy jelszó." after a refused login
    QPushButton* btnLogin = nullptr;
    QPushButton* btnLoginCancel = nullptr;

    // Shows the dialog modally for the server and its realm (may be empty); `refused` tells that
    // the last login was refused. The login typed, or nothing when the dialog was cancelled.
    std::optional<TServerLogin> Ask(const QString& server, const QString& realm, bool refused);

    // The login button takes a login only with a user name.
    void eServerUserChange();
    void btnLoginClick();
    void btnLoginCancelClick();
    // Enter in either edit is btnLogin; the key is then swallowed (set to 0).
    void EditKeyDown(int& Key);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<TServerLogin> m_typed;
};
