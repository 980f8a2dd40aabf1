#!/usr/bin/env bash
# One server, many schools: two schools added with server/korvex-server on one server, behind
# the korvex-server package's nginx example (tests/support/korvex_nginx.sh) and then its Apache
# example (tests/support/korvex_apache.sh), with the same files and PHP-FPM. Posts land at the
# school of their path; each school's download holds its own records only, byte for byte what a
# server of that school alone (the server's one school, fed the same posts) hands out; a login
# of one school is refused at another; every bad path, login, method and address is answered
# clearly, writes nothing and shows nothing of any school. The technician's commands of the
# README: add a school, its teachers, its ranges, move a school's korvex.dob in, remove a school.
#
# Needs nginx, apache2, php-fpm, php-sqlite3, openssl, apache2-utils (htpasswd) and curl.
# Prints "N passed, M failed" last and exits non-zero when anything failed.

set -u
export LC_ALL=C.UTF-8

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd -- "$here/../.." && pwd)
nginx_script=$source_dir/tests/support/korvex_nginx.sh
apache_script=$source_dir/tests/support/korvex_apache.sh
passed=0
failed=0
work=

cleanup() {
    if [ -n "$work" ]; then
        bash "$apache_script" stop "$work/apache" >/dev/null 2>&1
        bash "$apache_script" stop "$work/apache-bare" >/dev/null 2>&1
        bash "$apache_script" stop "$work/apache-remoteip" >/dev/null 2>&1
        bash "$nginx_script" stop "$work/server" >/dev/null 2>&1
        rm -rf -- "$work"
    fi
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

port=$(bash "$nginx_script" start "$work/server" 2>"$work/start.log") || {
    fail "the server did not start: $(cat "$work/start.log")"
    finish
}
srv=$work/server
export KORVEX_SERVER_CONFIG=$srv/etc/server.ini
korvex_server() { php "$source_dir/server/korvex-server" "$@"; }

# --- The technician adds two schools and their teachers ------------------------------------------
A=031234
B=aranyj
out=$(korvex_server add-school "$A" "Petőfi Sándor Általános Iskola" 2>&1)
check "add-school prints the PCs' ServerURL" "ServerURL of its PCs: https://127.0.0.1:$port/iskola/$A/" \
    "$(grep '^ServerURL' <<<"$out")"
out_b=$(korvex_server add-school "$B" "Arany János Iskola" 2>&1)
# Each school's posting key, printed with its ServerURL and the lines of korvex.ini that carry it.
key_a=$(sed -n 's/^Posting key of its PCs: //p' <<<"$out")
key_b=$(sed -n 's/^Posting key of its PCs: //p' <<<"$out_b")
check "add-school prints a key of 32 letters and digits" "yes yes" \
    "$([[ $key_a =~ ^[A-Za-z0-9]{32}$ ]] && echo yes) $([[ $key_b =~ ^[A-Za-z0-9]{32}$ ]] && echo yes)"
check "each school a key of its own" "yes" "$([ "$key_a" != "$key_b" ] && echo yes)"
check "the key's lines of korvex.ini, encoded as the passwords are" "[KORVEX Posting Key]|$key_a" \
    "$(grep -A1 -x '\[KORVEX Posting Key\]' <<<"$out" | sed 's/^Key=//' |
        php -r '$l = file("php://stdin", FILE_IGNORE_NEW_LINES); echo $l[0], "|";
                foreach (explode(",", $l[1]) as $n) echo chr(65535 - (int) $n);')"
check "posting-key prints the key" "$key_a" "$(korvex_server posting-key "$A" | sed -n 's/^Posting key of its PCs: //p')"
check "posting-key of no school" "1" "$(korvex_server posting-key 031299 >/dev/null 2>&1; echo $?)"
if [ "$(id -u)" -eq 0 ]; then
    check "the key: root's, readable by the web server only" "root:www-data 640" \
        "$(stat -c '%U:%G %a' "$srv/etc/iskola/$A/posting.key")"
fi
check "add-school of a school that is there" "1" "$(korvex_server add-school "$B" "x" >/dev/null 2>&1; echo $?)"
for code in ../x .a ABC "a/b" "$(printf 'a%.0s' {1..33})" "" "a b"; do
    check "add-school refuses the code '$code'" "1 no" \
        "$(korvex_server add-school "$code" "x" >/dev/null 2>&1; echo $?) $([ -e "$srv/lib/iskola/$code" ] && [ -n "$code" ] && echo yes || echo no)"
done
check "the teachers' files as the package makes the one school's" "0 0" \
    "$(stat -c %s "$srv/etc/iskola/$A/teachers.htpasswd") $(stat -c %s "$srv/etc/iskola/$B/teachers.htpasswd")"
if [ "$(id -u)" -eq 0 ]; then
    check "owners: the logins root's and the web server's, the results PHP's" \
        "root:www-data 640 www-data:www-data 600" \
        "$(stat -c '%U:%G %a' "$srv/etc/iskola/$A/teachers.htpasswd") $(stat -c '%U:%G %a' "$srv/lib/iskola/$A/korvex.dob")"
fi
htpasswd -B -b "$srv/etc/iskola/$A/teachers.htpasswd" anna 'A jelszava' 2>/dev/null
htpasswd -B -b "$srv/etc/iskola/$B/teachers.htpasswd" 'Béla' 'B jelszava' 2>/dev/null
htpasswd -B -b "$srv/etc/teachers.htpasswd" egy 'egy jelszava' 2>/dev/null
login_a='anna:A jelszava'
login_b='Béla:B jelszava'
login_one='egy:egy jelszava'

one_db=$srv/lib/korvex.dob
a_db=$srv/lib/iskola/$A/korvex.dob
b_db=$srv/lib/iskola/$B/korvex.dob

# request METHOD PATH [curl options...]: sets $code, the body in $work/body, the head in $work/head
request() {
    local method=$1 path=$2
    shift 2
    code=$(curl -s --path-as-is --cacert "$srv/ca.pem" -o "$work/body" -D "$work/head" -w '%{http_code}' \
        --max-time 20 -X "$method" "$@" "$base$path")
}
# post PATH RECORD [curl options...]: with the posting key of the path's school
post() {
    local path=$1 record=$2 key=()
    shift 2
    case $path in
        "iskola/$A/"*) key=(-H "Korvex-Key: $key_a") ;;
        "iskola/$B/"*) key=(-H "Korvex-Key: $key_b") ;;
    esac
    request POST "$path" "${key[@]}" "$@" --data-urlencode "korvex=$record"
}
errors() { cat "$srv/nginx-error.log" "$work/apache/error.log" 2>/dev/null; }
header() { sed -n "s/^$1: *//Ip" "$work/head" | tr -d '\r'; }
written() { stat -c '%s %Y' -- "$one_db" "$a_db" "$b_db"; }  # the files only grow
record() { printf 'e,2021/2022,4,%s,2012.05.03.,%s,40,35,38,30,33,30,25,20,22,18' "$1" "$2"; }

