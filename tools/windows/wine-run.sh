#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, with the Windows Qt and the MinGW
# run-time DLLs on Wine's DLL path. The prefix's environment sets QT_QPA_PLATFORM=offscreen and
# QT_FORCE_STDERR_LOGGING=1 (Wine passes no QT_* variable from Unix). Used by ctest as the build's
# cross-compiling emulator.
#   wine-run.sh PROGRAM.exe [ARGUMENTS...]
set -euo pipefail
: "${KORVEX_WINEPREFIX:?the Wine prefix of the build}"
: "${KORVEX_QT_WINDOWS:?the prefix of Qt for Windows}"
gcc_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
pthread_dlls="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")"
export WINEPREFIX="$KORVEX_WINEPREFIX" WINEDEBUG="${WINEDEBUG:--all}"
export WINEPATH="Z:$KORVEX_QT_WINDOWS/bin;Z:$gcc_dlls;Z:$pthread_dlls"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"
exec wine "$@"
