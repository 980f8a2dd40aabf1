/*
 * Talks to the driver through files in the folder that KORVEX_REAL_INPUT names. Send writes the
 * commands as a numbered request, Sent polls for the answer with the same number, and Keys, Type
 * and Click do both in turn. The counter is shared by all senders, so each request in a run has
 * its own pair of files.
 */
#include "tests/display/real_input.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace realinput {

namespace {

QString Folder()
{
    return qEnvironmentVariable("KORVEX_REAL_INPUT");
}

QString RequestPath(int request, const char* suffix)
{
    // Pads the number to four digits: request 7 gives "0007.done".
    return QDir(Folder()).filePath(QStringLiteral("%1.%2").arg(request, 4, 10, QLatin1Char('0')).arg(QLatin1String(suffix)));
}

int s_lastRequest = 0;

}  // namespace

bool Available()
{
    return !Folder().isEmpty() && QDir(Folder()).exists();
}

int Send(const QStringList& commands)
{
    const int request = ++s_lastRequest;
    // QSaveFile puts the file under its final name only on commit, so a half-written request is
    // never seen there.
    QSaveFile file(RequestPath(request, "request"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(commands.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.commit();
    }
    return request;
}

bool Sent(int request, int timeoutMs)
{
    const QString done = RequestPath(request, "done");
    QDeadlineTimer deadline(timeoutMs);
    while (!QFile::exists(done)) {
        if (deadline.hasExpired()) {
            qWarning("real input: request %d was not sent in time", request);
            return false;
        }
        // Keeps the event loop running, so the window can take the keys during the wait.
        QTest::qWait(10);
    }
    QFile file(done);
    const QByteArray answer = file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    if (answer != "ok") {
        qWarning("real input: %s", answer.constData());
        return false;
    }
    return true;
}

bool Keys(const QString& keys)
{
    return Sent(Send({QStringLiteral("key --delay 40 %1").arg(keys)}));
}

bool Type(const QString& text)
{
    // xdotool's own quoting: the driver splits the line as a shell does.
    QString quoted = text;
    // Closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return Sent(Send({QStringLiteral("type --delay 40 '%1'").arg(quoted)}));
}

QStringList ClickCommands(const QWidget* widget, QPoint point)
{
    // Logical coordinates of the screen to the display's pixels (the screen starts at 0, 0).
    const QPoint global = widget->mapToGlobal(point);
    // Without a native window the ratio is 1; at 1.5, the point (100, 41) becomes (150, 62).
    const qreal ratio = widget->window()->windowHandle() ? widget->window()->windowHandle()->devicePixelRatio() : 1.0;
    const QPoint pixel(qRound(global.x() * ratio), qRound(global.y() * ratio));
    return {QStringLiteral("mousemove --sync %1 %2").arg(pixel.x()).arg(pixel.y()), QStringLiteral("click 1")};
}

bool Click(const QWidget* widget, QPoint point)
{
    return Sent(Send(ClickCommands(widget, point)));
}

}  // namespace realinput