# run NAME BASE PLAIN: every check against one web server; PLAIN is its plain-HTTP address or ''.
run() {
    local name=$1 plain=$3 before row label method path login want_nginx want_apache want
    base=$2
    local ra1 ra2 rb1 shared
    ra1=$(record "Kiss Anna $name" 11111111111)
    ra2=$(record "Kovács Ödön $name" 22222222222)
    rb1=$(record "Nagy Béla $name" 33333333333)
    shared=$(record "Szabó Éva $name" 44444444444)

    # Posts land at the school of the path; the one school gets A's posts too, as a server of A
    # alone would.
    post "iskola/$A/korvex.php" "$ra1"
    check "$name: a post to A" "200 stored" "$code $(cat "$work/body")"
    post "iskola/$B/korvex.php" "$rb1"
    check "$name: a post to B" "200 stored" "$code $(cat "$work/body")"
    post "iskola/$A/korvex.php" "$ra1"
    check "$name: A's record again" "200 already stored" "$code $(cat "$work/body")"
    post "iskola/$B/korvex.php" "$shared"
    check "$name: a record to B" "200 stored" "$code $(cat "$work/body")"
    post "iskola/$A/korvex.php" "$shared"
    check "$name: B's record posted to A is A's record" "200 stored" "$code $(cat "$work/body")"
    post "iskola/$A/korvex.php" "$ra2"
    for r in "$ra1" "$shared" "$ra2"; do post korvex.php "$r"; done
    check "$name: A holds its own records" "$ra1|$shared|$ra2" "$(grep "$name" "$a_db" | tr -d '\r' | paste -sd'|')"
    check "$name: B holds its own records" "$rb1|$shared" "$(grep "$name" "$b_db" | tr -d '\r' | paste -sd'|')"

    # A school with a posting key takes a post only with its own key: 403 otherwise, nothing
    # written, one line in the error log naming the address, never the record nor a key.
    # label | Korvex-Key header (none: not sent)
    local lines_before key_row header_args
    while IFS='|' read -r label key_row; do
        [ -n "$label" ] || continue
        header_args=()
        case $key_row in
            none) ;;
            '') header_args=(-H "Korvex-Key;") ;;  # curl's way of sending a header with no value
            *) header_args=(-H "Korvex-Key: $key_row") ;;
        esac
        before=$(written)
        lines_before=$(errors | wc -l)
        request POST "iskola/$A/korvex.php" "${header_args[@]}" --data-urlencode "korvex=$(record "Kulcs Nélkül $name" 13131313131)"
        check "$name: a post to A $label" "403 this school takes posts only with its posting key" "$code $(cat "$work/body")"
        check "$name: a post to A $label: nothing written" "$before" "$(written)"
        sleep 0.2
        check "$name: a post to A $label: the log names the address" "1" \
            "$(errors | tail -n +$((lines_before + 1)) | grep -c "school $A: a post from 127.0.0.1 refused")"
        check "$name: a post to A $label: the log shows no record, no key" "" \
            "$(errors | grep -a -o -e 'Kulcs Nélkül' -e "$key_a" -e "$key_b" | head -n 1)"
    done <<ROWS
