#!/usr/bin/env bash
# Two web nodes (nginx + PHP-FPM) behind HAProxy, sharing nothing but PostgreSQL:
#  - a burst of posts from many clients to several schools, during which one node's PHP-FPM is
#    killed (kill -9 of its master and workers); every post that got no answer or an error is
#    sent again, as the program's upload list would;
#  - afterwards every record is stored exactly once, and every one answered "stored" is in its
#    school's download (over HTTPS with a teacher's login, through the remaining node).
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
records=${KORVEX_TEST_RECORDS:-1200}
clients=${KORVEX_TEST_CLIENTS:-40}
pg_work
trap 'pg_cleanup; [ -z "${pg_left_behind:-}" ] || exit 1' EXIT
trap 'exit 1' INT TERM HUP
for tool in /usr/sbin/nginx /usr/sbin/php-fpm8.2 /usr/sbin/haproxy; do
    [ -x "$tool" ] || { echo "SKIP: $tool is not installed"; exit 77; }
done

pg_init a && pg_start a && pg_app_role a || { fail "no cluster"; finish; }
# The teachers' logins: the one school's and each school's, made by korvex-server add-school.
mkdir -p "$work/logins"
chmod 755 "$work/logins"
teacher=$(php -r 'echo "tanar:" . password_hash("jelszo", PASSWORD_BCRYPT), "\n";')
echo "$teacher" >"$work/teachers.htpasswd"
chmod 644 "$work/teachers.htpasswd"
write_ini() {  # write_ini FILE: a node's own configuration
    pg_config "$1" a
    printf 'logins_dir = %s\nteachers_file = %s\n' "$work/logins" "$work/teachers.htpasswd" >>"$1"
}
write_ini "$work/admin.ini"
cli() { KORVEX_SERVER_CONFIG=$work/admin.ini php "$server_dir/korvex-server" "$@"; }
cli init >/dev/null || fail "init"
schools=6
for i in $(seq 0 $((schools - 1))); do
    code=$(printf 's%03d' "$i")
    cli add-school "$code" "Iskola $i" >/dev/null || fail "add-school $code"
    echo "$teacher" >"$work/logins/$code/teachers.htpasswd"
done
chmod -R a+rX "$work/logins"

for node in node1 node2; do
    write_ini "$work/$node.ini"
    node_start "$node" "$work/$node.ini" || { fail "$node"; finish; }
done
balancer_start lb node1 node2 || { fail "balancer"; finish; }

# The burst; after a quarter of the posts are answered, node1's PHP-FPM dies.
fpm=${node_fpm_pid[node1]}
php "$server_dir/tests/burst.php" "http://127.0.0.1:$balancer_port" "$records" "$clients" \
    --schools=$schools --out="$work/burst.out" --deadline=150 \
    --at="$((records / 4)):kill -9 \$(pgrep -P $fpm) $fpm" >"$work/burst.log" 2>&1
check "every record answered 200 in the end" 0 $?
cat "$work/burst.log"
pg_alive "$fpm" && fail "node1's PHP-FPM was not killed" || pass
[ -z "$(pgrep -f "pool korvex-${work##*/}-node1")" ] && pass || fail "node1's workers still run"

# Exactly once, per school.
check "records stored" "$records" "$(pg_psql a -d korvex -At -c "SELECT count(*) FROM records")"
check "records stored twice" 0 "$(pg_psql a -d korvex -At -c "SELECT count(*) FROM (SELECT line FROM records GROUP BY school, line HAVING count(*) > 1) d")"

# Every school's download through the balancer (node2 only now): each record once; those
# answered "stored" are there.
for i in $(seq 0 $((schools - 1))); do
    code=$(printf 's%03d' "$i")
    status=$(curl -s --cacert "$work/ca.pem" -u tanar:jelszo -o "$work/$code.dob" -w '%{http_code}' \
        "https://127.0.0.1:$balancer_tls_port/iskola/$code/korvex.dob")
    [ "$status" = 200 ] || fail "download of $code: $status"
    awk -F'\t' -v s="$code" '$1 == s { print $5 }' "$work/burst.out" | sort >"$work/$code.want"
    tr -d '\r' <"$work/$code.dob" | sort >"$work/$code.got"
    check "$code: every record once" "" "$(diff "$work/$code.want" "$work/$code.got" | head -n 3)"
    awk -F'\t' -v s="$code" '$1 == s && $2 == "stored" { print $5 }' "$work/burst.out" | sort >"$work/$code.stored"
    check "$code: every \"stored\" is there" "" "$(comm -23 "$work/$code.stored" "$work/$code.got" | head -n 3)"
    [ "$(grep -c $'\r$' "$work/$code.dob")" = "$(wc -l <"$work/$code.dob")" ] && pass || fail "$code: a line without CR LF"
done
check "no download without a login" 401 "$(curl -s --cacert "$work/ca.pem" -o /dev/null -w '%{http_code}' \
    "https://127.0.0.1:$balancer_tls_port/iskola/s000/korvex.dob")"
check "no download over plain HTTP" 403 "$(curl -s -u tanar:jelszo -o /dev/null -w '%{http_code}' \
    "http://127.0.0.1:$balancer_port/iskola/s000/korvex.dob")"
grep -h 'PHP \(Warning\|Notice\|Fatal\)' "$work"/node*/php-fpm.log "$work"/node*/nginx-error.log 2>/dev/null | head -n 3 |
    { read -r line && fail "PHP complained: $line" || pass; }

finish
