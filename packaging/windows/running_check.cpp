// The MSI package's check whether KORVEX runs on this PC, as a custom action: a small DLL in the
// package's Binary table, without Qt. Windows cannot replace or delete a running program's files,
// so while KORVEX runs neither the install, the upgrade nor the removal starts. Interactively the
// technician is asked to close it and try again; silently (/qn), or when the technician gives up,
// the package ends with 1603 and the message in its log. The program holds the mutex while it runs
// (common/platform_windows.cpp, MarkRunning).

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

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
