/*
 * Shows texts in a modal box and words the missing-printer message; texts keep "\r" between lines
 * until the box is built, where each becomes "\n".
 */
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
    // exec() holds the caller until the box is closed, so it must not be covered by another
    // window.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

QString NoDefaultPrinterMessage(const QStringList& installedPrinters)
{
    if (installedPrinters.isEmpty())
        return QStringLiteral(
            "Nincs nyomtató beállítva ezen a gépen.\r"
            "\r"
            "Állítson be egy alapértelmezett nyomtatót, majd próbálja újra. A diagramot nem nyomtattuk ki.");
    // Printers "A" and "B" are listed as "A, B".
    return QStringLiteral(
               "Ezen a gépen nincs alapértelmezett nyomtató.\r"
               "\r"
               "Telepített nyomtatók: %1.\r"
               "Állítsa be valamelyiket alapértelmezettnek, majd próbálja újra. A diagramot nem nyomtattuk ki.")
        .arg(installedPrinters.join(QStringLiteral(", ")));
}

}  // namespace korvex
