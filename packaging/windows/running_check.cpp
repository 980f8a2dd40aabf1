// The MSI package's custom actions, in a small DLL of its Binary table, without Qt: the check
// whether KORVEX runs on this PC, and the copy of the school settings file that the property
// SCHOOLSETTINGS names.
//
// The check: Windows cannot replace or delete a running program's files,
// so while KORVEX runs neither the install, the upgrade nor the removal starts. Interactively the
// technician is asked to close it and try again; silently (/qn), or when the technician gives up,
// the package ends with 1603 and the message in its log. The program holds the mutex while it runs
// (common/platform_windows.cpp, MarkRunning).

#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <string>

namespace {

bool KorvexRuns()
{
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\hu.korvex.Korvex.running");
    // Another user's program, whose mutex this account may not open, runs all the same.
    const bool running = mutex != nullptr || GetLastError() == ERROR_ACCESS_DENIED;
    if (mutex != nullptr)
        CloseHandle(mutex);
    return running;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall StopIfKorvexRuns(MSIHANDLE install)
{
    while (KorvexRuns()) {
        const MSIHANDLE record = MsiCreateRecord(1);
        MsiRecordSetStringW(record, 0,
                            L"A KORVEX most fut ezen a számítógépen, ezért a telepítés vagy az eltávolítás nem "
                            L"folytatható; semmi sem változott. Zárja be a KORVEX-et (minden bejelentkezett "
                            L"felhasználónál), majd kattintson az Újra gombra.");
        // Without a window (/qn) the answer is 0: no retry.
        const int answer = MsiProcessMessage(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_RETRYCANCEL | MB_ICONWARNING),
                                             record);
        MsiCloseHandle(record);
        if (answer != IDRETRY)
            return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}

// One kind of installation on a PC: where the setup program installed KORVEX (its entry in the
// list of programs, in the 64-bit registry), the package changes nothing. The setup program's
// installation is removed from "Apps and features" first; the package then installs.
extern "C" __declspec(dllexport) UINT __stdcall StopIfSetupInstalled(MSIHANDLE install)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KORVEX", 0,
                      KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    RegCloseKey(key);
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0,
                        L"A KORVEX már telepítve van ezen a számítógépen a setup programmal (Alkalmazások és "
                        L"funkciók: KORVEX). Egy gépen csak az egyik telepítés lehet, ezért az MSI csomag nem "
                        L"változtatott semmit. Távolítsa el azt a telepítést, majd telepítse újra az MSI csomagot.");
    MsiProcessMessage(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), record);
    MsiCloseHandle(record);
    return ERROR_INSTALL_FAILURE;
}

namespace {

// A line in the package's log (msiexec /l*v).
void Log(MSIHANDLE install, const std::wstring& text)
{
    const MSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, text.c_str());
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

}  // namespace

// Deferred, as the system: copies the file that SCHOOLSETTINGS named (handed in as the action's
// CustomActionData) to %PROGRAMDATA%\KORVEX\korvex.ini, over an earlier school file (the technician
// asked for it), as the setup program's /SETTINGS= does. A file that is missing, a folder or
// unreadable fails the install, which is rolled back: a deployment that names a settings file
// wants it on every PC, and a failed install is what its report shows.
extern "C" __declspec(dllexport) UINT __stdcall CopySchoolSettings(MSIHANDLE install)
{
    wchar_t source[MAX_PATH * 4];
    DWORD length = DWORD(std::size(source));
    if (MsiGetPropertyW(install, L"CustomActionData", source, &length) != ERROR_SUCCESS || length == 0)
        return ERROR_SUCCESS;
    wchar_t common[MAX_PATH];
    const DWORD commonLength = GetEnvironmentVariableW(L"PROGRAMDATA", common, DWORD(std::size(common)));
    const std::wstring folder =
        (commonLength > 0 && commonLength < std::size(common) ? std::wstring(common, commonLength) : std::wstring(L"C:\\ProgramData")) +
        L"\\KORVEX";
    const std::wstring target = folder + L"\\korvex.ini";
    const DWORD attributes = GetFileAttributesW(source);
    CreateDirectoryW(folder.c_str(), nullptr);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !CopyFileW(source, target.c_str(), FALSE)) {
        const MSIHANDLE record = MsiCreateRecord(1);
        const std::wstring text = L"A megadott iskolai beállításfájl (SCHOOLSETTINGS) nem létezik, mappa vagy nem "
                                  L"olvasható, ezért a KORVEX nem települt: " + std::wstring(source);
        MsiRecordSetStringW(record, 0, text.c_str());
        MsiProcessMessage(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), record);
        MsiCloseHandle(record);
        return ERROR_INSTALL_FAILURE;
    }
    Log(install, L"iskolai beállítások: " + std::wstring(source) + L" -> " + target);
    return ERROR_SUCCESS;
}