without the key|none
with an empty key|
with B's key|$key_b
with its key cut short|${key_a:0:31}
with its key and one letter more|${key_a}x
with its key in other letter case|${key_a^^}
with its key twice|$key_a,$key_a
ROWS
    request POST "iskola/$B/korvex.php" -H "Korvex-Key: $key_a" --data-urlencode "korvex=$(record "Kulcs Nélkül $name" 13131313131)"
    check "$name: A's key at B" "403" "$code"
    check "$name: nothing of the refused posts stored" "" "$(grep -a 'Kulcs Nélkül' "$a_db" "$b_db")"

    # Each school's download, with its teacher's login: its records, byte for byte.
    request GET "iskola/$A/korvex.dob" -u "$login_a"
    check "$name: A's download" "200 text/plain; charset=utf-8 nosniff" \
        "$code $(header Content-Type) $(header X-Content-Type-Options)"
    if cmp -s "$work/body" "$a_db" && cmp -s "$work/body" "$one_db"; then pass; else
        fail "$name: A's download differs from its file or from a server of A alone"; fi
    request GET korvex.dob -u "$login_one"
    if cmp -s "$work/body" "$one_db"; then pass; else fail "$name: the one school's download differs"; fi
    request GET "iskola/$B/korvex.dob" -u "$login_b"
    check "$name: B's download" "200" "$code"
    if cmp -s "$work/body" "$b_db"; then pass; else fail "$name: B's download differs from its file"; fi
    check "$name: nothing of A in B's download" "" "$(grep -e 'Kiss Anna' -e 'Ödön' "$work/body")"
    request HEAD "iskola/$B/korvex.dob" -u "$login_b" -I
    check "$name: HEAD, no records" "200 0" "$code $(grep -c 'Béla' "$work/body")"
    if [ "$name" = nginx ]; then
        # Apache sends what PHP-FPM hands it in chunks, without the length.
        check "$name: the download's length" "$(stat -c %s "$b_db")" "$(header Content-Length)"
    fi
    request GET "iskola/$A/korvex.dob" -u "$login_a" -r 0-9
    check "$name: a byte range" "206 bytes 0-9/$(stat -c %s "$a_db") $(head -c 10 "$a_db")" \
        "$code $(header Content-Range) $(cat "$work/body")"
    request GET "iskola/$A/korvex.dob" -u "$login_a" -r 99999999-
    check "$name: a range beyond the end" "416" "$code"

    # Bad requests: a clear answer, nothing written, nothing of any school shown.
    # label | method | path | login | nginx | Apache
    while IFS='|' read -r label method path login want_nginx want_apache; do
        [ -n "$label" ] || continue
        want=$want_nginx
        [ "$name" = Apache ] && want=$want_apache
        local auth=()
        case $login in
            A) auth=(-u "$login_a") ;;
            B) auth=(-u "$login_b") ;;
            one) auth=(-u "$login_one") ;;
        esac
        before=$(written)
        if [ "$method" = POST ]; then
            request POST "$path" "${auth[@]}" --data-urlencode "korvex=$(record "Rossz Hely $name" 55555555555)"
        else
            request "$method" "$path" "${auth[@]}"
        fi
        check "$name: $label" "$want" "$code"
        check "$name: $label: nothing written" "$before" "$(written)"
        check "$name: $label: nothing shown" "" "$(grep -a -o -e 'Kiss Anna' -e 'Nagy Béla' -e 'Szabó Éva' "$work/body" | head -n 1)"
        if [ "$want" = 401 ]; then
            check "$name: $label: the challenge" 'Basic realm="KORVEX"' "$(header WWW-Authenticate)"
        fi
    done <<ROWS
