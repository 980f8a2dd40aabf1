#include "common/private_file.h"

#include "common/platform.h"

#include <QFile>
#include <QSaveFile>

namespace korvex {

bool CreatePrivateFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivatePermissions);
}

bool CommitPrivately(QSaveFile& file)
{
    // The new file gets its access list before it takes the old one's name: it is never readable
    // by others under that name.
    if (!platform::RestrictToUser(file))
        return false;
    platform::WaitUntilReplaceable(file.fileName());
    return file.commit();
}

bool ReplacePrivately(const QString& path, const QByteArray& bytes, QString* reason)
{
    const bool created = CreatePrivateFile(path);
    QSaveFile file(path);
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved) {
        saved = file.write(bytes) == bytes.size() && file.flush() && CommitPrivately(file);
        if (!saved)
            file.cancelWriting();
    }
    if (!saved) {
        if (reason)
            *reason = file.error() == QFileDevice::NoError ? QString() : file.errorString();
        if (created)
            QFile::remove(path);
    }
    return saved;
}

}  // namespace korvex
