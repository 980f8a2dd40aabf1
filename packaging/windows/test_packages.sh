#!/usr/bin/env bash
# The Windows setup program and the portable zip under Wine, in fresh prefixes, as a school's
# technician uses them: a silent install with the school's settings, the program started from its
# Start menu entry, the uninstall, the portable copy, the DLLs against the import tables, and the
# installer's answers to a settings file that is not there and to a folder it cannot write; the
# setup program, the uninstaller and the MSI package while the program runs; the uninstall as the
# README gives it and as "Apps and features" starts it, an install right after an uninstall, an
# upgrade of the layout an earlier setup program left; the MSI package as group policy and Intune
# use it (install, upgrade from an older version, removal); the setup program and the MSI package
# refusing each other's installation.
#   test_packages.sh BUILD_WINDOWS_FOLDER
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
source "$ROOT/tests/support/checks.sh"
passed=0
failed=0
version="$(cat "$build/korvex-version.txt")"
setup="$build/korvex-$version-setup.exe"
zip="$build/korvex-$version-win64.zip"
msi="$build/korvex-$version-win64.msi"
work="$build/package-tests"
rm -rf "$work"
mkdir -p "$work"

export WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"

# The offscreen platform is not deployed with the program (only windows is): the tests take it from
# the Windows Qt the program was built with.
qt_plugins="$(readlink -f "$(sed -n 's/^KORVEX_QT_WINDOWS:[A-Z]*=//p' "$build/CMakeCache.txt")")/plugins"
qt_plugins="Z:${qt_plugins//\//\\}"

# A fresh prefix whose programs draw offscreen (Wine passes no QT_* variable from Unix), so that the
# program keeps running where no display is.
new_prefix() {
    export WINEPREFIX="$work/$1"
    wineboot --init >/dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /d "$qt_plugins" /f >/dev/null 2>&1
    wineserver -w
    drive="$WINEPREFIX/drive_c"
    user_folder="$(ls -d "$drive"/users/*/AppData/Local | grep -v /Public/ | head -1)"
}
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KORVEX'
# registry_value NAME [KEY]: a value of the uninstaller entry, or of KEY.
registry_value() {
    wine reg query "${2:-$key}" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"
}
# Runs a program in the prefix until FILE exists (at most 60 s), then ends every process there.
run_until_file() {
    local file="$1"; shift
    wine "$@" >/dev/null 2>&1 &
    for _ in $(seq 120); do [ -e "$file" ] && break; sleep 0.5; done
    sleep 1
    wineserver -k 2>/dev/null
    wait 2>/dev/null
}

# Starts the program in the background with its own folder FOLDER (a Windows path under C:\) and
# returns once it runs: the program has copied the school settings there and holds its mark.
start_korvex() {
    local program="$1" folder="$2" unix
    unix="$drive/${folder#C:\\}"
    unix="${unix//\\//}"
    wine "$program" --folder "$folder" >/dev/null 2>&1 &
    for _ in $(seq 120); do [ -e "$unix/korvex.ini" ] && break; sleep 0.5; done
    sleep 1
}
# Ends every program in the prefix, as a technician's "close KORVEX" does.
stop_programs() {
    wineserver -k 2>/dev/null
    wait 2>/dev/null
    wineserver -w
}
# Runs a command line as a deployment script does, through cmd (wine would quote an argument
# with spaces, which _?= must not have); its exit code is the command's.
run_script_line() {
    printf '%s\r\nexit /b %%errorlevel%%\r\n' "$1" > "$work/line.bat"
    wine cmd /c "Z:${work//\//\\}\\line.bat" >/dev/null 2>&1
}
files_of() { (cd "$1" 2>/dev/null && find . -type f -exec md5sum {} + | sort); }
# The silent uninstall exactly as the README gives it.
readme_uninstall="$(grep -m1 -F 'Uninstall.exe" /S _?=' "$ROOT/README.md" | sed 's/^ *//')"
# Where the setup program keeps the uninstaller, outside the program's folder.
uninstaller_win='C:\Program Files\KORVEX Uninstall\Uninstall.exe'

