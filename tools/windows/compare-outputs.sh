#!/usr/bin/env bash
# The Debian and the Windows build write the same bytes: the CSV export, a result record, a
# rewritten settings file and diagram pictures (tests/cross/write_outputs.cpp).
#   compare-outputs.sh DEBIAN_WRITE_OUTPUTS WINDOWS_WRITE_OUTPUTS.exe
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tests/support/checks.sh"
passed=0
failed=0
debian="$1"
windows="$2"
if [ ! -x "$debian" ]; then
    echo "SKIP: no Debian build of write_outputs at $debian (build-windows.sh builds it)"
    exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$debian" "$work/debian" || fail "the Debian build did not write its outputs"
"$here/wine-run.sh" "$windows" "Z:$work/windows" || fail "the Windows build did not write its outputs"
for file in Export.csv korvex.dod korvex.ini progress.ppm class.ppm school.ppm; do
    if [ ! -f "$work/debian/$file" ] || [ ! -f "$work/windows/$file" ]; then
        fail "$file: not written by both builds"
    elif cmp -s "$work/debian/$file" "$work/windows/$file"; then
        pass
    else
        fail "$file differs: $(cmp "$work/debian/$file" "$work/windows/$file" | head -1)"
        # Where pictures differ, both are kept for a look, in differences/ of the folder ctest runs in.
        case "$file" in *.ppm)
            mkdir -p differences
            cp "$work/debian/$file" "differences/debian-$file"
            cp "$work/windows/$file" "differences/windows-$file" ;;
        esac
    fi
done
finish
