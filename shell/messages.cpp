#include "shell/messages.h"

#include <QApplication>
#include <QMessageBox>

namespace korvex {

void ShowMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                    QString(text).replace(QLatin1Char('\r'), QLatin1Char('\n')), QMessageBox::Ok,
                    parent);
    box.setObjectName(QStringLiteral("korvexMessage"));
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

}  // namespace korvex
