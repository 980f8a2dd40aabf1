#include "tests/support/testing.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>

ModalAnswerer::ModalAnswerer()
{
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start(5);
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

void ModalAnswerer::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == m_last)
        return;
    m_last = modal;
    ++opened;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box)
        messages << box->text();
    if (!m_handlers.empty()) {
        auto handler = std::move(m_handlers.front());
        m_handlers.pop_front();
        handler(modal);
    } else if (box) {
        box->accept();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
    }
}
