#pragma once
// Message boxes of the program. Texts separate their lines by "\r", as the program writes them.

#include <QString>
#include <stdexcept>

class QWidget;

namespace korvex {

// A modal message box with the text; "\r" starts a new line.
void ShowMessage(QWidget* parent, const QString& text);

// The program's own errors, shown by the general error report.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

}  // namespace korvex
