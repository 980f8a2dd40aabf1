#!/usr/bin/env bash
# The korvex-server package's database behind a teacher's login: its nginx example, run by
# tests/support/korvex_nginx.sh (nginx and PHP-FPM on a free port of 127.0.0.1, only ports, paths
# and the certificate changed), tried with curl as a pupil and a technician would, with the
# README's commands for the teachers' password file; and the file as the package's postinst
# makes it (as root, in a mount namespace of its own, so the machine's /etc stays untouched).
# The Apache example too, behind Apache with the same PHP-FPM, only its paths and ports changed.
#
# Needs nginx, apache2, php-fpm, php-sqlite3, openssl, apache2-utils (htpasswd) and curl.
# Prints "N passed, M failed" last and exits non-zero when anything failed.

set -u
export LC_ALL=C.UTF-8

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd -- "$here/../.." && pwd)
server_script=$source_dir/tests/support/korvex_nginx.sh
passed=0
failed=0
work=

cleanup() {
    [ -n "$work" ] && bash "$source_dir/tests/support/korvex_apache.sh" stop "$work/apache" >/dev/null 2>&1
    [ -n "$work" ] && bash "$server_script" stop "$work/server" >/dev/null 2>&1
    [ -n "$work" ] && rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

source "$source_dir/tests/support/checks.sh"

for tool in curl htpasswd openssl php /usr/sbin/apache2; do
    command -v "$tool" >/dev/null 2>&1 || {
        fail "$tool is not installed"
        finish
    }
done
work=$(mktemp -d)
chmod 755 "$work"

port=$(bash "$server_script" start "$work/server" 2>"$work/start.log") || {
    fail "the server did not start: $(cat "$work/start.log")"
    finish
}
base=https://127.0.0.1:$port
passwords=$work/server/etc/teachers.htpasswd
database=$work/server/lib/korvex.dob

# get PATH [curl options...]: sets $code; the answer's body in $work/body, its head in $work/head
get() {
    local path=$1
    shift
    code=$(curl -s --cacert "$work/server/ca.pem" -o "$work/body" -D "$work/head" -w '%{http_code}' --max-time 20 \
        "$@" "$base/$path")
}
header() { sed -n "s/^$1: *//Ip" "$work/head" | tr -d '\r'; }

# --- Without a login: the database is refused, posts are stored ----------------------------------
record='e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18'
get korvex.php --data-urlencode "korvex=$record"
check "a post without a login is stored" "200" "$code"
check "the stored record" "$record" "$(tr -d '\r' <"$database")"
get korvex.dob
check "the database without a login" "401" "$code"
check "its challenge" 'Basic realm="KORVEX"' "$(header WWW-Authenticate)"
check "nothing of the database in the refusal" "" "$(grep -o 'Aaa Bbb' "$work/body")"
get korvex.dob -u 'tanar:titok'
check "an empty password file lets nobody in" "401" "$code"
for path in korvex-index/korvex.sqlite korvex-index/ index.php ''; do
    get "$path"
    check "/$path unreachable" "404" "$code"
done
get korvex.php
check "korvex.php takes posts only" "405" "$code"
code=$(curl -s -o "$work/body" -D "$work/head" -w '%{http_code}' --max-time 20 "http://127.0.0.1:$port/korvex.dob")
check "plain HTTP gets no challenge" "400 " "$code $(header WWW-Authenticate)"

# --- The technician's steps ----------------------------------------------------------------------
owner() { stat -c '%U:%G %a' "$passwords"; }
htpasswd -B -b "$passwords" kovacs.eva 'régi jelszó' 2>/dev/null
get korvex.dob -u 'kovacs.eva:régi jelszó'
check "a teacher added with htpasswd -B" "200" "$code"
if cmp -s "$work/body" "$database"; then pass; else fail "the download differs from the database"; fi
check "served as UTF-8 text" "text/plain; charset=utf-8 nosniff" \
    "$(header Content-Type) $(header X-Content-Type-Options)"
get korvex.dob -u 'kovacs.eva:rossz'
check "a wrong password" "401" "$code"
get korvex.dob -u 'Kovacs.eva:régi jelszó'
check "the name's letter case counts" "401" "$code"

htpasswd -B -b "$passwords" kovacs.eva 'új jelszó' 2>/dev/null
get korvex.dob -u 'kovacs.eva:új jelszó'
check "the changed password" "200" "$code"
get korvex.dob -u 'kovacs.eva:régi jelszó'
check "the old password after the change" "401" "$code"

# Accented names and passwords: UTF-8, as the program sends them; the same in Latin-1 is refused.
printf '%s:%s\n' 'Nagy Ödön' "$(printf 'tükörfúrógép\ntükörfúrógép\n' | openssl passwd -6 -stdin | head -n 1)" >>"$passwords"
htpasswd -B -b "$passwords" 'Kovács Éva' 'árvíztűrő' 2>/dev/null
get korvex.dob -u 'Nagy Ödön:tükörfúrógép'
check "an accented teacher added with openssl" "200" "$code"
get korvex.dob -u 'Kovács Éva:árvíztűrő'
check "an accented teacher added with htpasswd" "200" "$code"
get korvex.dob -u "$(printf 'Nagy \xd6d\xf6n:t\xfck\xf6rf\xfar\xf3g\xe9p')"
check "the same login in Latin-1" "401" "$code"
check "who may read" "kovacs.eva,Nagy Ödön,Kovács Éva" "$(cut -d: -f1 "$passwords" | paste -sd,)"

htpasswd -D "$passwords" kovacs.eva 2>/dev/null
get korvex.dob -u 'kovacs.eva:új jelszó'
check "a removed teacher (htpasswd -D)" "401" "$code"
sed -i '/^Nagy Ödön:/d' "$passwords"
get korvex.dob -u 'Nagy Ödön:tükörfúrógép'
check "a removed teacher (sed)" "401" "$code"
get korvex.dob -u 'Kovács Éva:árvíztűrő'
check "the others stay" "200" "$code"
if [ "$(id -u)" -eq 0 ]; then
    check "htpasswd keeps the file's owner and mode" "root:www-data 640" "$(owner)"
fi

# --- The Apache example -------------------------------------------------------------------------
# Behind Apache, with the same files, password file and PHP-FPM: the example with only its paths
# changed (tests/support/korvex_apache.sh checks that), HTTPS on one port and plain HTTP on
# another, the modules of a fresh Debian Apache and of the README's step.
apache=$work/apache
if ! ports=$(bash "$source_dir/tests/support/korvex_apache.sh" start "$apache" "$work/server" 2>"$work/apache.log"); then
    fail "Apache did not start: $(cat "$work/apache.log")"
else
    read -r tls_port plain_port <<<"$ports"
    pass
    base=https://127.0.0.1:$tls_port/korvex
    record2='v,2021/2022,1,Kovács Éva,2014.01.02.,33333333333,5,4,3,2,1,0,0,0,0,0'
    get korvex.php --data-urlencode "korvex=$record2"
    check "Apache: a post without a login is stored" "200 $record2" "$code $(tail -n 1 "$database" | tr -d '\r')"
    get korvex.dob
    check "Apache: the database without a login" "401 Basic realm=\"KORVEX\"" "$code $(header WWW-Authenticate)"
    get korvex.dob -u 'Kovács Éva:árvíztűrő'
    check "Apache: an accented teacher" "200" "$code"
    if cmp -s "$work/body" "$database"; then pass; else fail "Apache: the download differs from the database"; fi
    check "Apache: served as UTF-8 text" "text/plain; charset=utf-8 nosniff" \
        "$(header Content-Type) $(header X-Content-Type-Options)"
    get korvex.dob -u 'Kovács Éva:rossz'
    check "Apache: a wrong password" "401" "$code"
    get korvex.dob -u "$(printf 'Kov\xe1cs \xc9va:\xe1rv\xedzt\xfbr\xf5')"
    check "Apache: the same login in Latin-2 bytes" "401" "$code"
    for path in korvex-index/korvex.sqlite korvex-index/ ''; do
        get "$path"
        check "Apache: /korvex/$path unreachable" "403" "$code"
    done
    # Over plain HTTP the database is refused before any login is asked for.
    base=http://127.0.0.1:$plain_port/korvex
    get korvex.dob
    check "Apache: plain HTTP is refused without a challenge" "403 " "$code $(header WWW-Authenticate)"
    get korvex.dob -u 'Kovács Éva:árvíztűrő'
    check "Apache: plain HTTP is refused with a login too" "403" "$code"
    before=$(stat -c %s "$database")
    get korvex.php --data-urlencode "korvex=${record2/Kovács Éva/Sima Szöveg}"
    check "Apache: a post over plain HTTP is refused" "403 $before" "$code $(stat -c %s "$database")"
    bash "$source_dir/tests/support/korvex_apache.sh" stop "$apache"
fi

# --- The password file as the package makes it ---------------------------------------------------
# postinst and postrm run in a mount namespace: /etc is an overlay whose changes land in $work,
# /var/lib and /var/log empty tmpfs.
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    echo "The package's postinst is tried only as root with mount namespaces; skipped here." >&2
else
    mkdir -p "$work/etc-upper" "$work/etc-work"
    # shellcheck disable=SC2016
    out=$(unshare -m sh -c '
        set -e
        mount -t overlay overlay -o "lowerdir=/etc,upperdir=$1/etc-upper,workdir=$1/etc-work" /etc
        mount -t tmpfs tmpfs /var/lib
        mount -t tmpfs tmpfs /var/log
        sh "$2/postinst" configure
        stat -c "%U:%G %a %s" /etc/korvex-server/teachers.htpasswd /var/lib/korvex-server/korvex.dob
        stat -c "%U:%G %a" /var/log/korvex-server
        stat -c "%U:%G %a %s" /var/log/korvex-server/audit.log
        grep -c "rotate 24" /etc/logrotate.d/korvex-server
        echo "kovacs.eva:x" >>/etc/korvex-server/teachers.htpasswd
        sh "$2/postinst" configure
        cat /etc/korvex-server/teachers.htpasswd
        sh "$2/postrm" remove
        test -e /etc/korvex-server/teachers.htpasswd && echo kept after remove
        sh "$2/postrm" purge
        test -e /etc/korvex-server || echo gone after purge
        test -e /etc/logrotate.d/korvex-server || echo rotation gone after purge
        test -e /var/log/korvex-server/audit.log && echo audit log kept after purge
    ' sh "$work" "$source_dir/packaging/server" 2>&1)
    check "postinst and postrm" "root:www-data 640 0
www-data:www-data 640 0
www-data:adm 2750
www-data:adm 640 0
1
kovacs.eva:x
kept after remove
korvex-server: the results stay in /var/lib/korvex-server/korvex.dob;
korvex-server: to remove them for good: rm -r /var/lib/korvex-server
gone after purge
rotation gone after purge
audit log kept after purge" "$out"
fi

finish
