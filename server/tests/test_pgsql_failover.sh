#!/usr/bin/env bash
# The database machine fails: a primary with a synchronous standby (streaming replication), two
# web nodes behind HAProxy whose configuration names both machines (libpq's host list with
# target_session_attrs=read-write, so they write wherever the primary is). Midway through a
# burst of posts the primary's postmaster is killed (kill -9) and the standby promoted:
#  - every post answered "stored" before the kill is in the download afterwards;
#  - the nodes go on: every record is answered 200 in the end, stored exactly once.
# Needs postgresql-15, nginx, php-fpm, php-pgsql, haproxy, openssl, apache2-utils (htpasswd),
# curl. Prints "N passed, M failed" last.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
source "$server_dir/tests/pg_support.sh"
pg_test_begin /usr/sbin/nginx /usr/sbin/php-fpm8.2 /usr/sbin/haproxy /usr/bin/htpasswd
records=${KORVEX_TEST_RECORDS:-800}
clients=${KORVEX_TEST_CLIENTS:-30}
schools=4

pg_init a && pg_start a && pg_app_role a || { fail "no primary"; finish; }
pg_standby b a || { fail "no standby"; finish; }
check "synchronous_commit" on "$(pg_psql a -d korvex -At -c 'SHOW synchronous_commit')"
pg_web $schools a b || finish

# After a quarter of the answers: the primary's postmaster killed, the standby promoted.
primary=$(pg_postmaster_pid a)
cat >"$work/failover.sh" <<EOF
kill -9 $primary
date +%s.%N >"$work/killed"
sleep 1
$(declare -f as_pg)
pg_run_as=$pg_run_as
as_pg $pg_bin/pg_ctl -D $work/b -w -t 60 promote >"$work/promote.log" 2>&1
EOF
pg_burst "$records" "$clients" $schools $((records / 4)) "bash $work/failover.sh"
pg_alive "$primary" && fail "the primary still runs" || pass
grep -q "server promoted" "$work/promote.log" && pass || fail "promotion: $(cat "$work/promote.log")"
check "the standby is the primary now" f "$(pg_psql b -d korvex -At -c 'SELECT pg_is_in_recovery()')"
before=$(awk -F'\t' '$2 == "stored" && $4 == "before"' "$work/burst.out" | wc -l)
[ "$before" -gt 0 ] && pass || fail "no post was answered \"stored\" before the kill"
echo "$before posts answered \"stored\" before the kill"

check "records stored" "$records" "$(pg_psql b -d korvex -At -c "SELECT count(*) FROM records")"
pg_check_downloads $schools "$work/burst.out" before

finish
