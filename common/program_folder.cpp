#include "common/program_folder.h"

#include "common/files.h"
#include "common/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace korvex {

QString ChooseProgramFolder(const ProgramFolderFacts& facts)
{
    if (!facts.commandLineFolder.isEmpty())
        return QDir::cleanPath(QDir(facts.currentFolder).absoluteFilePath(facts.commandLineFolder));
    if (facts.programFolderWritable && !facts.programFolderInstalled)
        return QDir::cleanPath(facts.programFolder);
    return QDir::cleanPath(facts.userFolder);
}

ProgramFolderFacts CurrentProgramFolderFacts(const QString& commandLineFolder)
{
    ProgramFolderFacts facts;
    facts.commandLineFolder = commandLineFolder;
    facts.currentFolder = QDir::currentPath();
    facts.programFolder = platform::ProgramFolder();
    facts.programFolderWritable = QFileInfo(facts.programFolder).isWritable();
    facts.programFolderInstalled = platform::IsInstallationFolder(facts.programFolder);
    facts.userFolder = platform::UserProgramFolder();
    return facts;
}

QString PrepareProgramFolder(const QString& folder)
{
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir())
        return QStringLiteral("A program mappája nem hozható létre: %1").arg(folder);
    // A real file tells what the permissions alone do not (a read-only disk, root's rights).
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".korvex-XXXXXX")));
    if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush())
        return QStringLiteral("A program mappájába nem lehet írni: %1").arg(folder);
    return {};
}

QString SchoolSettingsFile()
{
    // Tests point the program at a copy of the school's folder; nothing else sets this.
    const QString testFolder = qEnvironmentVariable("KORVEX_TEST_ETC");
    const QString folder = testFolder.isEmpty() ? platform::SchoolSettingsFolder() : testFolder;
    return QDir(folder).filePath(kSettingsFileName);
}

SchoolSettings CopySchoolSettings(const QString& schoolSettingsFile, const QString& folder)
{
    if (!QFileInfo(schoolSettingsFile).isFile())
        return SchoolSettings::Absent;
    const QString target = QDir(folder).filePath(kSettingsFileName);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return SchoolSettings::Kept;
    // QFile::copy does not overwrite an existing file.
    if (!QFile::copy(schoolSettingsFile, target))
        return QFileInfo::exists(target) ? SchoolSettings::Kept : SchoolSettings::Failed;
    // The copy belongs to the user, who may change it from the settings panel. It holds the
    // school's secrets: where the system gives files access lists, only the user reads it.
    QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ReadOther);
    if (!platform::RestrictToUser(target)) {
        QFile::remove(target);
        return SchoolSettings::Failed;
    }
    return SchoolSettings::Copied;
}

}  // namespace korvex
