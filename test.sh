#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (no display needed).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
install_missing_packages
build_korvex
cd "$ROOT/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure
