#!/usr/bin/env bash
# A database machine that stops without dying: the README's Patroni example (etcd's v2 API,
# the synchronous standby, the nodes through the balancer's PostgreSQL port), two web nodes
# behind HAProxy, and during a burst of posts:
#  1. the leader pauses: its Patroni and every PostgreSQL process of it stopped (SIGSTOP, as a
#     frozen virtual machine or a storage stall stops them) until the standby has been promoted
#     and 20 s more, then let go on (SIGCONT). The old leader must find that it lost
#     the key and become the standby; the promoted member keeps leading;
#  2. the new leader is cut off the network (nftables drops every packet of its ports: its
#     PostgreSQL, its Patroni's REST API, its etcd client port) until the other is promoted,
#     then let back. Skipped, with the reason, where the test cannot have a network namespace
#     of its own with nftables (not root, no unshare, no nft).
# After each: every record answered 200 in the end, every post answered "stored" is in the
# leader's download, every record there exactly once. Prints the answers' times while no
# member led and the time from the promotion to the first post stored.
# The members keep the example's own times (ttl 30 s, loop_wait 10 s, retry_timeout 10 s): with
# the shorter ones of the other Patroni test the old leader's Patroni happened to see the new
# key in time even with etcd's v3 API, where with these it wrote over it. So it takes three to
# four minutes: it waits twice for the leader key to run out and for the old leader to come
# back; that is what it tests.
# Needs postgresql-15, patroni, etcd-server, nginx, php-fpm, php-pgsql, haproxy, openssl,
# apache2-utils (htpasswd), curl; nftables, iproute2 and util-linux's unshare for the cut-off leader.
# Prints "N passed, M failed" last.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)

# The cut-off leader's ports are cut with nftables: only in a network namespace of this test's own, so that
# nothing outside it is touched.
if [ -z "${KORVEX_TEST_NETNS:-}" ]; then
    if [ "$(id -u)" -eq 0 ] && [ -x /usr/sbin/nft ] && unshare -n true 2>/dev/null; then
        exec env KORVEX_TEST_NETNS=own unshare -n -- bash -c 'ip link set lo up && exec bash "$0"' "$0"
    fi
    export KORVEX_TEST_NETNS=none
fi

source "$server_dir/tests/pg_support.sh"
export PATRONI_TIMES=example
pg_test_begin /usr/sbin/nginx /usr/sbin/php-fpm8.2 /usr/sbin/haproxy /usr/bin/htpasswd /usr/bin/patroni \
    /usr/bin/etcd
records=${KORVEX_TEST_RECORDS:-1500}
clients=${KORVEX_TEST_CLIENTS:-40}
schools=4

cut_skip=
if [ "$KORVEX_TEST_NETNS" != own ]; then
    cut_skip="no network namespace of the test's own with nftables (needs root, unshare and nft)"
elif ! nft add table inet korvex_probe 2>"$work/nft.log" || ! nft delete table inet korvex_probe 2>>"$work/nft.log"; then
    cut_skip="nftables refuses: $(head -n 1 "$work/nft.log")"
else
    # A member cut off by its ports still reaches its own PostgreSQL, over the socket.
    export PATRONI_LOCAL_SOCKET=1
fi

etcd_start db1 db2 || { fail "etcd"; finish; }
patroni_start db1 && patroni_wait db1 primary || { fail "db1 is not the leader"; finish; }
patroni_start db2 && patroni_wait db2 sync || { fail "db2 is not the synchronous standby"; finish; }
pg_app_role db1 >/dev/null || { fail "role and database"; finish; }
pg_web $schools db1 db2 || finish

