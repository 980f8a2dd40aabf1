#include "shell/application.h"

#include "shell/messages.h"

#include <csignal>
#include <exception>

TKorvexApplication::TKorvexApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("KORVEX"));
    setApplicationVersion(QStringLiteral("1.74"));
    // A write beyond the file size limit (ulimit -f) fails with an error that the program reports
    // and takes back, instead of killing the program in the middle of a line.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool TKorvexApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const korvex::Error& error) {
        ReportError(error.text());
    } catch (const std::exception& error) {
        ReportError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportError(QStringLiteral("Ismeretlen hiba történt."));
    }
    return false;
}

void TKorvexApplication::ReportError(const QString& text)
{
    korvex::ShowMessage(QApplication::activeWindow(), text);
}
