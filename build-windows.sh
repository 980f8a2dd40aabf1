#!/usr/bin/env bash
# Installs what is missing, builds Qt 6 for Windows once (kept in ~/.cache/korvex), cross-builds
# KORVEX and its tests for 64-bit Windows, runs the tests under Wine, and leaves the program with
# the DLLs and plugins it needs in build-windows/korvex/, the portable zip and the setup program in
# build-windows/, which are then tried under Wine as a technician uses them. Typing on a real display
# and the start-up figures run in a Wine virtual desktop on Xvfb.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
source "$ROOT/tools/windows.sh"
install_missing_packages
install_windows_packages
build_qt_windows
build_debian_outputs_writer
build_korvex_windows
prepare_wine_prefix
deploy_korvex_windows
echo "korvex.exe --version, from build-windows/korvex/ alone:"
WINEPREFIX="$KORVEX_WINEPREFIX" WINEDEBUG=-all wine "$WINDOWS_BUILD/korvex/korvex.exe" --version
run_windows_tests
run_windows_display_tests
package_korvex_windows
bash "$ROOT/packaging/windows/test_packages.sh" "$WINDOWS_BUILD"
