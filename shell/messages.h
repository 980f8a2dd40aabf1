#pragma once
// Message boxes of the program. Texts separate their lines by "\r", as the program writes them.

#include "common/error.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace korvex {

// A modal message box with the text; "\r" starts a new line.
void ShowMessage(QWidget* parent, const QString& text);

// Why nothing was printed when the system has no default printer: no printer at all, or printers
// installed (named in the text) of which none is the default.
QString NoDefaultPrinterMessage(const QStringList& installedPrinters);

}  // namespace korvex
