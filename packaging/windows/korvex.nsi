; The KORVEX setup program for Windows (NSIS 3, Unicode). Made by build-windows.sh:
;   makensis -DVERSION=1.74 -DSOURCE=<deployed folder> -DOUTFILE=<setup.exe> -DICON=<korvex.ico>
;            -DFILES=<installed files list .nsh> -DUNFILES=<uninstall list .nsh> korvex.nsi
;
; Per-machine install into Program Files\KORVEX, a Start menu entry and (optionally) a desktop
; shortcut, an uninstaller in the system's list of programs. Silent: setup.exe /S, with
; /SETTINGS=<path of a korvex.ini> for the school's settings (%PROGRAMDATA%\KORVEX\korvex.ini)
; and /NODESKTOP for no desktop shortcut.
; The pupils' and teachers' data folders (%LOCALAPPDATA%\KORVEX, %PROGRAMDATA%\KORVEX) are never
; touched by the uninstaller.
;
; The uninstaller is kept outside the program's folder, in Program Files\KORVEX Uninstall (as
; Windows Installer keeps its packages in a cache of its own): a running program's file cannot be
; deleted, so only from there can it remove the program's folder whole before it ends. Only the
; administrators and SYSTEM can make or change a folder in Program Files, and the administrators
; run what is there; in %PROGRAMDATA%, where the setup before this one kept it, any user could
; have made the folder's parent first and put a program of their own in its place. Started as
; the README says, with _?= and the program's folder, it runs from there and whoever started it
; waits for the end and reads the truth from its exit code. Its own file is removed a moment after
; it has ended, by a copy of it in %TEMP%.

; A 64-bit setup for a 64-bit program: it runs where KORVEX runs, and writes the 64-bit registry
; and Program Files without redirection.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

; With -DSIGN=<tools/windows/sign.sh>, the uninstaller is signed as it is made.
!ifdef SIGN
    !uninstfinalize '"${SIGN}" "%1"'
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

!define PRODUCT "KORVEX"
!define PUBLISHER "KORVEX fejlesztők"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KORVEX"
; Exit code of a silent install whose settings file could not be used (the program is installed).
!define EXIT_SETTINGS 3
; Exit code of a setup or uninstall that did nothing because KORVEX was running.
!define EXIT_RUNNING 4
; Exit code of a setup that did nothing because the MSI package has installed KORVEX on the PC.
!define EXIT_MSI_INSTALLED 5
; The MSI package's upgrade code, the same for all its versions (korvex.wxs).
!define MSI_UPGRADE_CODE "{6B0E8C52-3D47-4E1A-9F2B-7C51A2D4E8F3}"
; The mutex that KORVEX holds while it runs (common/platform_windows.cpp, MarkRunning).
!define RUNNING_MUTEX "Global\hu.korvex.Korvex.running"
; Held by the uninstaller's copy in %TEMP% while it removes the uninstaller's own file: a setup run
; right after the uninstall waits for it, so that it never loses the uninstaller it writes.
!define CLEANUP_MUTEX "Global\hu.korvex.Korvex.uninstaller-cleanup"
; Where the uninstaller lives, with the rights of Program Files.
!define UNINSTALLER_FOLDER "$PROGRAMFILES64\KORVEX Uninstall"
!define UNINSTALLER "${UNINSTALLER_FOLDER}\Uninstall.exe"
; Where the setup before this one kept it (with SetShellVarContext all, $APPDATA is %PROGRAMDATA%).
!define EARLIER_UNINSTALLER_FOLDER "$APPDATA\KORVEX\Uninstall"
; The installed folder, which the program reads to know that it is installed (the MSI package
; writes the same value).
!define PROGRAM_KEY "Software\KORVEX"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KORVEX"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=1038 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1038 "FileDescription" "${PRODUCT} telepítő"
VIAddVersionKey /LANG=1038 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1038 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1038 "LegalCopyright" "GNU GPL 3. vagy újabb változat"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\korvex.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Hungarian"

; A line in the installer's log, %PROGRAMDATA%\KORVEX\telepites.log, and in its details window:
; a silent install on many machines tells there why it did not do all it was asked.
!macro Log text
    DetailPrint "${text}"
    Push "${text}"
    !ifdef __UNINSTALL__
        Call un.WriteLog
    !else
        Call WriteLog
    !endif
!macroend

!macro WriteLogFunction un
Function ${un}WriteLog
    Exch $0
    Push $1
    CreateDirectory "$APPDATA\KORVEX"
    ClearErrors
    FileOpen $1 "$APPDATA\KORVEX\telepites.log" a
    ${IfNot} ${Errors}
        FileSeek $1 0 END
        FileWriteUTF16LE /BOM $1 "KORVEX ${VERSION}: $0$\r$\n"
        FileClose $1
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro WriteLogFunction ""
!insertmacro WriteLogFunction "un."

