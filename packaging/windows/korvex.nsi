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
    Call WriteLog
!macroend

Function WriteLog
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
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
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
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    SetRegView 64
    ; Only what the installer put there; the data folders stay.
    !include "${UNFILES}"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\KORVEX.lnk"
    Delete "$DESKTOP\KORVEX.lnk"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
