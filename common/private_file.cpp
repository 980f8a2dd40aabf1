#include "common/private_file.h"

#include <QFile>

namespace korvex {

bool CreatePrivateFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPrivatePermissions);
}

}  // namespace korvex
