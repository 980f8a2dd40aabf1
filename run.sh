#!/usr/bin/env bash
# Installs what is missing, builds, starts the local central server and the program.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
install_missing_packages
build_korvex

# The program keeps its files (korvex.ini, korvex.dod, korvex.dob) in the folder run/.
mkdir -p "$ROOT/run"
if [ -x "$ROOT/server/serve.sh" ]; then
    "$ROOT/server/serve.sh" "$ROOT/run/server" || echo "The local central server could not be started; the program runs without it." >&2
fi
cd "$ROOT/run"
exec "$ROOT/build/korvex" --folder "$ROOT/run"
