#pragma once
// Shared helpers of the test programs.

#include "common/platform.h"
#include "shell/application.h"
#include "tests/support/files.h"

#include <QDir>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <deque>
#include <functional>

// A test main that runs under the program's own application object (with its general error
// report) at 96 dpi, and ends as the program does (platform::EndProcess).
#define KORVEX_TEST_MAIN(TestObject)                          \
    int main(int argc, char** argv)                           \
    {                                                         \
        int status = 0;                                       \
        {                                                     \
            TKorvexApplication app(argc, argv);               \
            TestObject test;                                  \
            status = QTest::qExec(&test, argc, argv);         \
        }                                                     \
        return korvex::platform::EndProcess(status);          \
    }

// Answers modal boxes as they open. Each opening box goes to the next queued handler; with none
// queued, a message box is confirmed and any other dialog rejected. The texts of all message
// boxes are kept, with their lines joined by "\n" as shown.
class ModalAnswerer : public QObject {
public:
    ModalAnswerer();
    ~ModalAnswerer() override;
    void then(std::function<void(QWidget*)> handler) { m_handlers.push_back(std::move(handler)); }
    // Handlers for the common boxes.
    void thenInput(const QString& text);  // types the text into an input box and confirms
    void thenCancel();                    // rejects the dialog
    // The login dialog frmServerLogin: types the user name and the password into its edits
    // (eServerUser, eServerPassword) and clicks btnLogin; or clicks btnLoginCancel.
    void thenLogin(const QString& user, const QString& password);
    void thenLoginCancel();
    QStringList messages;
    int opened = 0;

private:
    void poll();
    // Answerers live in nested scopes; only the innermost answers, so that a box opened inside an
    // inner scope is never taken by an outer answerer's timer.
    static ModalAnswerer* s_innermost;
    ModalAnswerer* m_outer = nullptr;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    std::deque<std::function<void(QWidget*)>> m_handlers;
};