a school that is not there, post|POST|iskola/031299/korvex.php|-|404|404
a school that is not there, download|GET|iskola/031299/korvex.dob|A|404|404
A's login at B|GET|iskola/$B/korvex.dob|A|401|401
B's login at A|GET|iskola/$A/korvex.dob|B|401|401
the one school's login at A|GET|iskola/$A/korvex.dob|one|401|401
A's login at the one school|GET|korvex.dob|A|401|401
no login at A|GET|iskola/$A/korvex.dob|-|401|401
.. as the code, post|POST|iskola/../korvex.php|-|404|404
.. as the code, download|GET|iskola/../korvex.dob|one|404|404
.. after the code|GET|iskola/$A/../$B/korvex.dob|A|404|404
%2e%2e as the code, post|POST|iskola/%2e%2e/korvex.php|-|404|404
%2e%2e as the code, download|GET|iskola/%2e%2e/korvex.dob|one|404|404
%2e%2e to another school|GET|iskola/$A/%2e%2e/$B/korvex.dob|A|404|404
/ in the code|POST|iskola/$A/x/korvex.php|-|404|404
%2f in the code|POST|iskola/$A%2fkorvex.php|-|404|404
%2f before the code|GET|iskola/%2f$A/korvex.dob|A|404|404
NUL in the code|POST|iskola/$A%00/korvex.php|-|400|404
a dot at the start|POST|iskola/.$A/korvex.php|-|404|404
upper-case letters|POST|iskola/ARANYJ/korvex.php|-|404|404
an escaped letter|GET|iskola/%61ranyj/korvex.dob|B|404|404
longer than 32|POST|iskola/$(printf 'a%.0s' {1..33})/korvex.php|-|404|404
the school's other files|GET|iskola/$A/name|A|404|404
the school's index|GET|iskola/$A/korvex-index/korvex.sqlite|A|404|404
another method on korvex.php|PUT|iskola/$A/korvex.php|-|405|405
a post to korvex.dob|POST|iskola/$A/korvex.dob|A|405|405
ROWS

    # A school's own address range: from elsewhere neither its posts nor its download.
    printf '# only the school building\n192.0.2.0/24\n' >"$srv/etc/iskola/$B/allow"
    before=$(written)
    post "iskola/$B/korvex.php" "$(record "Kívül Álló $name" 66666666666)"
    check "$name: a post from outside B's range" "403" "$code"
    request GET "iskola/$B/korvex.dob" -u "$login_b"
    check "$name: B's download from outside its range" "403" "$code"
    check "$name: outside the range: nothing written" "$before" "$(written)"
    post "iskola/$A/korvex.php" "$(record "Belül Álló $name" 66666666666)"
    check "$name: A has no range of its own" "200" "$code"
    post korvex.php "$(record "Belül Álló $name" 66666666666)"
    printf '127.0.0.0/8\n' >"$srv/etc/iskola/$B/allow"
    post "iskola/$B/korvex.php" "$(record "Belül Álló $name" 66666666666)"
    check "$name: a post from within B's range" "200" "$code"
    rm -f "$srv/etc/iskola/$B/allow"

    if [ -n "$plain" ]; then
        local saved=$base
        base=$plain
        request GET "iskola/$B/korvex.dob" -u "$login_b"
        check "$name: plain HTTP: refused without a challenge" "403 " "$code $(header WWW-Authenticate)"
        before=$(written)
        for path in korvex.php "iskola/$A/korvex.php"; do
            post "$path" "$(record "Nyílt Vonal $name" 99999999999)"
            check "$name: plain HTTP: a post to $path refused" "403" "$code"
        done
        check "$name: plain HTTP: nothing written" "$before" "$(written)"
        base=$saved
    fi
}