printf 'iskola\r\n[KORVEX PWs]\r\n' > "$work/school.ini"
school_ini_win="Z:${work//\//\\}\\school.ini"

# --- The silent install with the school's settings ------------------------------------------------
new_prefix install
wine "$setup" /S "/SETTINGS=$school_ini_win"
check "silent install: exit code" 0 "$?"
wineserver -w
program="$drive/Program Files/KORVEX"
uninstaller_folder="$drive/Program Files/KORVEX Uninstall"
for file in korvex.exe Qt6Core.dll platforms/qwindows.dll tls/qschannelbackend.dll LICENSE.txt; do
    [ -f "$program/$file" ] && pass || fail "installed: $file is missing"
done
[ -f "$uninstaller_folder/Uninstall.exe" ] && [ ! -e "$program/Uninstall.exe" ] && pass ||
    fail "the uninstaller is not in Program Files\KORVEX Uninstall alone"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/KORVEX.lnk"
[ -f "$menu" ] && pass || fail "the Start menu entry KORVEX.lnk is missing"
[ -n "$(find "$drive" -path '*esktop*' -name KORVEX.lnk 2>/dev/null)" ] && pass || fail "silent install: no desktop shortcut"
check "uninstaller entry: DisplayName" "KORVEX" "$(registry_value DisplayName)"
check "uninstaller entry: DisplayVersion" "$version" "$(registry_value DisplayVersion)"
check "uninstaller entry: UninstallString" "\"$uninstaller_win\"" "$(registry_value UninstallString)"
check "uninstaller entry: QuietUninstallString is the README's line" "$readme_uninstall" "$(registry_value QuietUninstallString)"
check "the installed folder in the registry, which the program reads" 'C:\Program Files\KORVEX' \
    "$(registry_value InstallLocation 'HKLM\Software\KORVEX')"
check "uninstaller entry: DisplayIcon" 'C:\Program Files\KORVEX\korvex.exe,0' "$(registry_value DisplayIcon)"
[ -n "$(registry_value Publisher)" ] && [ -n "$(registry_value EstimatedSize)" ] && pass ||
    fail "uninstaller entry: Publisher or EstimatedSize missing"
check "school settings in %PROGRAMDATA%\\KORVEX" "$(cat "$work/school.ini")" "$(cat "$drive/ProgramData/KORVEX/korvex.ini" 2>/dev/null)"

# --- Started from its Start menu entry ------------------------------------------------------------
# The entry's target, read from the shortcut, is the installed program.
target="$( { strings -e l "$menu"; strings "$menu"; } | grep -ioE '[A-Z]:\\.*\\korvex\.exe$' | head -1)"
check "Start menu target" 'C:\Program Files\KORVEX\korvex.exe' "$target"
check "--version of the installed program" "KORVEX $version" "$(wine "$target" --version 2>/dev/null | head -1 | tr -d '\r')"
# The shortcut itself starts it: it chooses %LOCALAPPDATA%\KORVEX and copies the school settings.
data="$user_folder/KORVEX"
run_until_file "$data/korvex.ini" start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\KORVEX.lnk"
check "first start: school settings copied into %LOCALAPPDATA%\\KORVEX" "$(cat "$work/school.ini")" "$(cat "$data/korvex.ini" 2>/dev/null)"
# Once only: a changed copy stays at the next start.
printf 'sajat\r\n' > "$data/korvex.ini"
printf 'results\r\n' > "$data/korvex.dod"
run_until_file "$data/.never" "$target"
check "second start keeps the user's settings" "$(printf 'sajat\r\n')" "$(cat "$data/korvex.ini")"
[ ! -e "$program/korvex.ini" ] && pass || fail "the installed program wrote into Program Files"

# --- An upgrade over the installed version keeps the school settings -------------------------------
printf 'modositott\r\n' > "$drive/ProgramData/KORVEX/korvex.ini"
wine "$setup" /S
check "upgrade: exit code" 0 "$?"
wineserver -w
check "upgrade keeps the school settings" "$(printf 'modositott\r\n')" "$(cat "$drive/ProgramData/KORVEX/korvex.ini")"

