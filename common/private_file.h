#pragma once
// Files that hold pupils' data or secrets ("korvex.ini", "korvex.dod", "korvex.dob",
// "korvex_backup.dob", "Export.csv") are readable and writable by their user only. On Debian
// they are created with the owner's permissions only, and a file that exists keeps the
// permissions it has. On Windows each file the program writes gets an access list of its own (the
// user, SYSTEM and the administrators), also when it replaces an older file, in any folder.

#include <QFileDevice>
#include <QString>

class QSaveFile;

namespace korvex {

inline constexpr QFileDevice::Permissions kPrivatePermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Creates the file empty with kPrivatePermissions when it does not exist yet, so that a QSaveFile
// writing it (which keeps the permissions of the file it replaces) never shows its content to
// others. True when this call created the file: the caller removes it again when the save fails.
bool CreatePrivateFile(const QString& path);

// Puts what the save file wrote in place of the file, as QSaveFile::commit does, readable by the
// user only (platform::RestrictToUser). When another program holds the old file for a moment (an
// antivirus scan, a backup tool, a spreadsheet), it waits for up to about two seconds first. False
// when the file could not be put in place; the old one is then left as it was.
bool CommitPrivately(QSaveFile& file);

// Replaces the file whole with bytes, readable by the user only (CreatePrivateFile, a save file,
// CommitPrivately). Every byte is checked to have reached the new file first: the save file
// would commit a file cut short when a write stops without an error code (at a file size limit).
// A failed write or rename keeps the old file whole, and a file this call created is removed
// again. On failure, *reason (when given) is the system's error text, or empty when the write
// stopped without one.
bool ReplacePrivately(const QString& path, const QByteArray& bytes, QString* reason = nullptr);

}  // namespace korvex
