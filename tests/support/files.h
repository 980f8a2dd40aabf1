#pragma once
// Helpers of the test programs that need no window: a temporary folder as the current directory,
// whole files, and waiting for events.

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <functional>

// A fresh temporary folder as the current directory, for as long as the object lives.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Processes events until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, int milliseconds = 5000);

// Writes bytes to a file, replacing it.
void WriteFile(const QString& path, const QByteArray& bytes);
QByteArray ReadFile(const QString& path);