# --- While the program runs, the setup program and the uninstaller change nothing ----------------
installed="$(files_of "$program")$(files_of "$uninstaller_folder")"
start_korvex "$target" 'C:\futo'
wine "$setup" /S
check "setup while the program runs: exit code" 4 "$?"
run_script_line "$readme_uninstall"
check "uninstall while the program runs: exit code" 4 "$?"
check "setup and uninstall while the program runs leave the program as it was" "$installed" \
    "$(files_of "$program")$(files_of "$uninstaller_folder")"
[ -f "$menu" ] && [ -n "$(registry_value DisplayName)" ] && pass ||
    fail "uninstall while the program runs removed the Start menu entry or the uninstaller entry"
log="$(iconv -f UTF-16 -t UTF-8 "$drive/ProgramData/KORVEX/telepites.log" 2>/dev/null)"
[[ "$log" == *'A KORVEX fut, ezért a telepítés nem folytatható'* && "$log" == *'A KORVEX fut, ezért az eltávolítás nem folytatható'* ]] &&
    pass || fail "while the program runs: the log says: $log"
stop_programs

# --- The uninstall, as the README gives it: it waits, and its exit code tells the truth -----------
data_files() { (cd "$1" && find KORVEX -type f -exec md5sum {} + | sort); }
before_local="$(data_files "$user_folder")"
before_common="$(data_files "$drive/ProgramData")"
run_script_line "$readme_uninstall"
check "silent uninstall: exit code" 0 "$?"
# When it returns, the program's folder is gone whole.
[ ! -e "$program" ] && pass || fail "uninstall left, as it returned: $(cd "$program" 2>/dev/null && find . | head -5 | tr '\n' ' ')"
[ ! -e "$menu" ] && pass || fail "uninstall left the Start menu entry"
[ -z "$(registry_value DisplayName)" ] && pass || fail "uninstall left the uninstaller entry"
wine reg query 'HKLM\Software\KORVEX' >/dev/null 2>&1 && fail "uninstall left HKLM\\Software\\KORVEX" || pass
# The uninstaller's own file and folder go a moment after it has ended.
for _ in $(seq 80); do [ -e "$uninstaller_folder" ] || break; sleep 0.25; done
[ ! -e "$uninstaller_folder" ] && pass || fail "uninstall left its own folder: $(ls "$uninstaller_folder" 2>/dev/null)"
check "uninstall leaves %LOCALAPPDATA%\\KORVEX" "$before_local" "$(data_files "$user_folder")"
check "uninstall leaves %PROGRAMDATA%\\KORVEX" "$before_common" "$(data_files "$drive/ProgramData")"

# --- An install right after the uninstall keeps the uninstaller it writes -------------------------
# (the uninstaller's copy in %TEMP% is still removing the uninstaller's file meanwhile).
wine "$setup" /S
check "install after the uninstall: exit code" 0 "$?"
run_script_line "$readme_uninstall"
check "uninstall right after the install: exit code" 0 "$?"
wine "$setup" /S
check "install right after the uninstall: exit code" 0 "$?"
wineserver -w
[ -f "$uninstaller_folder/Uninstall.exe" ] && [ -f "$program/korvex.exe" ] && pass ||
    fail "install right after the uninstall: the uninstaller or the program is missing once everything has ended"

# --- An upgrade of the layout an earlier setup program left (its uninstaller in the program's
# folder, the registry naming it there) leaves one installation, as this setup makes it -----------
mv "$uninstaller_folder/Uninstall.exe" "$program/Uninstall.exe"
rmdir "$uninstaller_folder"
wine reg add "$key" /v UninstallString /d '"C:\Program Files\KORVEX\Uninstall.exe"' /f >/dev/null 2>&1
wine reg add "$key" /v QuietUninstallString /d '"C:\Program Files\KORVEX\Uninstall.exe" /S _?=C:\Program Files\KORVEX' /f >/dev/null 2>&1
wine reg delete 'HKLM\Software\KORVEX' /f >/dev/null 2>&1
wine "$setup" /S
check "upgrade of the earlier layout: exit code" 0 "$?"
wineserver -w
[ ! -e "$program/Uninstall.exe" ] && [ -f "$uninstaller_folder/Uninstall.exe" ] && pass ||
    fail "upgrade of the earlier layout: the uninstallers are $(find "$drive" -name Uninstall.exe | sed "s|$drive||" | tr '\n' ' ')"
