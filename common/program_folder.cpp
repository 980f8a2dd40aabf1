#include "common/program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace korvex {

namespace {

const QString kSettingsFile = QStringLiteral("korvex.ini");

// An installed program has its menu entry in share/applications beside its bin folder.
const QString kInstalledMarker = QStringLiteral("../share/applications/hu.korvex.Korvex.desktop");

}  // namespace

QString ChooseProgramFolder(const ProgramFolderFacts& facts)
{
    if (!facts.commandLineFolder.isEmpty())
        return QDir::cleanPath(QDir(facts.currentFolder).absoluteFilePath(facts.commandLineFolder));
    if (facts.programFolderWritable && !facts.programFolderInstalled)
        return QDir::cleanPath(facts.programFolder);
    return QDir::cleanPath(facts.dataHome + QStringLiteral("/korvex"));
}

ProgramFolderFacts CurrentProgramFolderFacts(const QString& commandLineFolder)
{
    ProgramFolderFacts facts;
    facts.commandLineFolder = commandLineFolder;
    facts.currentFolder = QDir::currentPath();
    // Read before the application object exists (QCoreApplication asks the same link).
    facts.programFolder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    facts.programFolderWritable = QFileInfo(facts.programFolder).isWritable();
    facts.programFolderInstalled = QFileInfo::exists(QDir(facts.programFolder).filePath(kInstalledMarker));
    facts.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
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
    // Tests point the program at a copy of /etc/korvex; nothing else sets this.
    const QString testFolder = qEnvironmentVariable("KORVEX_TEST_ETC");
    const QString folder = testFolder.isEmpty() ? QStringLiteral("/etc/korvex") : testFolder;
    return QDir(folder).filePath(kSettingsFile);
}

SchoolSettings CopySchoolSettings(const QString& schoolSettingsFile, const QString& folder)
{
    if (!QFileInfo(schoolSettingsFile).isFile())
        return SchoolSettings::Absent;
    const QString target = QDir(folder).filePath(kSettingsFile);
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return SchoolSettings::Kept;
    // QFile::copy does not overwrite an existing file.
    if (!QFile::copy(schoolSettingsFile, target))
        return QFileInfo::exists(target) ? SchoolSettings::Kept : SchoolSettings::Failed;
    // The copy belongs to the user, who may change it from the settings panel.
    QFile(target).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ReadOther);
    return SchoolSettings::Copied;
}

}  // namespace korvex
