#pragma once
// Small helpers for the program's controls.

#include <QFont>

class QLineEdit;

namespace korvex {

// Arial of the given pixel size, the font of every screen.
QFont Arial(int pixelSize, bool bold = false);
// A masked edit shows "*" for every character (not the platform's dot).
void UseStarMask(QLineEdit* edit);

}  // namespace korvex
