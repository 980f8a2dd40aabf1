#!/usr/bin/env bash
# Two web nodes (nginx + PHP-FPM) behind HAProxy, sharing nothing but PostgreSQL:
#  - a burst of posts from many clients to several schools, during which one node's PHP-FPM is
#    killed (kill -9 of its master and workers); every post that got no answer or an error is
#    sent again, as the program's upload list would;
#  - afterwards every record is stored exactly once, and every one answered "stored" is in its
#    school's download (over HTTPS with a teacher's login, through the remaining node).
# Needs postgresql-15, nginx, php-fpm, php-pgsql, haproxy, openssl, apache2-utils (htpasswd),
# curl. Prints "N passed, M failed" last.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
source "$server_dir/tests/pg_support.sh"
pg_test_begin /usr/sbin/nginx /usr/sbin/php-fpm8.2 /usr/sbin/haproxy /usr/bin/htpasswd
records=${KORVEX_TEST_RECORDS:-1200}
clients=${KORVEX_TEST_CLIENTS:-40}
schools=6

# One cluster; each node's configuration its own, with the teachers' logins (the one school's
# and each school's, made by korvex-server add-school).
pg_init a && pg_start a && pg_app_role a || { fail "no cluster"; finish; }
pg_web $schools a || finish

# The burst; after a quarter of the posts are answered, node1's PHP-FPM dies.
fpm=${node_fpm_pid[node1]}
pg_burst "$records" "$clients" $schools $((records / 4)) "kill -9 \$(pgrep -P $fpm) $fpm"
pg_alive "$fpm" && fail "node1's PHP-FPM was not killed" || pass
[ -z "$(pgrep -f "pool korvex-${work##*/}-node1")" ] && pass || fail "node1's workers still run"

# Exactly once, per school.
check "records stored" "$records" "$(pg_psql a -d korvex -At -c "SELECT count(*) FROM records")"
check "records stored twice" 0 "$(pg_psql a -d korvex -At -c "SELECT count(*) FROM (SELECT line FROM records GROUP BY school, line HAVING count(*) > 1) d")"

# Every school's download through the balancer (node2 only now): each record once; those
# answered "stored" are there.
pg_check_downloads $schools "$work/burst.out"
check "no download without a login" 401 "$(curl -s --cacert "$work/ca.pem" -o /dev/null -w '%{http_code}' \
    "https://127.0.0.1:$balancer_tls_port/iskola/s000/korvex.dob")"
check "no download over plain HTTP" 403 "$(curl -s -u tanar:jelszo -o /dev/null -w '%{http_code}' \
    "http://127.0.0.1:$balancer_port/iskola/s000/korvex.dob")"
grep -h 'PHP \(Warning\|Notice\|Fatal\)' "$work"/node*/php-fpm.log "$work"/node*/nginx-error.log 2>/dev/null | head -n 3 |
    { read -r line && fail "PHP complained: $line" || pass; }

finish
