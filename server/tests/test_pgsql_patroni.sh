#!/usr/bin/env bash
# Automatic failover: two PostgreSQL machines managed by Patroni (its configuration made from
# the package's example, packaging/server/patroni.yml: synchronous mode, no standby promoted
# that lacks an acknowledged commit), etcd holding the leader key, two web nodes behind HAProxy
# whose configuration names both machines (libpq's target_session_attrs=read-write). Midway
# through a burst of posts the leader's machine fails (kill -9 of its Patroni and its
# postmaster); nobody promotes anything by hand:
#  - Patroni makes the synchronous standby the leader by itself, and the nodes go on: every
#    record is answered 200 in the end, stored exactly once;
#  - every post answered "stored" before the kill is in the download afterwards;
#  - the failed machine started again comes back as the synchronous standby (pg_rewind), and
#    has every record, also those posted after its return.
# Needs postgresql-15, patroni, etcd-server, nginx, php-fpm, php-pgsql, haproxy, openssl,
# apache2-utils (htpasswd), curl.
# Prints "N passed, M failed" last.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
source "$server_dir/tests/pg_support.sh"
pg_test_begin /usr/sbin/nginx /usr/sbin/php-fpm8.2 /usr/sbin/haproxy /usr/bin/htpasswd /usr/bin/patroni \
    /usr/bin/etcd
records=${KORVEX_TEST_RECORDS:-800}
clients=${KORVEX_TEST_CLIENTS:-30}
schools=4

# etcd, then db1 (it makes the cluster and takes the leader key), then db2 (a copy of db1,
# made by Patroni, which then names it the synchronous standby).
etcd_start || { fail "etcd"; finish; }
patroni_start db1 && patroni_wait db1 primary || { fail "db1 is not the leader"; finish; }
patroni_start db2 && patroni_wait db2 sync || { fail "db2 is not the synchronous standby"; finish; }
check "db1's synchronous standby" "db2|sync" \
    "$(pg_psql db1 -d postgres -At -c "SELECT application_name, sync_state FROM pg_stat_replication")"
check "synchronous_commit" on "$(pg_psql db1 -d postgres -At -c 'SHOW synchronous_commit')"

# As the README's steps: the role and the database on the leader, then init on one node.
pg_app_role db1 >/dev/null || { fail "role and database"; finish; }
pg_web $schools db1 db2 || finish

# After a quarter of the answers the leader's machine fails: its Patroni and its PostgreSQL
# die at once (kill -9), and nobody takes any step.
patroni=${patroni_pid[db1]}
postmaster=$(pg_postmaster_pid db1)
cat >"$work/failure.sh" <<EOF
kill -9 $patroni $postmaster
date +%s >"$work/killed"
EOF
pg_burst "$records" "$clients" $schools $((records / 4)) "sh $work/failure.sh"
pg_alive "$patroni" && fail "db1's Patroni still runs" || pass
[ -z "$(pg_in_folder "$work/db1")" ] && pass || fail "db1's PostgreSQL still runs"
check "db2 is the leader now" primary "$(patroni_role db2)"
check "db2 writes" f "$(pg_psql db2 -d postgres -At -c 'SELECT pg_is_in_recovery()')"
promoted=$(sed -n 's/^\([0-9-]* [0-9:]*\),.*promoted self to leader.*/\1/p' "$work/db2.patroni.log" | head -n 1)
[ -n "$promoted" ] && echo "db2 took the leader key $(($(date -d "$promoted" +%s) - $(cat "$work/killed"))) s after the kill"
before=$(awk -F'\t' '$2 == "stored" && $4 == "before"' "$work/burst.out" | wc -l)
[ "$before" -gt 0 ] && pass || fail "no post was answered \"stored\" before the kill"
echo "$before posts answered \"stored\" before the kill"
check "records stored" "$records" "$(pg_psql db2 -d korvex -At -c "SELECT count(*) FROM records")"
# The example's WAL archive: the new leader's timeline history is kept with the segments.
[ -f "$work/wal-archive/00000002.history" ] && pass || fail "db2 archived no timeline history: $(ls "$work/wal-archive")"
pg_check_downloads $schools "$work/burst.out" before

# The failed machine is back: Patroni rewinds it into a standby of db2, the synchronous one.
patroni_start db1 && patroni_wait db1 sync 90 || { fail "db1 did not come back as the synchronous standby"; finish; }
php "$server_dir/tests/burst.php" "http://127.0.0.1:$balancer_port" 100 10 --schools=$schools --tag=back \
    --out="$work/back.out" >"$work/back.log" 2>&1
check "posts after db1's return answered 200" 0 $?
check "db2's synchronous standby" "db1|sync" \
    "$(pg_psql db2 -d postgres -At -c "SELECT application_name, sync_state FROM pg_stat_replication")"
# (Flushed on db1 before each answer; applied moments later.)
for _ in $(seq 1 50); do
    rows=$(pg_psql db1 -d korvex -At -c "SELECT count(*) FROM records")
    [ "$rows" = $((records + 100)) ] && break
    sleep 0.1
done
check "db1 has every record" $((records + 100)) "$rows"

finish
