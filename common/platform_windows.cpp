// Windows (built with MinGW-w64).

#include "common/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <io.h>
#include <malloc.h>
#include <windows.h>
#include <shellapi.h>

namespace korvex::platform {

namespace {

QString KnownFolder(const wchar_t* variable)
{
    wchar_t buffer[MAX_PATH * 2];
    const DWORD length = GetEnvironmentVariableW(variable, buffer, DWORD(std::size(buffer)));
    if (length == 0 || length >= std::size(buffer))
        return {};
    return QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)));
}

}  // namespace

void PrepareProcess()
{
    // A program without a console of its own writes --help and --version into the command prompt
    // it was started from, unless its output goes elsewhere (a file, a pipe).
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((output == nullptr || output == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    // The diagram's text is drawn by FreeType, as on Debian, so that its pixels are the same on
    // both systems; the user's own choice of platform stays.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}

void KeepRunningAtFileSizeLimit()
{
    // Windows has no such signal: a write that fails is an error return.
}

QStringList CommandLineArguments(int, char**)
{
    // The wide command line keeps every character of a path, also those outside the ANSI code page.
    QStringList arguments;
    int count = 0;
    if (wchar_t** words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(words[i]);
        LocalFree(words);
    }
    return arguments;
}

void WriteText(FILE* stream, const QString& text)
{
    std::fflush(stream);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // A console shows UTF-16 as it is, whatever its code page.
        const std::wstring wide = QString(text).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdWString();
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
        return;
    }
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

QString ProgramFolder()
{
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    return QFileInfo(QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length)))).absolutePath();
}

bool IsInstallationFolder(const QString& programFolder)
{
    // The setup program leaves its uninstaller beside the program; a portable copy has none.
    return QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral("Uninstall.exe")));
}

QString UserProgramFolder()
{
    // %LOCALAPPDATA% belongs to its user: the system's permissions keep the others out, so the
    // files need no permissions of their own.
    QString local = KnownFolder(L"LOCALAPPDATA");
    if (local.isEmpty())
        local = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(local + QStringLiteral("/KORVEX"));
}

QString SchoolSettingsFolder()
{
    QString common = KnownFolder(L"PROGRAMDATA");
    if (common.isEmpty())
        common = QStringLiteral("C:/ProgramData");
    return QDir::cleanPath(common + QStringLiteral("/KORVEX"));
}

QString FolderHelp()
{
    return QStringLiteral(
        "A --folder nélkül a program mappája az, amelyikben maga a program van, ha írható\n"
        "és nem telepített (hordozható másolat pendrive-on vagy hálózati meghajtón); különben\n"
        "a felhasználó adatmappája (%LOCALAPPDATA%\\KORVEX).\n"
        "Ha a mappában még nincs korvex.ini, az első induláskor a program bemásolja oda\n"
        "az iskolai beállításokat (%PROGRAMDATA%\\KORVEX\\korvex.ini), ha vannak.\n");
}

bool FlushToDisk(QFileDevice& file)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

bool CutBack(QFileDevice& file, qint64 size)
{
    // Shortening frees what a failed write took, so it works on a full disk too.
    return _chsize_s(file.handle(), size) == 0 && FlushToDisk(file);
}

void* AllocateLargeBlock(std::size_t bytes, std::size_t alignment)
{
    // Windows gives large pages only to accounts with the right to lock memory, which pupils' and
    // teachers' accounts do not have: ordinary pages, aligned all the same.
    return _aligned_malloc(bytes == 0 ? 1 : bytes, alignment);
}

void FreeLargeBlock(void* memory)
{
    _aligned_free(memory);
}

void ReleaseFreeMemory()
{
    // The Windows heap gives large freed blocks back by itself.
}

}  // namespace korvex::platform
