#include "shell/controls.h"

#include <QLineEdit>

namespace korvex {

QFont Arial(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void UseStarMask(QLineEdit* edit)
{
    edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

}  // namespace korvex
