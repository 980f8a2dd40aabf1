#pragma once

#include <QApplication>

// The application object: an error that escapes an event handler is shown in a message box with
// its text, and the program goes on.
class TKorvexApplication : public QApplication {
public:
    TKorvexApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The general error report, also used where a routine catches an error itself.
    static void ReportError(const QString& text);
};
