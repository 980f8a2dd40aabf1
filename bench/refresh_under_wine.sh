#!/usr/bin/env bash
# The refresh figures of the Windows build (korvex_bench_refresh.exe under Wine, Qt's Schannel TLS)
# against the package's nginx, started here on Debian's loopback: a Windows program cannot start
# Debian's nginx itself. The server is stopped again at the end.
#   bench/refresh_under_wine.sh BUILD_WINDOWS_FOLDER [records] [new records]
# After build-windows.sh (its Wine prefix and the Windows Qt); needs what
# tests/support/korvex_nginx.sh needs (nginx, php-fpm, openssl).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "$1" && pwd)"
shift
server="$(mktemp -d)"
trap 'bash "$ROOT/tests/support/korvex_nginx.sh" stop "$server"; rm -rf "$server"' EXIT
port="$(bash "$ROOT/tests/support/korvex_nginx.sh" start "$server")"
# The teacher's login that the benchmark gives.
echo "tanar:$(openssl passwd -6 titok)" >> "$server/etc/teachers.htpasswd"

windows_path() { echo "Z:${1//\//\\}"; }
KORVEX_WINEPREFIX="$build/wine" \
KORVEX_QT_WINDOWS="$(readlink -f "$(sed -n 's/^KORVEX_QT_WINDOWS:[A-Z]*=//p' "$build/CMakeCache.txt")")" \
KORVEX_BENCH_SERVER="https://127.0.0.1:$port/" \
KORVEX_BENCH_CA="$(windows_path "$server/ca.pem")" \
KORVEX_BENCH_FILE="$(windows_path "$server/lib/korvex.dob")" \
    "$ROOT/tools/windows/wine-run.sh" "$build/bench/korvex_bench_refresh.exe" "$@"