# promoted_at MEMBER AFTER: when (Unix time, ms) the member's Patroni took the key after AFTER.
promoted_at() {
    local line when
    while read -r line; do
        when=$(date -d "${line%%,*}" +%s).${line#*,}
        awk -v w="$when" -v a="$2" 'BEGIN { exit !(w > a) }' && { echo "$when"; return 0; }
    done < <(sed -n 's/^\([0-9-]* [0-9:]*,[0-9]*\) INFO: .*promoted self to leader.*/\1/p' "$work/$1.patroni.log")
    return 1
}

# outage LABEL LOG FROM MEMBER: prints the answers' times of posts sent between FROM and the
# promotion of MEMBER, and from that promotion to the first post answered "stored".
outage() {
    local label=$1 log=$2 from=$3 promoted first
    promoted=$(promoted_at "$4" "$from") || { fail "$label: $4 was not promoted"; return; }
    first=$(awk -F'\t' -v to="$promoted" '$3 == "stored" && $2 >= to { print $2 - to }' "$log" | sort -n | head -n 1)
    awk -F'\t' -v from="$from" -v to="$promoted" '$1 >= from && $1 < to { print ($2 - $1) * 1000, $3 }' "$log" |
        sort -n | awk -v label="$label" -v gap="$(awk -v a="$from" -v b="$promoted" 'BEGIN { print b - a }')" \
            -v first="$first" '
            { t[NR] = $1; if ($2 != "stored" && $2 != "already") bad++ }
            END {
                p99 = int(NR * 0.99) > 0 ? int(NR * 0.99) : 1
                printf "%s: promoted %.1f s after it began; %d posts sent meanwhile, %d answered with an error,", label, gap, NR, bad
                printf " answer p50 %.0f ms, p99 %.0f ms, longest %.0f ms;", t[int((NR + 1) / 2)], t[p99], t[NR]
                printf " the first post stored %.2f s after the promotion\n", first
            }'
}

# check_leader LEADER OUT: after a burst, every record once on the leader, every "stored" there.
check_leader() {
    check "records on $1" "$2" "$(pg_psql "$1" -d korvex -At -c "SELECT count(*) FROM records")"
    check "records twice on $1" 0 "$(pg_psql "$1" -d korvex -At -c \
        "SELECT count(*) FROM (SELECT 1 FROM records GROUP BY school, line HAVING count(*) > 1) d")"
    pg_check_downloads $schools "$3"
}

# 1. The leader pauses after a fifth of the answers.
patroni=${patroni_pid[db1]}
cat >"$work/pause.sh" <<EOF
$(declare -f pg_in_folder)
date +%s.%N >"$work/paused"
kill -STOP $patroni $(pg_postmaster_pid db1)
kill -STOP \$(pg_in_folder "$work/db1")
# Past the failover: until db2 leads, then 20 s more (with etcd's v3 API and 5 s the old
# leader happened to see the new key in time; with 20 s it wrote over it).
for _ in \$(seq 1 300); do
    [ "\$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 http://127.0.0.1:${patroni_api[db2]}/primary)" = 200 ] && break
    sleep 0.2
done
sleep 20
kill -CONT $patroni \$(pg_in_folder "$work/db1")
date +%s.%N >"$work/resumed"
EOF
php "$server_dir/tests/burst.php" "http://127.0.0.1:$balancer_port" "$records" "$clients" --schools=$schools \
    --out="$work/pause.out" --log="$work/pause.log" --retry=0.5 --deadline=200 --at="$((records / 5)):bash $work/pause.sh" \
    >"$work/burst.log" 2>&1
check "pause: every record answered 200 in the end" 0 $?
cat "$work/burst.log"
[ -s "$work/resumed" ] && pass || fail "db1 was not let go on"
outage "pause" "$work/pause.log" "$(cat "$work/paused")" db2
stored=$(awk -F'\t' '$2 == "stored"' "$work/pause.out" | wc -l)
echo "$stored posts answered \"stored\" at the first try"
# The old leader, let go on, finds the key lost and follows; the promoted one keeps leading.
patroni_wait db1 sync 90 || fail "db1 did not come back as the synchronous standby"
check "db2 still leads after db1 went on" primary "$(patroni_role db2)"
grep -q "Demoting self" "$work/db2.patroni.log" && fail "db2 stepped down: $(grep -m 1 'Demoting self' "$work/db2.patroni.log")" || pass
check_leader db2 "$records" "$work/pause.out"
# The archive took the timeline's history (archived again by db1's rewind) without failing.
[ -f "$work/wal-archive/00000002.history" ] && pass || fail "no timeline history archived: $(ls "$work/wal-archive")"
grep -h 'archive command failed' "$work"/db*/log/* "$work"/db*.log 2>/dev/null | head -n 1 |
    { read -r line && fail "archive_command failed: $line" || pass; }

# 2. The new leader is cut off the network.
if [ -n "$cut_skip" ]; then
    echo "SKIP: the cut-off leader: $cut_skip"
else
    cat >"$work/cut.sh" <<EOF
date +%s.%N >"$work/cut"
nft add table inet korvex_cut
nft add chain inet korvex_cut out '{ type filter hook output priority 0; policy accept; }'
nft add rule inet korvex_cut out tcp dport '{ ${pg_port[db2]}, ${patroni_api[db2]}, ${etcd_client[db2]} }' drop
nft add rule inet korvex_cut out tcp sport '{ ${pg_port[db2]}, ${patroni_api[db2]}, ${etcd_client[db2]} }' drop
for _ in \$(seq 1 300); do
    [ "\$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 http://127.0.0.1:${patroni_api[db1]}/primary)" = 200 ] && break
    sleep 0.2
done
sleep 5
nft delete table inet korvex_cut
date +%s.%N >"$work/joined"
EOF
    php "$server_dir/tests/burst.php" "http://127.0.0.1:$balancer_port" "$records" "$clients" --schools=$schools \
        --tag=c --out="$work/cut.out" --log="$work/cut.log" --retry=0.5 --deadline=200 --at="$((records / 5)):bash $work/cut.sh" \
        >"$work/burst.log" 2>&1
    check "cut: every record answered 200 in the end" 0 $?
    cat "$work/burst.log"
    [ -s "$work/joined" ] && pass || fail "db2 was not let back"
    outage "cut" "$work/cut.log" "$(cat "$work/cut")" db1
    patroni_wait db2 sync 90 || fail "db2 did not come back as the synchronous standby"
    check "db1 still leads after db2 came back" primary "$(patroni_role db1)"
    cat "$work/pause.out" "$work/cut.out" >"$work/all.out"
    check_leader db1 $((2 * records)) "$work/all.out"
fi

finish
