/*
 * Sets up the application object and puts a last catch around event delivery. Exceptions must not
 * travel through Qt's event loop, so notify stops them here and passes their text to ReportError.
 */
#include "shell/application.h"

#include "common/platform.h"
#include "shell/controls.h"
#include "shell/messages.h"

#include <exception>

TKorvexApplication::TKorvexApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("KORVEX"));
    setApplicationVersion(QStringLiteral("1.74"));
    // Boxes and dialogs read in the font of the panels (a window does not take its parent's font).
    setFont(korvex::Arial(16), "QDialog");
    korvex::InstallAccessibleLines();
    korvex::platform::KeepRunningAtFileSizeLimit();
}

bool TKorvexApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const korvex::Error& error) {
        // This handler comes before the general one, so that the error's own QString is shown
        // without a conversion from the local 8-bit encoding.
        ReportError(error.text());
    } catch (const std::exception& error) {
        ReportError(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportError(QStringLiteral("Ismeretlen hiba történt."));
    }
    // After an error the event counts as not handled.
    return false;
}

void TKorvexApplication::ReportError(const QString& text)
{
    korvex::ShowMessage(QApplication::activeWindow(), text);
}
