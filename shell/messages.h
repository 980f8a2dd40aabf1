#pragma once
// Message boxes of the program. Texts separate their lines by "\r", as the program writes them.

#include "common/error.h"

#include <QString>

class QWidget;

namespace korvex {

// A modal message box with the text; "\r" starts a new line.
void ShowMessage(QWidget* parent, const QString& text);

}  // namespace korvex
