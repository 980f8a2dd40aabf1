// Windows (built with MinGW-w64).

#include "common/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <bit>
#include <cstdio>
#include <io.h>
#include <malloc.h>
#include <string>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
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

std::wstring NativePath(const QString& path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// The user running the program, as a SID string (S-1-5-21-...).
std::wstring CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    std::wstring text;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    wchar_t* sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// Sets the owner-only access list on a file opened with WRITE_DAC: full access for the user,
// SYSTEM and the administrators, protected from the folder's inheritable entries.
bool SetOwnerOnly(HANDLE file)
{
    DWORD flags = 0;
    if (GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
        !(flags & FILE_PERSISTENT_ACLS))
        return true;  // FAT and the like: no access lists to set
    const std::wstring user = CurrentUserSid();
    if (user.empty())
        return false;
    const std::wstring sddl = L"D:P(A;;FA;;;" + user + L")(A;;FA;;;SY)(A;;FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return false;
    // SetSecurityInfo would do the same; Wine applies only this lower-level call to its files.
    const bool set = SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             descriptor);
    LocalFree(descriptor);
    return set;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
    // The setup program and the MSI package name their folder in the registry; setup programs
    // before this one left their uninstaller beside the program; a portable copy has neither.
    if (QFileInfo::exists(QDir(programFolder).filePath(QStringLiteral("Uninstall.exe"))))
        return true;
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KORVEX", L"InstallLocation", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                     nullptr, buffer, &size) != ERROR_SUCCESS)
        return false;
    const QString installed = QDir::cleanPath(QDir::fromNativeSeparators(QString::fromWCharArray(buffer)));
    return !installed.isEmpty() && installed.compare(QDir::cleanPath(programFolder), Qt::CaseInsensitive) == 0;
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

QMap<QString, QString> ReadPolicyValues()
{
    const QString testKey = qEnvironmentVariable("KORVEX_TEST_POLICY");
    const QSettings key(testKey.isEmpty() ? QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Policies\\KORVEX") : testKey,
                        QSettings::NativeFormat);
    QMap<QString, QString> values;
    for (const QString& name : key.childKeys())
        values.insert(name, key.value(name).toString());
    return values;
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

bool CanShowWindows()
{
    // Qt's platforms without a screen (offscreen, minimal: the tests) show a box nobody closes.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return !platform.startsWith(QLatin1String("offscreen")) && !platform.startsWith(QLatin1String("minimal"));
}

bool FlushToDisk(QFileDevice& file)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

void StartWritingToDisk(QFileDevice&, qint64)
{
    // Windows writes a file's changed pages out on its own; there is no call to start it early.
}

bool CutBack(QFileDevice& file, qint64 size)
{
    // Shortening frees what a failed write took, so it works on a full disk too.
    return _chsize_s(file.handle(), size) == 0 && FlushToDisk(file);
}

int EndProcess(int exitCode)
{
    std::fflush(nullptr);
    // Ends every thread at once and runs no DLL's detach code; the system closes the handles (the
    // running mark among them) and keeps the files' written data.
    TerminateProcess(GetCurrentProcess(), UINT(exitCode));
    return exitCode;  // not reached
}

void MarkRunning()
{
    // In the global namespace, so that a setup program run in another session (a deployment tool
    // as SYSTEM, another user's desktop) sees it too. The packages check this name:
    // packaging/windows/korvex.nsi and packaging/windows/running_check.c. The handle is let go
    // when the process ends.
    CreateMutexW(nullptr, FALSE, L"Global\\hu.korvex.Korvex.running");
}

bool RestrictToUser(QFileDevice& openFile)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(openFile.handle()));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // A handle of its own for the access list: the file was opened for its data only.
    const HANDLE control = ReOpenFile(handle, READ_CONTROL | WRITE_DAC, kShareAll, 0);
    if (control == INVALID_HANDLE_VALUE)
        return false;
    const bool set = SetOwnerOnly(control);
    CloseHandle(control);
    return set;
}

bool RestrictToUser(const QString& path)
{
    const HANDLE control = CreateFileW(NativePath(path).c_str(), READ_CONTROL | WRITE_DAC, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (control == INVALID_HANDLE_VALUE)
        return false;
    const bool set = SetOwnerOnly(control);
    CloseHandle(control);
    return set;
}

bool OwnedByCurrentUser(const QString& path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(NativePath(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool owned = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // The user, or the owner the user's new files get (the administrators for an elevated one).
        for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
            DWORD size = 0;
            GetTokenInformation(token, kind, nullptr, 0, &size);
            std::string buffer(size, '\0');
            if (size && GetTokenInformation(token, kind, buffer.data(), size, &size)) {
                const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                                   : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
                owned = owned || EqualSid(owner, sid);
            }
        }
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return owned;
}

void WaitUntilReplaceable(const QString& path)
{
    // Opening the file for deletion with no sharing at all succeeds only when no other program
    // has it open; the file is let go at once and replaced right after.
    const std::wstring native = NativePath(path);
    const ULONGLONG deadline = GetTickCount64() + 2000;
    for (;;) {
        const HANDLE probe = CreateFileW(native.c_str(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            CloseHandle(probe);
            return;
        }
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
        if (!held || GetTickCount64() >= deadline)
            return;  // not there, or held for longer: the replace itself says what fails
        Sleep(50);
    }
}

void ReleaseFreeMemory()
{
    // The Windows heap gives large freed blocks back by itself.
}

void* AllocateZeroedBlock(std::size_t bytes)
{
    // Committed pages of VirtualAlloc read as zeros, and take memory only when first written.
    // Windows gives large pages only to accounts with the right to lock memory, which pupils' and
    // teachers' accounts do not have: ordinary pages.
    return VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeZeroedBlock(void* memory, std::size_t)
{
    if (memory)
        VirtualFree(memory, 0, MEM_RELEASE);
}

int ProcessorCount()
{
    // Qt counts all of the machine's processors; a program started on fewer (an affinity set by a
    // tool or a job) has those only.
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(quint64(process));
    return QThread::idealThreadCount();
}

}  // namespace korvex::platform
