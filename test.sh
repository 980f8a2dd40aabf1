#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (no display needed).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")" && pwd)"
source "$ROOT/tools/setup.sh"
install_missing_packages
build_korvex
cd "$ROOT/build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure
# The statistics test with ThreadSanitizer: the load's threads share nothing unguarded.
build_statistics_under_tsan
(cd "$ROOT/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/tsan.supp" \
    QT_QPA_PLATFORM=offscreen \
    ctest -R '^test_statistics$' --output-on-failure)
# Each fuzz target replays the inputs kept in tests/fuzz/corpus, then fuzzes for 15 seconds.
build_fuzz_targets
cd "$ROOT/build-fuzz"
ctest -L fuzz --output-on-failure