; KORVEX running on this PC, under any user: Windows cannot replace or delete its files then.
; Interactively the technician is asked to close it and try again; silently, or when the technician
; gives up, the run ends here with EXIT_RUNNING and a line in the log, having changed nothing.
; A mutex that exists but that this account may not open (another user's) counts as running too.
!macro StopIfKorvexRunsFunction un what
Function ${un}StopIfKorvexRuns
    Push $0
    Push $1
    check:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MUTEX}") p .r0 ?e'
    Pop $1
    ${If} $0 != 0
        System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    ${If} $0 != 0
    ${OrIf} $1 = 5
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "A KORVEX most fut ezen a számítógépen, ezért ${what}.$\r$\nZárja be a KORVEX-et (minden bejelentkezett felhasználónál), majd kattintson az Újra gombra." /SD IDCANCEL IDRETRY check
        !insertmacro Log "A KORVEX fut, ezért ${what}; semmi sem változott. Zárja be a KORVEX-et, és indítsa újra."
        SetErrorLevel ${EXIT_RUNNING}
        Quit
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro StopIfKorvexRunsFunction "" "a telepítés nem folytatható"
!insertmacro StopIfKorvexRunsFunction "un." "az eltávolítás nem folytatható"

; One kind of installation on a PC: where the MSI package (any of its versions) installed KORVEX,
; the setup program changes nothing and says so. The package belongs to whatever deployed it (group
; policy, Intune), which would put it back; the technician removes it there, or upgrades with a
; newer package.
Function StopIfMsiInstalled
    Push $0
    Push $1
    System::Call 'msi::MsiEnumRelatedProductsW(w "${MSI_UPGRADE_CODE}", i 0, i 0, w .r1) i .r0'
    ${If} $0 = 0
        MessageBox MB_ICONSTOP "A KORVEX már telepítve van ezen a számítógépen az MSI csomagból (például csoportházirenddel vagy Intune-nal). Egy gépen csak az egyik telepítés lehet, ezért a telepítő nem változtatott semmit.$\r$\nFrissítse a KORVEX-et az új MSI csomaggal, vagy előbb távolítsa el az MSI csomagot." /SD IDOK
        !insertmacro Log "A KORVEX MSI csomagból van telepítve ($1), ezért a telepítő nem változtatott semmit. Frissítse az új MSI csomaggal, vagy előbb távolítsa el azt."
        SetErrorLevel ${EXIT_MSI_INSTALLED}
        Quit
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; An uninstall that has just ended may still be removing its own file (see un.onInit): waits for
; that, at most a minute.
Function WaitForUninstallerCleanup
    Push $0
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${CLEANUP_MUTEX}") p .r0'
    ${If} $0 != 0
        System::Call 'kernel32::WaitForSingleObject(p r0, i 60000)'
        System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    Pop $0
FunctionEnd

Var SettingsFile     ; the path given with /SETTINGS=, empty when none
Var SettingsProblem  ; why that file cannot be used, empty when it can

Function .onInit
    SetShellVarContext all
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "A KORVEX 64 bites Windowst igényel." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    SetRegView 64
    Call StopIfKorvexRuns
    Call StopIfMsiInstalled
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/SETTINGS=" $SettingsFile
    ${If} ${Errors}
        StrCpy $SettingsFile ""
    ${EndIf}
    Call LeaveOutDesktopIfAsked
    StrCpy $SettingsProblem ""
    ${If} $SettingsFile != ""
        ; A readable file, not a folder.
        ClearErrors
        FileOpen $1 "$SettingsFile" r
        ${If} ${Errors}
        ${OrIf} ${FileExists} "$SettingsFile\*.*"
            StrCpy $SettingsProblem "A megadott iskolai beállításfájl nem létezik vagy nem olvasható: $SettingsFile$\r$\nA KORVEX enélkül települ."
        ${Else}
            FileClose $1
        ${EndIf}
    ${EndIf}
FunctionEnd