check "upgrade of the earlier layout: one uninstaller entry, with the new uninstaller" \
    "1|\"$uninstaller_win\"|$readme_uninstall" \
    "$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' | grep -c 'DisplayName *REG_SZ *KORVEX$')|$(registry_value UninstallString)|$(registry_value QuietUninstallString)"
# Recognised as installed: it keeps the user's files in %LOCALAPPDATA%\KORVEX, not beside itself.
rm -f "$data/korvex.ini"
run_until_file "$data/korvex.ini" "$target"
[ -f "$data/korvex.ini" ] && [ ! -e "$program/korvex.ini" ] && pass ||
    fail "upgrade of the earlier layout: the program does not know it is installed"
run_script_line "$readme_uninstall"
check "upgrade of the earlier layout, then the README's uninstall: exit code" 0 "$?"
[ ! -e "$program" ] && pass || fail "upgrade of the earlier layout, then the README's uninstall left: $(cd "$program" 2>/dev/null && find . | head -5 | tr '\n' ' ')"

# --- An upgrade of the layout the setup before this one left (its uninstaller in %PROGRAMDATA%,
# a folder any user could have made first) moves the uninstaller to Program Files -----------------
earlier_folder="$drive/ProgramData/KORVEX/Uninstall"
wine "$setup" /S
wineserver -w
mkdir -p "$earlier_folder"
mv "$uninstaller_folder/Uninstall.exe" "$earlier_folder/Uninstall.exe"
rmdir "$uninstaller_folder"
wine reg add "$key" /v UninstallString /d '"C:\ProgramData\KORVEX\Uninstall\Uninstall.exe"' /f >/dev/null 2>&1
wine "$setup" /S
check "upgrade of the layout in %PROGRAMDATA%: exit code" 0 "$?"
wineserver -w
[ ! -e "$earlier_folder" ] && [ -f "$uninstaller_folder/Uninstall.exe" ] && pass ||
    fail "upgrade of the layout in %PROGRAMDATA%: the uninstallers are $(find "$drive" -name Uninstall.exe | sed "s|$drive||" | tr '\n' ' ')"
check "upgrade of the layout in %PROGRAMDATA%: the entry names the new uninstaller" "\"$uninstaller_win\"" \
    "$(registry_value UninstallString)"

# --- The uninstall as "Apps and features" starts it: UninstallString (here with /S) ---------------
# The program's folder, the uninstaller's and the uninstaller entry are gone; else what is left.
uninstalled_whole() {
    [ ! -e "$program" ] && [ ! -e "$uninstaller_folder" ] && [ -z "$(registry_value DisplayName)" ] && pass ||
        fail "$1 left: $(find "$program" "$uninstaller_folder" 2>/dev/null | head -5 | tr '\n' ' ')"
}
wine "$setup" /S
wineserver -w
run_script_line "$(registry_value UninstallString) /S"
check "uninstall from the uninstaller entry: exit code" 0 "$?"
# It works on from a copy of itself in %TEMP%, as NSIS does.
wineserver -w
uninstalled_whole "uninstall from the uninstaller entry"
check "uninstall from the uninstaller entry keeps the school settings" "$(printf 'modositott\r\n')" \
    "$(cat "$drive/ProgramData/KORVEX/korvex.ini" 2>/dev/null)"

