#!/usr/bin/env bash
# The database machine fails: a primary with a synchronous standby (streaming replication), two
# web nodes behind HAProxy whose configuration names both machines (libpq's host list with
# target_session_attrs=read-write, so they write wherever the primary is). Midway through a
# burst of posts the primary's postmaster is killed (kill -9) and the standby promoted:
#  - every post answered "stored" before the kill is in the download afterwards;
#  - the nodes go on: every record is answered 200 in the end, stored exactly once.
# Needs postgresql-15, nginx, php-fpm, php-pgsql, haproxy, openssl, curl.
# Prints "N passed, M failed" last.

set -u
export LC_ALL=C

server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
KORVEX_SERVER_DIR=$server_dir
source "$server_dir/../tests/support/checks.sh"
source "$server_dir/tests/pg_support.sh"
passed=0
failed=0
records=${KORVEX_TEST_RECORDS:-800}
clients=${KORVEX_TEST_CLIENTS:-30}
pg_work
trap 'pg_cleanup; [ -z "${pg_left_behind:-}" ] || exit 1' EXIT
trap 'exit 1' INT TERM HUP
for tool in /usr/sbin/nginx /usr/sbin/php-fpm8.2 /usr/sbin/haproxy; do
    [ -x "$tool" ] || { echo "SKIP: $tool is not installed"; exit 77; }
done

pg_init a && pg_start a && pg_app_role a || { fail "no primary"; finish; }
teacher=$(php -r 'echo "tanar:" . password_hash("jelszo", PASSWORD_BCRYPT), "\n";')
echo "$teacher" >"$work/teachers.htpasswd"
mkdir -p "$work/logins"
write_ini() {  # write_ini FILE: both machines, the writable one is used
    pg_config "$1" a
    sed -i "s/^dsn = .*/dsn = \"pgsql:host=127.0.0.1,127.0.0.1;port=${pg_port[a]},${pg_port[b]};dbname=korvex;target_session_attrs=read-write\"/" "$1"
    printf 'logins_dir = %s\nteachers_file = %s\n' "$work/logins" "$work/teachers.htpasswd" >>"$1"
}
pg_config "$work/admin.ini" a
printf 'logins_dir = %s\n' "$work/logins" >>"$work/admin.ini"
cli() { KORVEX_SERVER_CONFIG=$work/admin.ini php "$server_dir/korvex-server" "$@"; }
cli init >/dev/null || fail "init"
schools=4
for i in $(seq 0 $((schools - 1))); do
    code=$(printf 's%03d' "$i")
    cli add-school "$code" "Iskola $i" >/dev/null || fail "add-school $code"
    echo "$teacher" >"$work/logins/$code/teachers.htpasswd"
done
chmod -R a+rX "$work/logins" "$work/teachers.htpasswd"
pg_standby b a || { fail "no standby"; finish; }
check "synchronous_commit" on "$(pg_psql a -d korvex -At -c 'SHOW synchronous_commit')"

for node in node1 node2; do
    write_ini "$work/$node.ini"
    node_start "$node" "$work/$node.ini" || { fail "$node"; finish; }
done
balancer_start lb node1 node2 || { fail "balancer"; finish; }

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
php "$server_dir/tests/burst.php" "http://127.0.0.1:$balancer_port" "$records" "$clients" \
    --schools=$schools --out="$work/burst.out" --deadline=150 \
    --at="$((records / 4)):bash $work/failover.sh" >"$work/burst.log" 2>&1
check "every record answered 200 in the end" 0 $?
cat "$work/burst.log"
pg_alive "$primary" && fail "the primary still runs" || pass
grep -q "server promoted" "$work/promote.log" && pass || fail "promotion: $(cat "$work/promote.log")"
check "the standby is the primary now" f "$(pg_psql b -d korvex -At -c 'SELECT pg_is_in_recovery()')"
before=$(awk -F'\t' '$2 == "stored" && $4 == "before"' "$work/burst.out" | wc -l)
[ "$before" -gt 0 ] && pass || fail "no post was answered \"stored\" before the kill"
echo "$before posts answered \"stored\" before the kill"

check "records stored" "$records" "$(pg_psql b -d korvex -At -c "SELECT count(*) FROM records")"
for i in $(seq 0 $((schools - 1))); do
    code=$(printf 's%03d' "$i")
    status=$(curl -s --cacert "$work/ca.pem" -u tanar:jelszo -o "$work/$code.dob" -w '%{http_code}' \
        "https://127.0.0.1:$balancer_tls_port/iskola/$code/korvex.dob")
    [ "$status" = 200 ] || fail "download of $code: $status"
    tr -d '\r' <"$work/$code.dob" | sort >"$work/$code.got"
    awk -F'\t' -v s="$code" '$1 == s && $2 == "stored" && $4 == "before" { print $5 }' "$work/burst.out" | sort >"$work/$code.acked"
    check "$code: every \"stored\" before the kill is there" "" "$(comm -23 "$work/$code.acked" "$work/$code.got" | head -n 3)"
    awk -F'\t' -v s="$code" '$1 == s { print $5 }' "$work/burst.out" | sort >"$work/$code.want"
    check "$code: every record once" "" "$(diff "$work/$code.want" "$work/$code.got" | head -n 3)"
done

finish