Section "KORVEX (kötelező)" SecProgram
    SectionIn RO
    SetShellVarContext all
    SetRegView 64
    ; Started meanwhile from the setup's own pages?
    Call StopIfKorvexRuns
    ; The folder must take files before anything is put there: nothing is left half installed.
    ClearErrors
    CreateDirectory "$INSTDIR"
    FileOpen $0 "$INSTDIR\korvex-telepites.tmp" w
    ${If} ${Errors}
        !insertmacro Log "A telepítési mappába nem lehet írni: $INSTDIR"
        MessageBox MB_ICONSTOP "A telepítési mappába nem lehet írni: $INSTDIR$\r$\nVálasszon másik mappát, vagy indítsa a telepítőt rendszergazdaként." /SD IDOK
        RMDir "$INSTDIR"
        SetErrorLevel 2
        Abort
    ${EndIf}
    FileClose $0
    Delete "$INSTDIR\korvex-telepites.tmp"
    ; The uninstaller's folder.
    Call WaitForUninstallerCleanup
    CreateDirectory "${UNINSTALLER_FOLDER}"
    ${IfNot} ${FileExists} "${UNINSTALLER_FOLDER}\*.*"
        !insertmacro Log "Az eltávolító mappája nem készíthető el: ${UNINSTALLER_FOLDER}"
        MessageBox MB_ICONSTOP "Az eltávolító mappája nem készíthető el: ${UNINSTALLER_FOLDER}$\r$\nIndítsa a telepítőt rendszergazdaként." /SD IDOK
        RMDir "$INSTDIR"
        SetErrorLevel 2
        Abort
    ${EndIf}

    SetOutPath "$INSTDIR"
    SetOverwrite on
    !include "${FILES}"
    ; Earlier setup programs kept the uninstaller in the program's folder, or in %PROGRAMDATA%.
    Delete "$INSTDIR\Uninstall.exe"
    Delete "${EARLIER_UNINSTALLER_FOLDER}\Uninstall.exe"
    RMDir "${EARLIER_UNINSTALLER_FOLDER}"
    Delete "${UNINSTALLER}"
    WriteUninstaller "${UNINSTALLER}"
    ${IfNot} ${FileExists} "${UNINSTALLER}"
        ; Without it the program could not be removed: no entry in the list of programs.
        !insertmacro Log "Az eltávolító nem írható ki: ${UNINSTALLER}"
        MessageBox MB_ICONSTOP "Az eltávolító nem írható ki: ${UNINSTALLER}$\r$\nIndítsa újra a telepítőt rendszergazdaként." /SD IDOK
        SetErrorLevel 2
        Abort
    ${EndIf}

    CreateShortcut "$SMPROGRAMS\KORVEX.lnk" "$INSTDIR\korvex.exe" "" "$INSTDIR\korvex.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvex.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${UNINSTALLER}" /S _?=$INSTDIR'
    WriteRegStr HKLM "${PROGRAM_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    !insertmacro Log "telepítve: $INSTDIR"
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

    ; The school's settings, when given: copied over an earlier school file (the technician asked
    ; for it); without /SETTINGS an existing school file stays as it is.
    ${If} $SettingsFile != ""
        ${If} $SettingsProblem == ""
            CreateDirectory "$APPDATA\KORVEX"
            ClearErrors
            CopyFiles /SILENT "$SettingsFile" "$APPDATA\KORVEX\korvex.ini"
            ${If} ${Errors}
                StrCpy $SettingsProblem "Az iskolai beállításfájl nem másolható ide: $APPDATA\KORVEX\korvex.ini"
            ${Else}
                !insertmacro Log "iskolai beállítások: $SettingsFile -> $APPDATA\KORVEX\korvex.ini"
            ${EndIf}
        ${EndIf}
        ${If} $SettingsProblem != ""
            !insertmacro Log "$SettingsProblem"
            MessageBox MB_ICONEXCLAMATION "$SettingsProblem" /SD IDOK
            SetErrorLevel ${EXIT_SETTINGS}
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Parancsikon az asztalon" SecDesktop
    SetShellVarContext all
    CreateShortcut "$DESKTOP\KORVEX.lnk" "$INSTDIR\korvex.exe" "" "$INSTDIR\korvex.exe" 0
SectionEnd

; /NODESKTOP (for a silent install) leaves out the desktop shortcut, as unticking its box does.
Function LeaveOutDesktopIfAsked
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/NODESKTOP" $1
    ${IfNot} ${Errors}
        !insertmacro UnselectSection ${SecDesktop}
    ${EndIf}
FunctionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "A program a Program Files mappába, a Start menübe és a programok listájába."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A KORVEX indítóikonja minden felhasználó asztalán."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Deletes the uninstaller's own file and its folder, trying for two seconds (the uninstaller that
; has just ended, or a virus scanner, may hold it a moment longer). What cannot be deleted stays,
; with a line in the log, for the next setup to write over; it is not left for the next restart,
; which would delete the uninstaller of a setup run before it.
Function un.RemoveUninstaller
    Push $0
    StrCpy $0 0
    ${DoWhile} ${FileExists} "${UNINSTALLER}"
        Delete "${UNINSTALLER}"
        ${If} ${FileExists} "${UNINSTALLER}"
            IntOp $0 $0 + 1
            ${If} $0 > 20
                !insertmacro Log "Az eltávolító saját fájlja nem törölhető: ${UNINSTALLER}"
                ${ExitDo}
            ${EndIf}
            Sleep 100
        ${EndIf}
    ${Loop}
    RMDir "${UNINSTALLER_FOLDER}"
    Pop $0