run nginx "https://127.0.0.1:$port/" ''
if ports=$(bash "$apache_script" start "$work/apache" "$srv" 2>"$work/apache.log"); then
    read -r tls_port plain_port <<<"$ports"
    run Apache "https://127.0.0.1:$tls_port/korvex/" "http://127.0.0.1:$plain_port/korvex/"
    bash "$apache_script" stop "$work/apache"
else
    fail "Apache did not start: $(cat "$work/apache.log")"
fi
# The README's Apache step with proxy_fcgi left out (the step as it once read): korvex.php has
# no handler, and is refused rather than sent as text; nothing is written.
if ports=$(KORVEX_APACHE_LEAVE_OUT=proxy_fcgi bash "$apache_script" start "$work/apache-bare" "$srv" 2>"$work/apache.log"); then
    read -r tls_port plain_port <<<"$ports"
    base=https://127.0.0.1:$tls_port/korvex/
    before=$(written)
    for path in korvex.php "iskola/$A/korvex.php"; do
        post "$path" "$(record "Nincs Kezelő" 12121212121)"
        check "Apache without proxy_fcgi: a post to $path refused" "403" "$code"
        check "Apache without proxy_fcgi: $path: not its text" "" "$(grep -a -o -e '<?php' -e 'korvex_' "$work/body" | head -n 1)"
    done
    check "Apache without proxy_fcgi: nothing written" "$before" "$(written)"
    bash "$apache_script" stop "$work/apache-bare"
else
    fail "Apache without proxy_fcgi did not start: $(cat "$work/apache.log")"
fi
# Apache behind the balancer ("a2enmod remoteip"; the balancer is 127.0.0.1 here): the address a
# school's allow file sees is the one the balancer forwards, not the balancer's.
if ports=$(KORVEX_APACHE_ADD=remoteip bash "$apache_script" start "$work/apache-remoteip" "$srv" 2>"$work/apache.log"); then
    read -r tls_port plain_port <<<"$ports"
    base=https://127.0.0.1:$tls_port/korvex/
    printf '192.0.2.99\n' >"$srv/etc/iskola/$A/allow"
    post "iskola/$A/korvex.php" "$(record "Továbbított Cím" 17171717171)" -H 'X-Forwarded-For: 192.0.2.99'
    check "Apache behind the balancer: the machine's forwarded address" "200 stored" "$code $(cat "$work/body")"
    post "iskola/$A/korvex.php" "$(record "Továbbított Cím" 18181818181)"
    check "Apache behind the balancer: the balancer's own address" "403" "$code"
    post "iskola/$A/korvex.php" "$(record "Továbbított Cím" 19191919191)" -H 'X-Forwarded-For: 192.0.2.98'
    check "Apache behind the balancer: another machine" "403" "$code"
    rm -f "$srv/etc/iskola/$A/allow"
    bash "$apache_script" stop "$work/apache-remoteip"
else
    fail "Apache with remoteip did not start: $(cat "$work/apache.log")"
fi
base=https://127.0.0.1:$port/

# --- The README's steps: list, move a school's database in, remove -------------------------------
check "list-schools" "$A $(grep -c '' "$a_db") Petőfi Sándor Általános Iskola|$B $(grep -c '' "$b_db") Arany János Iskola" \
    "$(korvex_server list-schools | sed 's/  */ /g' | paste -sd'|')"
