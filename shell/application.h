#pragma once

#include <QApplication>

// The program's exit codes besides 0, as "korvex --help" lists them.
namespace korvex {
inline constexpr int kExitFolderUnusable = 1;
inline constexpr int kExitBadCommandLine = 2;
inline constexpr int kExitWindowDestroyed = 3;  // the main window was destroyed from outside
}  // namespace korvex

// The application object: an error that escapes an event handler is shown in a message box with
// its text, and the program goes on.
class TKorvexApplication : public QApplication {
public:
    TKorvexApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // The general error report, also used where a routine catches an error itself.
    static void ReportError(const QString& text);
};