# The same through its pages, on a display (Xvfb, a Wine desktop) with keys from the X server: Enter
# on the first page ("Eltávolítás", the default button), then on the last ("Bezárás").
wine "$setup" /S
wineserver -w
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' < "$work/display")"
uninstaller_page() {
    local window=""
    for _ in $(seq 120); do
        window="$(xdotool search --name 'KORVEX .* Eltávolító' 2>/dev/null | head -1)"
        [ -n "$window" ] && break
        sleep 0.5
    done
    [ -n "$window" ] && xdotool windowfocus "$window" && sleep 0.5 && xdotool key Return
}
wine explorer /desktop=korvex-test,1024x768 "$(registry_value UninstallString | tr -d '"')" >/dev/null 2>&1 &
uninstaller_page && pass || fail "interactive uninstall: no uninstaller window"
for _ in $(seq 120); do [ -e "$program" ] || [ -e "$uninstaller_folder" ] || break; sleep 0.25; done
uninstalled_whole "interactive uninstall"
uninstaller_page && pass || fail "interactive uninstall: no last page"
timeout 60 wineserver -w || fail "interactive uninstall: the uninstaller did not end"
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
unset DISPLAY
wineserver -k 2>/dev/null

# --- Bad input to the installer ------------------------------------------------------------------
new_prefix bad
wine "$setup" /S '/SETTINGS=C:\nincs\ilyen.ini'
code=$?
wineserver -w
check "missing settings file: exit code" 3 "$code"
[ -f "$drive/Program Files/KORVEX/korvex.exe" ] && pass || fail "missing settings file: the program was not installed"
[ ! -e "$drive/ProgramData/KORVEX/korvex.ini" ] && pass || fail "missing settings file: a korvex.ini appeared"
log="$(iconv -f UTF-16 -t UTF-8 "$drive/ProgramData/KORVEX/telepites.log" 2>/dev/null)"
[[ "$log" == *'nem létezik vagy nem olvasható: C:\nincs\ilyen.ini'* ]] && pass || fail "missing settings file: the log says: $log"
wine "$uninstaller_win" /S; wineserver -w
# A folder of that name is no settings file either.
wine "$setup" /S '/SETTINGS=C:\windows'
check "a folder as the settings file: exit code" 3 "$?"
wineserver -w
wine "$uninstaller_win" /S; wineserver -w
# A folder that cannot be written: the installer's message, nothing left behind.
wine "$setup" /S '/D=Z:\proc\korvex'
code=$?
wineserver -w
[ "$code" -ne 0 ] && pass || fail "unwritable install folder: exit code 0"
[ -z "$(registry_value DisplayName)" ] && pass || fail "unwritable install folder: an uninstaller entry was written"
[ ! -e "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/KORVEX.lnk" ] && pass ||
    fail "unwritable install folder: a Start menu entry was written"
log="$(iconv -f UTF-16 -t UTF-8 "$drive/ProgramData/KORVEX/telepites.log" 2>/dev/null)"
[[ "$log" == *'A telepítési mappába nem lehet írni: Z:\proc\korvex'* ]] && pass || fail "unwritable install folder: the log says: $log"
wineserver -k 2>/dev/null

# --- The portable zip ----------------------------------------------------------------------------
new_prefix portable
mkdir -p "$drive/pendrive"
unzip -q "$zip" -d "$drive/pendrive"
mkdir -p "$drive/ProgramData/KORVEX"
cp "$work/school.ini" "$drive/ProgramData/KORVEX/korvex.ini"
run_until_file "$drive/pendrive/korvex/korvex.ini" 'C:\pendrive\korvex\korvex.exe'
check "portable: the settings beside the program" "$(cat "$work/school.ini")" "$(cat "$drive/pendrive/korvex/korvex.ini" 2>/dev/null)"
local_data="$(ls -d "$drive"/users/*/AppData/Local | grep -v /Public/ | head -1)/KORVEX"
[ ! -e "$local_data" ] && pass || fail "portable: it made %LOCALAPPDATA%\\KORVEX"

