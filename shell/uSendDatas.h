#pragma once
// The send-data dialog: shows the result record and asks for the send password. Created once by
// the main window and reused; its password edit keeps what was typed between showings.

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TfrmKORVEX;

class TfrmSendDatas : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSendDatas(TfrmKORVEX* owner);

    QLabel* lSendDatas = nullptr;
    QLabel* lPassword = nullptr;
    QLineEdit* ePassword = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnCancel = nullptr;

    // Each showing: the record, broken after its fifth comma, goes into lSendDatas.
    void FormActivate();
    void btnSendClick();
    // Enter in the password edit submits like btnSend; the key is then swallowed (set to 0).
    void ePasswordKeyDown(int& Key);
    void btnCancelClick();
    // The typed password, or "qolm" for an empty edit, becomes the main window's
    // SendPasswordEntry, and the dialog closes.
    void SubmitPassword();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TfrmKORVEX* m_owner;
};
