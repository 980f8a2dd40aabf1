#pragma once
// The program's own errors: an error that escapes an event handler reaches the general error
// report, which shows its text in a message box, and the program goes on.

#include <QString>
#include <stdexcept>

namespace korvex {

class Error : public std::runtime_error {
public:
    explicit Error(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

}  // namespace korvex