# --- Every imported DLL is in the zip and in the installed folder ---------------------------------
imports_complete() {
    local folder="$1" file dll missing=""
    while read -r file; do
        while read -r dll; do
            [ -n "$dll" ] || continue
            if [ ! -e "$folder/$dll" ] && [ ! -e "$WINEPREFIX/drive_c/windows/system32/${dll,,}" ] &&
               [[ "${dll,,}" != api-ms-win-* ]]; then
                missing+=" $(basename "$file"):$dll"
            fi
        done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
    done < <(find "$folder" -iname '*.exe' -o -iname '*.dll')
    echo "$missing"
}
check "portable zip: every imported DLL is there" "" "$(imports_complete "$drive/pendrive/korvex")"
wine "$setup" /S; wineserver -w
check "installed folder: every imported DLL is there" "" "$(imports_complete "$drive/Program Files/KORVEX")"
wineserver -k 2>/dev/null

# --- The MSI package, as group policy and Intune use it -------------------------------------------
new_prefix msi
program="$drive/Program Files/KORVEX"
msi_win="Z:${msi//\//\\}"
# An older package first: the newer one replaces it, leaving one installation.
old_msi="$work/korvex-0.1-win64.msi"
(source "$ROOT/tools/windows.sh" && WINDOWS_BUILD="$build" make_korvex_msi 0.1 "$old_msi" >/dev/null 2>&1)
# The school settings arrive by a group policy file copy.
mkdir -p "$drive/ProgramData/KORVEX"
cp "$work/school.ini" "$drive/ProgramData/KORVEX/korvex.ini"
wine msiexec /i "Z:${old_msi//\//\\}" /qn
check "MSI: the older package installs" 0 "$?"
wine msiexec /i "$msi_win" /qn
check "MSI: the newer package installs over it" 0 "$?"
# The version of each installed MSI package named KORVEX, one a line.
msi_entries() {
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
        awk '/^HKEY/ { key = $0 } /DisplayName +REG_SZ +KORVEX$/ && key ~ /[{]/ { named[key] = 1 }
             /DisplayVersion +REG_SZ/ { version[key] = $3 } END { for (k in named) print version[k] }'
}
check "MSI: one installation, of the newer version" "$version.0" "$(msi_entries)"
check "MSI: the same files as the setup program installs" "$(files_of "$build/korvex")" "$(files_of "$program")"
icon="$(wine reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r' | sed -n 's/^ *ProductIcon *REG_SZ *//p' | head -1)"
[ -n "$icon" ] && [ -f "$drive/$(echo "${icon#C:\\}" | tr '\\' /)" ] && pass ||
    fail "MSI: the uninstaller entry has no icon ($icon)"
# Wine puts a per-machine package's shortcut into the user's Start menu; Windows into the common one.
msi_menu="$(find "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" "$drive/users" -name KORVEX.lnk 2>/dev/null | head -1)"
msi_target="$( { strings -e l "$msi_menu"; strings "$msi_menu"; } 2>/dev/null | grep -ioE '[A-Z]:\\.*\\korvex\.exe$' | head -1)"
check "MSI: the Start menu entry's target" 'C:\Program Files\KORVEX\korvex.exe' "$msi_target"
check "MSI: --version of the installed program" "KORVEX $version" "$(wine 'C:\Program Files\KORVEX\korvex.exe' --version 2>/dev/null | head -1 | tr -d '\r')"
# The installed program keeps the user's files in %LOCALAPPDATA%\KORVEX, with the school settings.
run_until_file "$user_folder/KORVEX/korvex.ini" 'C:\Program Files\KORVEX\korvex.exe'
check "MSI: first start copies the school settings" "$(cat "$work/school.ini")" "$(cat "$user_folder/KORVEX/korvex.ini" 2>/dev/null)"
[ ! -e "$program/korvex.ini" ] && pass || fail "MSI: the installed program wrote into Program Files"

# While the program runs the package changes nothing: 1603, whose low byte (67) is what Wine's
# exit status keeps, and the message in the package's log.
installed="$(files_of "$program")"
start_korvex 'C:\Program Files\KORVEX\korvex.exe' 'C:\futo'
wine msiexec /x "$msi_win" /qn /l*v 'C:\msi-eltavolitas.log'
check "MSI: removal while the program runs: exit code (1603)" 67 "$?"
check "MSI: removal while the program runs leaves the program" "$installed" "$(files_of "$program")"
grep -aq 'A KORVEX most fut ezen a sz' "$drive/msi-eltavolitas.log" && pass ||
    fail "MSI: the log does not say why: $(grep -a -i korvex "$drive/msi-eltavolitas.log" | tail -3)"
stop_programs

before_local="$(files_of "$user_folder/KORVEX")"
wine msiexec /x "$msi_win" /qn
check "MSI: removal: exit code" 0 "$?"
[ ! -e "$program" ] && pass || fail "MSI: removal left: $(cd "$program" 2>/dev/null && find . | head -5 | tr '\n' ' ')"
check "MSI: removal leaves no installation" "" "$(msi_entries)"
[ -z "$(find "$drive" -name KORVEX.lnk 2>/dev/null)" ] && pass || fail "MSI: removal left the Start menu entry"
check "MSI: removal keeps %LOCALAPPDATA%\\KORVEX" "$before_local" "$(files_of "$user_folder/KORVEX")"
check "MSI: removal keeps the school settings" "$(cat "$work/school.ini")" "$(cat "$drive/ProgramData/KORVEX/korvex.ini" 2>/dev/null)"
wineserver -k 2>/dev/null

# --- One kind of installation per PC: the setup program and the MSI package refuse each other -------
new_prefix kinds
program="$drive/Program Files/KORVEX"
# The school settings file named by SCHOOLSETTINGS: one that is not there fails the install.
wine msiexec /i "$msi_win" /qn SCHOOLSETTINGS='Z:\nincs\korvex.ini' /l*v 'C:\msi-nincs.log'
check "SCHOOLSETTINGS: a missing file: exit code (1603)" 67 "$?"
[ ! -e "$program/korvex.exe" ] && [ -z "$(msi_entries)" ] && pass || fail "SCHOOLSETTINGS: a missing file left an installation"
grep -aq 'SCHOOLSETTINGS' "$drive/msi-nincs.log" && pass || fail "SCHOOLSETTINGS: the log does not say why"
wine msiexec /i "$msi_win" /qn "SCHOOLSETTINGS=$school_ini_win"
check "kinds: the MSI package installs" 0 "$?"
check "SCHOOLSETTINGS: copied to %PROGRAMDATA%\\KORVEX" "$(cat "$work/school.ini")" "$(cat "$drive/ProgramData/KORVEX/korvex.ini" 2>/dev/null)"
msi_files="$(files_of "$program")"
wine "$setup" /S
check "kinds: the setup program over the MSI package's installation: exit code" 5 "$?"
wineserver -w
check "kinds: ... leaves the MSI package's files" "$msi_files" "$(files_of "$program")"
check "kinds: ... makes no entry of its own" "" "$(registry_value DisplayName)"
[ ! -e "$drive/Program Files/KORVEX Uninstall" ] && pass || fail "kinds: the setup program wrote its uninstaller"
check "kinds: one installation, the MSI package's" "$version.0" "$(msi_entries)"
iconv -f UTF-16LE -t UTF-8 "$drive/ProgramData/KORVEX/telepites.log" 2>/dev/null | grep -q 'MSI csomagból van telepítve' && pass ||
    fail "kinds: the setup's log does not say why"
wine msiexec /x "$msi_win" /qn
check "kinds: the MSI package's removal" 0 "$?"
wine "$setup" /S
check "kinds: then the setup program installs" 0 "$?"
wineserver -w
setup_files="$(files_of "$program")"
wine msiexec /i "$msi_win" /qn /l*v 'C:\msi-masik.log'
check "kinds: the MSI package over the setup program's installation: exit code (1603)" 67 "$?"
check "kinds: ... leaves the setup program's files" "$setup_files" "$(files_of "$program")"
check "kinds: ... and its entry" "KORVEX" "$(registry_value DisplayName)"
check "kinds: ... makes no installation of its own" "" "$(msi_entries)"
grep -aq 'a setup programmal' "$drive/msi-masik.log" && pass ||
    fail "kinds: the MSI log does not say why: $(grep -a -i -E 'korvex|1603' "$drive/msi-masik.log" | tail -3)"
wineserver -k 2>/dev/null

# --- Signing with a certificate (a self-made one here); without one nothing is signed -------------
signing="$work/signing"
mkdir -p "$signing"
if [ -z "${KORVEX_SIGN_CERTIFICATE:-}" ]; then
    for file in "$build/korvex/korvex.exe" "$setup" "$msi"; do
        ! osslsigncode verify -in "$file" >/dev/null 2>&1 && pass || fail "signing: $(basename "$file") is signed without a certificate"
    done
fi
password="$(head -c 24 /dev/urandom | base64 | tr -d '/+=')"
printf '%s' "$password" > "$signing/password"
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=KORVEX test signing" -days 2 -addext extendedKeyUsage=codeSigning \
    -keyout "$signing/key.pem" -out "$signing/certificate.pem" >/dev/null 2>&1
openssl pkcs12 -export -in "$signing/certificate.pem" -inkey "$signing/key.pem" -out "$signing/certificate.pfx" \
    -passout "file:$signing/password" >/dev/null 2>&1
check "signing: the test certificate" 0 "$?"
cp "$build/korvex/korvex.exe" "$msi" "$signing/"
# The setup program as package_korvex_windows makes it with a certificate: its uninstaller signed.
KORVEX_SIGN_CERTIFICATE="$signing/certificate.pfx" KORVEX_SIGN_PASSWORD_FILE="$signing/password" \
    makensis -V1 -INPUTCHARSET UTF8 -DVERSION="$version" -DSOURCE="$build/korvex" -DOUTFILE="$signing/korvex-setup.exe" \
    -DICON="$build/packaging/windows/korvex.ico" -DFILES="$build/packaging/windows/files.nsh" \
    -DUNFILES="$build/packaging/windows/unfiles.nsh" -DSIGN="$ROOT/tools/windows/sign.sh" \
    "$ROOT/packaging/windows/korvex.nsi" > "$signing/output" 2>&1
check "signing: makensis with the uninstaller signed" 0 "$?"
KORVEX_SIGN_CERTIFICATE="$signing/certificate.pfx" KORVEX_SIGN_PASSWORD_FILE="$signing/password" \
    "$ROOT/tools/windows/sign.sh" "$signing/korvex.exe" "$signing/korvex-setup.exe" "$signing/$(basename "$msi")" \
    >> "$signing/output" 2>&1
check "signing: sign.sh" 0 "$?"
! grep -qF "$password" "$signing/output" && pass || fail "signing: the password is in the output"
for file in korvex.exe korvex-setup.exe "$(basename "$msi")"; do
    osslsigncode verify -CAfile "$signing/certificate.pem" -in "$signing/$file" > "$signing/verify-$file" 2>&1
    check "signing: $file verified" 0 "$?"
done
# The signed setup program is whole (its own check passes) and installs; its uninstaller is signed.
new_prefix signed
wine "$signing/korvex-setup.exe" /S /NODESKTOP
check "signing: the signed setup program installs" 0 "$?"
wineserver -w
osslsigncode verify -CAfile "$signing/certificate.pem" -in "$drive/Program Files/KORVEX Uninstall/Uninstall.exe" \
    > "$signing/verify-uninstaller" 2>&1
check "signing: the installed uninstaller verified" 0 "$?"
# The signed program beside the installed DLLs runs.
cp "$signing/korvex.exe" "$drive/Program Files/KORVEX/korvex-signed.exe"
check "signing: the signed program runs" "KORVEX $version" \
    "$(wine 'C:\Program Files\KORVEX\korvex-signed.exe' --version 2>/dev/null | head -1 | tr -d '\r')"
# /NODESKTOP: no desktop shortcut, the Start menu entry all the same.
[ -z "$(find "$drive" -path '*esktop*' -name KORVEX.lnk 2>/dev/null)" ] && pass || fail "/NODESKTOP: a desktop shortcut was made"
[ -f "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/KORVEX.lnk" ] && pass || fail "/NODESKTOP: no Start menu entry"
wineserver -k 2>/dev/null

finish
