/*
 * Lets a test get past modal dialogs that would otherwise block it, and starts a second copy of
 * the test program to hold a file open. A timer polls for the active modal widget, since timers
 * keep firing inside a dialog's own event loop, and passes it to the next queued handler or to a
 * default answer. The file holder is a child process whose line on stdout tells the parent that
 * the file is open.
 */
#include "tests/support/testing.h"
#include "tests/support/system.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <cstdio>

ModalAnswerer* ModalAnswerer::s_innermost = nullptr;

// Answerers form a stack through m_outer: the newest one is in charge and its destructor hands
// over to the one before, so they must be destroyed in reverse order of creation.
ModalAnswerer::ModalAnswerer() : m_outer(s_innermost)
{
    s_innermost = this;
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start(5);
}

ModalAnswerer::~ModalAnswerer()
{
    s_innermost = m_outer;
}

void ModalAnswerer::thenInput(const QString& text)
{
    then([text](QWidget* widget) {
        auto* input = qobject_cast<QInputDialog*>(widget);
        QVERIFY(input);
        input->setTextValue(text);
        input->accept();
    });
}

void ModalAnswerer::thenCancel()
{
    then([](QWidget* widget) {
        if (auto* dialog = qobject_cast<QDialog*>(widget))
            dialog->reject();
    });
}

void ModalAnswerer::thenLogin(const QString& user, const QString& password)
{
    then([user, password](QWidget* widget) {
        QCOMPARE(widget->objectName(), QStringLiteral("frmServerLogin"));
        auto* userEdit = widget->findChild<QLineEdit*>(QStringLiteral("eServerUser"));
        auto* passwordEdit = widget->findChild<QLineEdit*>(QStringLiteral("eServerPassword"));
        auto* login = widget->findChild<QPushButton*>(QStringLiteral("btnLogin"));
        QVERIFY(userEdit && passwordEdit && login);
        userEdit->setText(user);
        passwordEdit->setText(password);
        QTest::mouseClick(login, Qt::LeftButton);
    });
}

void ModalAnswerer::thenLoginCancel()
{
    then([](QWidget* widget) {
        QCOMPARE(widget->objectName(), QStringLiteral("frmServerLogin"));
        auto* cancel = widget->findChild<QPushButton*>(QStringLiteral("btnLoginCancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
    });
}

void ModalAnswerer::poll()
{
    if (this != s_innermost)
        return;
    QWidget* modal = QApplication::activeModalWidget();
    // The timer fires every 5 ms, so a dialog that stays open is seen many times. m_last makes it
    // count once.
    if (!modal || modal == m_last)
        return;
    // This and the connection below must come before any answer, because accepting or rejecting
    // emits finished, which clears m_last.
    m_last = modal;
    // A dialog that is shown again (the same object) counts as a new opening.
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        connect(dialog, &QDialog::finished, this, [this] { m_last = nullptr; }, Qt::SingleShotConnection);
    ++opened;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box)
        messages << box->text();
    if (!m_handlers.empty()) {
        // With one handler queued and two dialogs opened in turn, the first goes to the handler,
        // the second gets the default answer below, and opened ends at 2.
        auto handler = std::move(m_handlers.front());
        m_handlers.pop_front();
        handler(modal);
    } else if (box) {
        box->accept();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    }
}

// --- Another process holding a file ---------------------------------------------------------------

struct HeldByAnotherProcess::Process {
    QProcess process;
};

HeldByAnotherProcess::HeldByAnotherProcess(const QString& path, int milliseconds) : m_process(new Process)
{
    // The conditions below run in order and stop at the first failure. A child that cannot open
    // the file exits without writing, so m_holds stays false.
    m_process->process.start(QCoreApplication::applicationFilePath(),
                             {QStringLiteral("--hold-file"), path, QString::number(milliseconds)});
    // It says so once it holds the file.
    m_holds = m_process->process.waitForStarted(30000) && m_process->process.waitForReadyRead(30000) &&
              m_process->process.readAll().startsWith("held");
}

HeldByAnotherProcess::~HeldByAnotherProcess()
{
    // The child normally ends by itself once its time is up. It is killed only after another 30
    // seconds, and the second wait lets it end before the QProcess is deleted.
    if (!m_process->process.waitForFinished(30000))
        m_process->process.kill();
    m_process->process.waitForFinished();
    delete m_process;
}

int HoldFileForAWhile(const QString& path, int milliseconds)
{
    const HeldOpen held(path);
    if (!held.isOpen())
        return 1;
    std::fputs("held\n", stdout);
    // Standard output is a pipe here and therefore buffered. Without the flush the parent would
    // see the line only when this process exits and the file is already released.
    std::fflush(stdout);
    QThread::msleep(milliseconds);
    return 0;
}
