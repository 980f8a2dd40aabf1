#!/usr/bin/env bash
# A database machine that stops without dying, as figures: the README's Patroni example with its
# own times, two web nodes behind HAProxy, and a burst of posts during which the leader is paused
# (SIGSTOP) past the failover and let go on, then the new leader is cut off the network
# (nftables, where the machine allows it). Prints for each: the burst's line (posts a second,
# answer times, re-sends), how long after the pause the standby was promoted, the answers' times
# of the posts sent meanwhile, and the time from the promotion to the first post stored; and
# whether every post answered "stored" was kept once (the test's count of checks).
#
#   server/benchmark_pause.sh [RECORDS] [CLIENTS]      (default 5000 200)
#
# It runs tests/test_pgsql_pause.sh with these numbers and keeps its figures.

set -u
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
KORVEX_TEST_RECORDS=${1:-5000} KORVEX_TEST_CLIENTS=${2:-200} bash "$server_dir/tests/test_pgsql_pause.sh" 2>&1 |
    grep -E '^([0-9]+ records|pause:|cut:|SKIP|FAIL|[0-9]+ passed)'
exit "${PIPESTATUS[0]}"
