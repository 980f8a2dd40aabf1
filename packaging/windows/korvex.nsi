; The KORVEX setup program for Windows (NSIS 3, Unicode). Made by build-windows.sh:
;   makensis -DVERSION=1.74 -DSOURCE=<deployed folder> -DOUTFILE=<setup.exe> -DICON=<korvex.ico>
;            -DFILES=<installed files list .nsh> -DUNFILES=<uninstall list .nsh> korvex.nsi
;
; Per-machine install into Program Files\KORVEX, a Start menu entry and (optionally) a desktop
; shortcut, an uninstaller in the system's list of programs. Silent: setup.exe /S, with
; /SETTINGS=<path of a korvex.ini> for the school's settings (%PROGRAMDATA%\KORVEX\korvex.ini).
; The pupils' and teachers' data folders (%LOCALAPPDATA%\KORVEX, %PROGRAMDATA%\KORVEX) are never
; touched by the uninstaller.

; A 64-bit setup for a 64-bit program: it runs where KORVEX runs, and writes the 64-bit registry
; and Program Files without redirection.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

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
; The mutex that KORVEX holds while it runs (common/platform_windows.cpp, MarkRunning).
!define RUNNING_MUTEX "Global\hu.korvex.Korvex.running"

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
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/SETTINGS=" $SettingsFile
    ${If} ${Errors}
        StrCpy $SettingsFile ""
    ${EndIf}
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

    SetOutPath "$INSTDIR"
    SetOverwrite on
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    CreateShortcut "$SMPROGRAMS\KORVEX.lnk" "$INSTDIR\korvex.exe" "" "$INSTDIR\korvex.exe" 0

    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\korvex.exe,0"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S _?=$INSTDIR'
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

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "A program a Program Files mappába, a Start menübe és a programok listájába."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecDesktop} "A KORVEX indítóikonja minden felhasználó asztalán."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function un.onInit
    SetShellVarContext all
    SetRegView 64
    ; The copy that removes the uninstaller run in place once that has ended (see below).
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AFTER=" $1
    ${IfNot} ${Errors}
        System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $1) p .r2'
        ${If} $2 != 0
            System::Call 'kernel32::WaitForSingleObject(p r2, i 60000)'
            System::Call 'kernel32::CloseHandle(p r2)'
        ${EndIf}
        Delete "$INSTDIR\Uninstall.exe"
        RMDir "$INSTDIR"
        Delete /REBOOTOK "$EXEPATH"
        Quit
    ${EndIf}
    Call un.StopIfKorvexRuns
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    SetRegView 64
    ; Only what the installer put there; the data folders stay.
    !include "${UNFILES}"
    ; Started as the README says, with _?=, the uninstaller runs from the program's folder, so that
    ; whoever started it waits for it and reads the truth from its exit code; a running program's
    ; file cannot be deleted, though. A copy of it in %TEMP% deletes it and the folder as soon as
    ; this process has ended; where that copy cannot be started, Windows does so at the next
    ; restart. Started without _?=, NSIS runs it from a copy in %TEMP% already (and whoever
    ; started it does not wait): it deletes its file here.
    GetFullPathName $0 "$INSTDIR\Uninstall.exe"
    GetFullPathName $1 "$EXEPATH"
    ${If} $0 == $1
        System::Call 'kernel32::GetCurrentProcessId() i .r2'
        ClearErrors
        CopyFiles /SILENT "$EXEPATH" "$TEMP\korvex-eltavolito-$2.exe"
        ${IfNot} ${Errors}
            Exec '"$TEMP\korvex-eltavolito-$2.exe" /S /AFTER=$2 _?=$INSTDIR'
        ${EndIf}
        ${If} ${Errors}
            Delete /REBOOTOK "$INSTDIR\Uninstall.exe"
            RMDir /REBOOTOK "$INSTDIR"
        ${EndIf}
    ${Else}
        Delete "$INSTDIR\Uninstall.exe"
        RMDir "$INSTDIR"
    ${EndIf}
    Delete "$SMPROGRAMS\KORVEX.lnk"
    Delete "$DESKTOP\KORVEX.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