# A school that had a server of its own: its korvex.dob moves in, as the README tells.
C=szechenyi
key_c=$(korvex_server add-school "$C" "Széchenyi István Iskola" | sed -n 's/^Posting key of its PCs: //p')
cp -- "$one_db" "$work/old-server.dob"
install -m 600 "$work/old-server.dob" "$srv/lib/iskola/$C/korvex.dob.new"
[ "$(id -u)" -eq 0 ] && chown www-data:www-data "$srv/lib/iskola/$C/korvex.dob.new"
mv -- "$srv/lib/iskola/$C/korvex.dob.new" "$srv/lib/iskola/$C/korvex.dob"
htpasswd -B -b "$srv/etc/iskola/$C/teachers.htpasswd" cili 'C jelszava' 2>/dev/null
request GET "iskola/$C/korvex.dob" -u 'cili:C jelszava'
if [ "$code" = 200 ] && cmp -s "$work/body" "$work/old-server.dob"; then pass; else
    fail "the moved school's download: $code"; fi
post "iskola/$C/korvex.php" "$(head -n 1 "$work/old-server.dob" | tr -d '\r')" -H "Korvex-Key: $key_c"
check "a moved record sent again" "200 already stored" "$code $(cat "$work/body")"
# A new key: the old one is refused from then on.
out=$(korvex_server posting-key "$C" --new)
new_c=$(sed -n 's/^Posting key of its PCs: //p' <<<"$out")
check "posting-key --new makes another key" "yes" "$([[ $new_c =~ ^[A-Za-z0-9]{32}$ ]] && [ "$new_c" != "$key_c" ] && echo yes)"
post "iskola/$C/korvex.php" "$(record "Régi Kulcs" 14141414141)" -H "Korvex-Key: $key_c"
check "the old key after --new" "403" "$code"
post "iskola/$C/korvex.php" "$(record "Új Kulcs" 14141414141)" -H "Korvex-Key: $new_c"
check "the new key" "200 stored" "$code $(cat "$work/body")"
# A school without a key (one added before keys, or whose key file the technician removed)
# takes posts as before.
rm -- "$srv/etc/iskola/$C/posting.key"
post "iskola/$C/korvex.php" "$(record "Kulcs Nélküli Iskola" 15151515151)"
check "a school without a key takes a post without one" "200 stored" "$code $(cat "$work/body")"
check "posting-key of a school without one" "1" "$(korvex_server posting-key "$C" >/dev/null 2>&1; echo $?)"
# A key file that holds no key: the school takes no post (500, the reason in the log).
echo 'nem kulcs' >"$srv/etc/iskola/$C/posting.key"
post "iskola/$C/korvex.php" "$(record "Rossz Kulcsfájl" 16161616161)" -H "Korvex-Key: $new_c"
check "a broken key file" "500 the server is not configured correctly" "$code $(cat "$work/body")"
if grep -q "posting.key: not a posting key" "$srv/nginx-error.log"; then pass; else fail "no line of the broken key file in the log"; fi

cp -- "$b_db" "$work/b-before.dob"
out=$(korvex_server remove-school "$B" 2>&1)
kept=$(sed -n 's/.*its results stay in //p' <<<"$out")
if [ -n "$kept" ] && cmp -s "$kept" "$work/b-before.dob"; then pass; else fail "remove-school keeps the results: $out"; fi
post "iskola/$B/korvex.php" "$(record "Késő Kata" 77777777777)"
check "a post to a removed school" "404" "$code"
request GET "iskola/$B/korvex.dob" -u "$login_b"
check "the download of a removed school" "404" "$code"
check "its logins go" "no" "$([ -e "$srv/etc/iskola/$B" ] && echo yes || echo no)"
out=$(korvex_server remove-school "$C" --delete-results 2>&1)
check "remove-school --delete-results" "School $C removed with its results. no" \
    "$out $([ -e "$srv/lib/iskola/$C" ] && echo yes || echo no)"
check "remove-school of no school" "1" "$(korvex_server remove-school nincs >/dev/null 2>&1; echo $?)"
check "what is left" "$A" "$(korvex_server list-schools | cut -d' ' -f1 | paste -sd'|')"

# A wrong configuration: one line in the error log and 500, no PHP page.
echo 'store = papír' >>"$srv/etc/server.ini"
post "iskola/$A/korvex.php" "$(record "Hiba Hedvig" 88888888888)"
check "a wrong configuration" "500 the server is not configured correctly" "$code $(cat "$work/body")"
if grep -q 'korvex.php: .*server.ini: store must be file or postgresql' "$srv/nginx-error.log"; then pass; else
    fail "no line of the wrong configuration in the error log"; fi

finish