FunctionEnd

; A path without a backslash at its end.
!macro WithoutEndSlash var
    StrCpy $R9 ${var} "" -1
    ${If} $R9 == "\"
        StrCpy ${var} ${var} -1
    ${EndIf}
!macroend

Function un.onInit
    SetShellVarContext all
    SetRegView 64
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AFTER=" $1
    ${IfNot} ${Errors}
        ; The copy in %TEMP% that removes the uninstaller's own file once the uninstaller that
        ; started it has ended (see the section); meanwhile it holds CLEANUP_MUTEX.
        System::Call 'kernel32::CreateMutexW(p 0, i 1, w "${CLEANUP_MUTEX}") p .r3'
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $1) p .r2'
        ${If} $2 != 0
            System::Call 'kernel32::WaitForSingleObject(p r2, i 60000)'
            System::Call 'kernel32::CloseHandle(p r2)'
        ${EndIf}
        Call un.RemoveUninstaller
        System::Call 'kernel32::ReleaseMutex(p r3)'
        System::Call 'kernel32::CloseHandle(p r3)'
        Delete /REBOOTOK "$EXEPATH"
        Quit
    ${EndIf}
    ; Started without _?= (as "Alkalmazások és funkciók" starts it), NSIS runs a copy from %TEMP%
    ; with the uninstaller's folder as $INSTDIR: the program's folder is the one installed.
    GetFullPathName $0 "$INSTDIR"
    GetFullPathName $1 "${UNINSTALLER_FOLDER}"
    !insertmacro WithoutEndSlash $0
    !insertmacro WithoutEndSlash $1
    ${If} $0 == $1
        ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
        ${If} $INSTDIR == ""
            StrCpy $INSTDIR "$PROGRAMFILES64\KORVEX"
        ${EndIf}
    ${EndIf}
    Call un.StopIfKorvexRuns
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    SetRegView 64
    ; No folder of the program is this process's current folder.
    SetOutPath "$TEMP"
    ; Only what the installer put there; the data folders stay.
    !include "${UNFILES}"
    ; An earlier setup program kept the uninstaller here.
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\KORVEX.lnk"
    Delete "$DESKTOP\KORVEX.lnk"
    ReadRegStr $0 HKLM "${PROGRAM_KEY}" "InstallLocation"
    ${If} $0 == $INSTDIR
        DeleteRegValue HKLM "${PROGRAM_KEY}" "InstallLocation"
        DeleteRegKey /ifempty HKLM "${PROGRAM_KEY}"
    ${EndIf}
    DeleteRegKey HKLM "${UNINSTALL_KEY}"

    ; The uninstaller's own file. Started as the README says, it runs from there, and a running
    ; program's file cannot be deleted: a copy of it in %TEMP% deletes it as soon as this process
    ; has ended. This process ends only once that copy holds CLEANUP_MUTEX, so that a setup started
    ; right after the uninstall waits for it. Started without _?=, NSIS runs it from a copy in
    ; %TEMP% already: it deletes its file here.
    GetFullPathName $0 "${UNINSTALLER}"
    GetFullPathName $1 "$EXEPATH"
    ${If} $0 == $1
        System::Call 'kernel32::GetCurrentProcessId() i .r2'
        ClearErrors
        CopyFiles /SILENT "$EXEPATH" "$TEMP\korvex-eltavolito-$2.exe"
        ${IfNot} ${Errors}
            Exec '"$TEMP\korvex-eltavolito-$2.exe" /S /AFTER=$2 _?=${UNINSTALLER_FOLDER}'
        ${EndIf}
        ${If} ${Errors}
            !insertmacro Log "Az eltávolító saját fájlja megmaradt: ${UNINSTALLER}"
        ${Else}
            StrCpy $3 0
            ${Do}
                System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${CLEANUP_MUTEX}") p .r4'
                ${If} $4 != 0
                    System::Call 'kernel32::CloseHandle(p r4)'
                    ${ExitDo}
                ${EndIf}
                IntOp $3 $3 + 1
                ${IfThen} $3 > 100 ${|} ${ExitDo} ${|}
                Sleep 100
            ${Loop}
        ${EndIf}
    ${Else}
        Call un.RemoveUninstaller
    ${EndIf}
SectionEnd
