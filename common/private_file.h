#pragma once
// Files that hold pupils' data or secrets ("korvex.ini", "korvex.dod", "korvex.dob",
// "Export.csv") are created readable and writable by their owner only; a file that exists keeps
// the permissions it has.

#include <QFileDevice>
#include <QString>

namespace korvex {

inline constexpr QFileDevice::Permissions kPrivatePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the file empty with kPrivatePermissions when it does not exist yet, so that a QSaveFile
// writing it (which keeps the permissions of the file it replaces) never shows its content to
// others. True when this call created the file: the caller removes it again when the save fails.
bool CreatePrivateFile(const QString& path);

}  // namespace korvex
