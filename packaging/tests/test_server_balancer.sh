#!/usr/bin/env bash
# The real address of a school's machine behind the balancer: the korvex-server package's
# HAProxy example (haproxy.cfg) in front of one web node of its node example (nginx-node.conf,
# nginx + PHP-FPM), each with only its addresses, ports, paths and certificate changed, on
# addresses of 127.0.0.0/8 of their own: the school's machines 127.0.0.2 and 127.0.0.4, the
# balancer's address towards the node 127.0.0.3. A school's allow file lets in its own machine
# and no other; an X-Forwarded-For that a machine sends itself changes nothing; a machine that
# goes to the node past the balancer is refused; the log of a refused post names the machine,
# not the balancer. The file store serves the posts here (the node's store does not matter for
# the address).
#
# Needs nginx, php-fpm (8.2), php-sqlite3, haproxy, openssl and curl.
# Prints "N passed, M failed" last and exits non-zero when anything failed.

set -u
export LC_ALL=C.UTF-8

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd -- "$here/../.." && pwd)
passed=0
failed=0
work=

stop_all() {
    local pidfile pid
    for pidfile in "$work/haproxy.pid" "$work/nginx.pid" "$work/php-fpm.pid"; do
        pid=$(cat -- "$pidfile" 2>/dev/null) || continue
        [[ $pid =~ ^[0-9]+$ ]] || continue
        kill "$pid" 2>/dev/null
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -f -- "$pidfile"
    done
}
cleanup() {
    if [ -n "$work" ]; then
        stop_all
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

source "$source_dir/tests/support/checks.sh"

for tool in curl openssl php /usr/sbin/nginx /usr/sbin/php-fpm8.2 /usr/sbin/haproxy; do
    command -v "$tool" >/dev/null 2>&1 || {
        fail "$tool is not installed"
        finish
    }
done
work=$(mktemp -d)
chmod 755 "$work"
mkdir -p "$work/www" "$work/etc/iskola" "$work/lib/iskola" "$work/tmp" "$work/php-tmp"
chmod 755 "$work/www" "$work/etc" "$work/lib"
cp -R -- "$source_dir/server/korvex.php" "$source_dir/server/lib" "$work/www/"
root=no
[ "$(id -u)" -eq 0 ] && root=yes
if [ "$root" = yes ]; then
    chown www-data:www-data "$work/lib/iskola" "$work/php-tmp"
    chown root:www-data "$work/etc/iskola"
    chmod 750 "$work/etc/iskola"
fi

free_port() {
    php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
            echo substr($n, strrpos($n, ":") + 1);'
}
node_port=$(free_port) && balancer_port=$(free_port) || {
    fail "no free port"
    finish
}
balancer=127.0.0.3

# replace FILE PATTERN NEW: the lines (without their indent) that match the extended regular
# expression PATTERN, exactly once, replaced by NEW ("-": removed); when the example takes another
# shape, the test stops instead of trying something else.
replace() {
    local file=$1 count
    count=$(sed 's/^[[:space:]]*//' "$file" | grep -cxE -- "$2")
    [ "$count" -eq 1 ] || {
        fail "$(basename "$file"): $count lines like '$2', not 1"
        finish
    }
    PATTERN=$2 NEW=$3 perl -i -ne '
        my $line = $_ =~ s/^\s+|\s+$//gr;
        if ($line !~ /^(?:$ENV{PATTERN})$/) { print; } elsif ($ENV{NEW} ne "-") { print((/^(\s*)/)[0] . "$ENV{NEW}\n"); }' "$file"
}

# --- The node: nginx-node.conf with PHP-FPM ---------------------------------------------------------
site=$work/node.conf
cp -- "$source_dir/packaging/server/nginx-node.conf" "$site"
replace "$site" 'listen 8080;' "listen 127.0.0.1:$node_port;"
replace "$site" 'root /usr/share/korvex-server;' "root $work/www;"
replace "$site" '192\.0\.2\.10 1;' "$balancer 1;"
replace "$site" 'set_real_ip_from 192\.0\.2\.10;' "set_real_ip_from $balancer;"
replace "$site" 'fastcgi_param SCRIPT_FILENAME /usr/share/korvex-server/korvex\.php;' \
    "fastcgi_param SCRIPT_FILENAME $work/www/korvex.php;"
replace "$site" 'fastcgi_pass unix:/run/php/korvex\.sock;' "fastcgi_pass unix:$work/php-fpm.sock;"
# A limit of 6 posts a minute from one address, to try a burst in a few seconds.
cat >"$work/server.ini" <<EOF
schools_dir = $work/lib/iskola
logins_dir = $work/etc/iskola
posts_per_minute = 6
EOF
user_line=
[ "$root" = yes ] && user_line="user www-data www-data;"
cat >"$work/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events {
    worker_connections 64;
}
http {
    access_log $work/nginx-access.log;
    client_body_temp_path $work/tmp/body;
    fastcgi_temp_path $work/tmp/fastcgi;
    proxy_temp_path $work/tmp/proxy;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    include $site;
}
EOF
# nginx-node.conf includes Debian's fastcgi_params by a relative name.
ln -sfn /etc/nginx/fastcgi_params "$work/fastcgi_params"
fpm_user=
[ "$root" = yes ] && fpm_user="user = www-data
group = www-data
listen.owner = www-data
listen.group = www-data"
cat >"$work/php-fpm.conf" <<EOF
[global]
pid = $work/php-fpm.pid
error_log = $work/php-fpm.log
daemonize = yes
[korvex-balancer-${work##*/}]
$fpm_user
listen = $work/php-fpm.sock
listen.mode = 0660
pm = static
pm.max_children = 2
catch_workers_output = yes
env[KORVEX_SERVER_CONFIG] = $work/server.ini
; The counts of posts a minute in a temporary folder of this test's own.
php_admin_value[sys_temp_dir] = $work/php-tmp
EOF
/usr/sbin/php-fpm8.2 -y "$work/php-fpm.conf" >>"$work/php-fpm.log" 2>&1 || {
    fail "php-fpm did not start: $(tail -n 5 "$work/php-fpm.log")"
    finish
}
/usr/sbin/nginx -e "$work/nginx-error.log" -c "$work/nginx.conf" >>"$work/nginx-error.log" 2>&1 || {
    fail "nginx did not start: $(tail -n 5 "$work/nginx-error.log")"
    finish
}

# --- The balancer: haproxy.cfg's frontend and backend, with a frame of our own -----------------------
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$work/key.pem" -out "$work/ca.pem" >"$work/openssl.log" 2>&1 || {
    fail "openssl: $(cat "$work/openssl.log")"
    finish
}
cat "$work/ca.pem" "$work/key.pem" >"$work/haproxy.pem"
example=$work/haproxy-example.cfg
cp -- "$source_dir/packaging/server/haproxy.cfg" "$example"
replace "$example" 'bind :443 ssl crt /etc/haproxy/korvex\.pem curves X25519:P-256' \
    "bind 127.0.0.1:$balancer_port ssl crt $work/haproxy.pem curves X25519:P-256"
replace "$example" 'acl schools src 192\.0\.2\.0/24 127\.0\.0\.1 ::1' 'acl schools src 127.0.0.0/8'
# The nodes: the first is ours, reached from the balancer's address; the second is not there.
replace "$example" 'server node1 192\.0\.2\.11:8080 .*' "server node1 127.0.0.1:$node_port source $balancer check inter 500ms fall 2 rise 1"
replace "$example" 'server node2 192\.0\.2\.12:8080 .*' -
# (The database's port for the nodes, listen korvex_db, is the PostgreSQL tests'.)
sed -i '/^# The database, for the nodes/,$d' "$example"
{
    cat <<EOF
global
    maxconn 256
    pidfile $work/haproxy.pid
defaults
    mode http
    timeout connect 2s
    timeout client 30s
    timeout server 30s
EOF
    cat "$example"
} >"$work/haproxy.cfg"
/usr/sbin/haproxy -D -f "$work/haproxy.cfg" >"$work/haproxy.log" 2>&1 || {
    fail "haproxy did not start: $(cat "$work/haproxy.log")"
    finish
}
for _ in $(seq 1 100); do
    curl -s -o /dev/null --cacert "$work/ca.pem" --interface 127.0.0.2 "https://127.0.0.1:$balancer_port/" && break
    sleep 0.1
done

# --- A school with its own address and a posting key ------------------------------------------------
export KORVEX_SERVER_CONFIG=$work/server.ini
A=031234
out=$(php "$source_dir/server/korvex-server" add-school "$A" "Petőfi Sándor Általános Iskola" 2>&1)
key=$(sed -n 's/^Posting key of its PCs: //p' <<<"$out")
check "the school is added with a key" "yes" "$([[ $key =~ ^[A-Za-z0-9]{32}$ ]] && echo yes)"
printf '# the school building\n127.0.0.2\n127.0.0.5\n127.0.0.6\n' >"$work/etc/iskola/$A/allow"
[ "$root" = yes ] && chgrp www-data "$work/etc/iskola/$A/allow" && chmod 640 "$work/etc/iskola/$A/allow"
db=$work/lib/iskola/$A/korvex.dob
record() { printf 'e,2021/2022,4,%s,2012.05.03.,%s,40,35,38,30,33,30,25,20,22,18' "$1" "$2"; }

# post FROM URL NAME [curl options...]: a post from the machine FROM; sets $code
post() {
    local from=$1 url=$2 name=$3
    shift 3
    code=$(curl -s --cacert "$work/ca.pem" --interface "$from" -o "$work/body" -w '%{http_code}' --max-time 20 \
        -H "Korvex-Key: $key" "$@" --data-urlencode "korvex=$(record "$name" 12312312312)" "$url")
}
through=https://127.0.0.1:$balancer_port/iskola/$A/korvex.php
past=http://127.0.0.1:$node_port/iskola/$A/korvex.php

# label | from | through the balancer or past it | X-Forwarded-For sent by the machine | answer
row=0
while IFS='|' read -r label from way forged want; do
    [ -n "$label" ] || continue
    row=$((row + 1))
    name="Cím $(printf "\\x$(printf %x $((96 + row)))")bc"
    url=$through
    [ "$way" = past ] && url=$past
    forged_args=()
    [ -n "$forged" ] && forged_args=(-H "X-Forwarded-For: $forged")
    before=$(stat -c %s "$db")
    post "$from" "$url" "$name" "${forged_args[@]}"
    check "$label" "$want" "$code"
    if [ "$want" = 200 ]; then
        check "$label: stored" "1" "$(grep -c "$name" "$db")"
    else
        check "$label: nothing stored" "$before" "$(stat -c %s "$db")"
    fi
done <<ROWS
the school's machine, through the balancer|127.0.0.2|through||200
another machine, through the balancer|127.0.0.4|through||403
another machine that names the school's machine|127.0.0.4|through|127.0.0.2|403
another machine that names it twice|127.0.0.4|through|127.0.0.2, 127.0.0.2|403
the school's machine naming another|127.0.0.2|through|127.0.0.4|200
the school's machine, past the balancer|127.0.0.2|past|127.0.0.2|403
a machine naming the balancer, past it|127.0.0.4|past|$balancer|403
ROWS

# The log of a refused post names the machine behind the balancer, not the balancer.
post 127.0.0.2 "$through" "Kulcs Nélkül" -H "Korvex-Key: rossz"
check "a wrong key through the balancer" "403" "$code"
sleep 0.2
check "its log line names the school's machine" "1" "$(grep -c "school $A: a post from 127.0.0.2 refused" "$work/nginx-error.log")"
check "and not the balancer" "0" "$(grep -c "a post from $balancer" "$work/nginx-error.log")"

# A burst from one machine of the school: beyond the limit 429, stored nowhere, one line in the
# log for the whole burst; the school's other machine goes on. The bucket fills again at 6 a
# minute, so a slow machine may see one more post through for every 10 seconds of the burst.
start=$(date +%s)
answers=
for i in $(seq 1 10); do
    post 127.0.0.6 "$through" "Sok Küldő $(printf "\\x$(printf %x $((96 + i)))")"
    answers+="$code "
done
elapsed=$(($(date +%s) - start))
taken=$(grep -o 200 <<<"$answers" | wc -l)
check "a burst: the first six taken" "200 200 200 200 200 200" "$(cut -d' ' -f1-6 <<<"$answers" | sed 's/ $//')"
check "a burst: the rest 429 (but for the bucket's refill): $answers" "yes" \
    "$([ "$taken" -ge 6 ] && [ "$taken" -le $((6 + elapsed / 10)) ] && [ "$(grep -o 429 <<<"$answers" | wc -l)" -eq $((10 - taken)) ] && echo yes)"
check "a burst: only what was taken stored" "$taken" "$(grep -c 'Sok Küldő' "$db")"
sleep 0.2
check "a burst: one line in the log" "1" "$(grep -c 'posts from 127.0.0.6 refused: more than 6 a minute' "$work/nginx-error.log")"
post 127.0.0.5 "$through" "Másik Gép"
check "the school's other machine meanwhile" "200" "$code"
code=$(curl -s --cacert "$work/ca.pem" --interface 127.0.0.6 -o /dev/null -D "$work/head" -w '%{http_code}' \
    -H "Korvex-Key: $key" --data-urlencode "korvex=$(record "Még Egy" 12312312312)" "$through")
check "429 says when to try again" "429 60" "$code $(sed -n 's/^Retry-After: *//Ip' "$work/head" | tr -d '\r')"
check "still one line in the log" "1" "$(grep -c 'posts from 127.0.0.6 refused' "$work/nginx-error.log")"
# A limit that is no number: the configuration is wrong (500), no post is taken unlimited.
sed -i 's/^posts_per_minute = .*/posts_per_minute = sok/' "$work/server.ini"
post 127.0.0.5 "$through" "Rossz Beállítás"
check "a limit that is no number" "500" "$code"

stop_all
finish
