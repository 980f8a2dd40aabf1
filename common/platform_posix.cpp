// Debian (and other POSIX systems).

#include "common/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <csignal>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdlib>
#if defined(__linux__)
#include <fcntl.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvex::platform {

void PrepareProcess() {}

void KeepRunningAtFileSizeLimit()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

QStringList CommandLineArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

void WriteText(FILE* stream, const QString& text)
{
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

QString ProgramFolder()
{
    // QCoreApplication asks the same link.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

bool IsInstallationFolder(const QString& programFolder)
{
    // An installed program has its menu entry in share/applications beside its bin folder.
    return QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral("../share/applications/hu.korvex.Korvex.desktop")));
}

QString UserProgramFolder()
{
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/korvex"));
}

QString SchoolSettingsFolder()
{
    return QStringLiteral("/etc/korvex");
}

QMap<QString, QString> ReadPolicyValues()
{
    const QString testFile = qEnvironmentVariable("KORVEX_TEST_POLICY");
    QFile file(testFile.isEmpty() ? SchoolSettingsFolder() + QStringLiteral("/policy.ini") : testFile);
    QMap<QString, QString> values;
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (trimmed.isEmpty() || trimmed.startsWith('#') || trimmed.startsWith(';') || equals < 0)
            continue;
        values.insert(QString::fromUtf8(line.left(equals).trimmed()), QString::fromUtf8(line.mid(equals + 1)));
    }
    return values;
}

QString FolderHelp()
{
    return QStringLiteral(
        "A --folder nélkül a program mappája az, amelyikben maga a program van, ha írható\n"
        "(hordozható telepítés); különben a felhasználó adatmappája (~/.local/share/korvex).\n"
        "Ha a mappában még nincs korvex.ini, az első induláskor a program bemásolja oda\n"
        "az iskolai beállításokat (/etc/korvex/korvex.ini), ha vannak.\n");
}

bool CanShowWindows()
{
    // Qt's platforms without a screen (offscreen, minimal) show a box nobody sees nor closes.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal")))
        return false;
    return !platform.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool FlushToDisk(QFileDevice& file)
{
    return ::fsync(file.handle()) == 0;
}

void StartWritingToDisk(QFileDevice& file, qint64 from)
{
#if defined(__linux__)
    // A hint only, for what the file holds so far (not what Qt still buffers): what it cannot
    // start, the flush writes.
    ::sync_file_range(file.handle(), from, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(from);
#endif
}

bool CutBack(QFileDevice& file, qint64 size)
{
    // Shortening frees what a failed write took, so it works on a full disk too.
    return ::ftruncate(file.handle(), size) == 0 && ::fsync(file.handle()) == 0;
}

void MarkRunning()
{
    // The package manager replaces a running program's files safely: nothing to mark.
}

bool RestrictToUser(QFileDevice&)
{
    return true;  // such files are created with the owner's permissions only
}

bool RestrictToUser(const QString&)
{
    return true;
}

bool OwnedByCurrentUser(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && status.st_uid == ::geteuid();
}

void WaitUntilReplaceable(const QString&)
{
    // A file held open by another program is replaced all the same; the other keeps the old one.
}

void* AllocateZeroedBlock(std::size_t bytes)
{
    void* memory = ::mmap(nullptr, std::max<std::size_t>(bytes, 1), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

void FreeZeroedBlock(void* memory, std::size_t bytes)
{
    if (memory)
        ::munmap(memory, std::max<std::size_t>(bytes, 1));
}

int EndProcess(int exitCode)
{
    // An ordinary exit: the threads that are still there do not hold the exit up.
    return exitCode;
}

int ProcessorCount()
{
    // Qt counts the processors of the program's affinity here.
    return QThread::idealThreadCount();
}

void ReleaseFreeMemory()
{
#if defined(__GLIBC__)
    // glibc keeps freed blocks in its heaps (one per thread that allocated) until asked.
    malloc_trim(0);
#endif
}

}  // namespace korvex::platform
