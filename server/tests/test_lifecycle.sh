#!/usr/bin/env bash
# The data-protection officer's commands (korvex-server pupil-records, correct-pupil,
# erase-pupil, retain) on both stores, behind the package's nginx example and its Apache
# example (tests/support/korvex_nginx.sh and korvex_apache.sh, the same PHP-FPM), as the README's
# "Personal data" walks through them:
#  - a parent's request: the records with their school, time of storage and address, and
#    those of an identifier that differs only by spaces, dashes or case apart;
#  - every command's dry run changes nothing; the commands print their counts;
#  - after an erasure or a correction a refresh that names its copy's validator gets the whole
#    file, which holds no erased record and no old value; an erased record posted again is
#    answered 200 with "Korvex-Receipt: erased" and not stored;
#  - retention erases old school years and lists, without erasing, what it cannot read;
#  - bad input is refused and changes nothing; a locked store is a clear line;
#  - a burst of posts during the erasure of a 100,000-record school: none lost, none doubled;
#    a command killed half-way leaves the records as before or as after it; two at once;
#  - the audit log: a line per download and per command, no name, mode 0640 group adm.
# Needs nginx, apache2, php-fpm, php-sqlite3, php-pgsql, postgresql-15, openssl, curl.

set -u
export LC_ALL=C.UTF-8
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
support=$server_dir/../tests/support
source "$server_dir/tests/pg_support.sh"
pg_test_begin /usr/sbin/nginx /usr/sbin/apache2
stop_web() {
    [ -s "$work/burst-server.pid" ] && kill -- "-$(cat "$work/burst-server.pid")" 2>/dev/null
    bash "$support/korvex_apache.sh" stop "$work/apache" >/dev/null 2>&1
    bash "$support/korvex_nginx.sh" stop "$work/server" >/dev/null 2>&1
}
trap 'stop_web; pg_cleanup; [ -z "${pg_left_behind:-}" ] || exit 1' EXIT

port=$(bash "$support/korvex_nginx.sh" start "$work/server" 2>"$work/start.log") || {
    fail "nginx did not start: $(cat "$work/start.log")"
    finish
}
read -r tls_port plain_port < <(bash "$support/korvex_apache.sh" start "$work/apache" "$work/server" 2>>"$work/start.log") || true
[ -n "${plain_port:-}" ] || { fail "Apache did not start: $(cat "$work/start.log")"; finish; }
ini=$work/server/etc/server.ini
cp -- "$ini" "$work/base.ini"
export KORVEX_SERVER_CONFIG=$ini
audit=$work/server/log/audit.log
db=$work/server/lib/korvex.dob
cli() { php "$server_dir/korvex-server" --docroot "$work/server/www" "$@"; }
printf 'tanar:%s\n' "$(openssl passwd -6 titok)" >>"$work/server/etc/teachers.htpasswd"

nginx=https://127.0.0.1:$port
apache=https://127.0.0.1:$tls_port/korvex
# The burst's exam PCs speak plain HTTP (burst.php): PHP's built-in server on the same files and
# configuration, as the web server's user.
burst_port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
                     echo substr($n, strrpos($n, ":") + 1);')
as_web=()
[ "$(id -u)" -eq 0 ] && as_web=(runuser -u www-data --)
setsid "${as_web[@]}" env KORVEX_SERVER_CONFIG="$ini" PHP_CLI_SERVER_WORKERS=4 \
    php -S "127.0.0.1:$burst_port" -t "$work/server/www" "$work/server/www/lib/router.php" \
    </dev/null >"$work/burst-server.log" 2>&1 &
echo "$!" >"$work/burst-server.pid"
for _ in $(seq 1 50); do curl -s -o /dev/null "http://127.0.0.1:$burst_port/" && break; sleep 0.1; done
burst_url=http://127.0.0.1:$burst_port
school_key=
# post URL RECORD: prints "CODE RECEIPT BODY" (RECEIPT: the Korvex-Receipt header or -); with
# the posting key of the school of many
post() {
    local body receipt
    body=$(curl -s --cacert "$work/server/ca.pem" -D "$work/post.head" -w ' %{http_code}' --max-time 20 \
        -H "Korvex-Key: $school_key" --data-urlencode "korvex=$2" "$1/korvex.php")
    receipt=$(sed -n 's/^Korvex-Receipt: *//Ip' "$work/post.head" | tr -d '\r')
    echo "${body##* } ${receipt:--} ${body% *}"
}
# dl URL OUT [curl args...]: the download with the teacher's login; prints the status
dl() {
    local url=$1 out=$2
    shift 2
    curl -s --cacert "$work/server/ca.pem" -u tanar:titok -D "$out.head" -o "$out" -w '%{http_code}' --max-time 60 \
        "$@" "$url/korvex.dob"
}
etag() { sed -n 's/^ETag: *//Ip' "$1.head" | tr -d '\r'; }
rec() {  # rec ID NAME [YEAR]: a record of that pupil
    printf 'e,%s,4,%s,2012.05.03.,%s,40,35,38,30,33,30,25,20,22,18' "${3:-2025/2026}" "$2" "$1"
}
year=$(( $(date +%-m) >= 7 ? $(date +%Y) : $(date +%Y) - 1 ))

# scenario NAME URL: the officer's steps on the school at URL (nginx or Apache), CODE for the
# commands' --school (empty: the one school)
scenario() {
    local name=$1 url=$2 code=$3 school=()
    [ -n "$code" ] && school=(--school "$code")
    local r1 r2 r3 r4 r5 r6
    r1=$(rec 11111111111 'Törlendő Tanuló')
    r2=$(rec 22222222222 'Javítandó Név')
    r3=$(rec '2222-2222222' 'Javítandó Név')
    r4=$(rec 44444444444 'Régi Tanuló' "$((year - 6))/$((year - 5))")
    r5=$(rec 55555555555 'Olvashatatlan Év' 'tavaly')
    r6=$(rec 66666666666 'Mai Tanuló' "$year/$((year + 1))")
    for r in "$r1" "$r2" "$r3" "$r4" "$r5" "$r6"; do
        check "$name: a post" "200 stored stored" "$(post "$url" "$r")"
    done

    # A parent's request.
    cli pupil-records 22222222222 "${school[@]}" >"$work/records.out" 2>&1
    check "$name: pupil-records exits 0" 0 $?
    grep -qP "^${code:--}\t20[0-9-]+T[0-9:]+Z\t127\.0\.0\.1\t\Q$r2\E$" "$work/records.out" && pass ||
        fail "$name: the record with its school, time and address: $(cat "$work/records.out")"
    grep -qP "^~${code:--}\t.*\t\Q$r3\E$" "$work/records.out" && pass || fail "$name: the similar identifier apart: $(cat "$work/records.out")"
    check "$name: the counts" "1 records of the identifier 22222222222|1 records of a similar identifier" \
        "$(grep 'records of' "$work/records.out" | paste -sd'|')"
    cli pupil-records 00000000000 "${school[@]}" >"$work/none.out" 2>&1
    check "$name: no record: says so, exit 0" "0 0 records of the identifier 00000000000" "$? $(tail -n 1 "$work/none.out")"

    # Erasure: its dry run first.
    check "$name: download" 200 "$(dl "$url" "$work/d1")"
    local e1 e2 e3
    e1=$(etag "$work/d1")
    cli erase-pupil 11111111111 --dry-run "${school[@]}" >"$work/erase.out" 2>&1
    check "$name: erase dry run" "0 Dry run, nothing changed. erase-pupil: 6 records read, 1 would be erased, 0 would be corrected, 0 would be merged" \
        "$? $(tail -n 1 "$work/erase.out")"
    dl "$url" "$work/d1b" >/dev/null
    check "$name: the dry run changed nothing" "$e1" "$(etag "$work/d1b")"
    cli "${school[@]}" erase-pupil 11111111111 >"$work/erase.out" 2>&1
    check "$name: erase" "0 erase-pupil: 6 records read, 1 erased, 0 corrected, 0 merged" "$? $(tail -n 1 "$work/erase.out")"
    # The copy's refresh: the last bytes asked for with the copy's validator, the whole file back.
    local size
    size=$(stat -c %s "$work/d1")
    check "$name: a refresh after the erasure gets the whole file" 200 \
        "$(dl "$url" "$work/d2" -H "Range: bytes=$((size - 30))-" -H "If-None-Match: $e1")"
    e2=$(etag "$work/d2")
    [ "$e2" != "$e1" ] && pass || fail "$name: the validator did not change"
    check "$name: the erased record is gone" "" "$(grep -c 'Törlendő' "$work/d2" | grep -v '^0$')"
    check "$name: the rest as before" "" "$(grep -v 'Törlendő' "$work/d1" | cmp - "$work/d2" 2>&1)"
    check "$name: the erased record posted again" "200 erased erased on request, not stored again" "$(post "$url" "$r1")"
    dl "$url" "$work/d3" >/dev/null
    check "$name: ... is not stored" "$e2" "$(etag "$work/d3")"

    # A correction of the same length.
    cli correct-pupil 22222222222 --name 'Javítandó Vén' --dry-run "${school[@]}" >/dev/null 2>&1
    dl "$url" "$work/d3" >/dev/null
    check "$name: the correction's dry run changed nothing" "$e2" "$(etag "$work/d3")"
    cli correct-pupil 22222222222 "${school[@]}" --name 'Javítandó Vén' >"$work/correct.out" 2>&1
    check "$name: correct" "0 correct-pupil: 5 records read, 0 erased, 1 corrected, 0 merged" "$? $(tail -n 1 "$work/correct.out")"
    size=$(stat -c %s "$work/d3")
    check "$name: a refresh after the correction gets the whole file" 200 \
        "$(dl "$url" "$work/d4" -H "Range: bytes=$((size - 30))-" -H "If-None-Match: $e2")"
    check "$name: the corrected record, same length, no old value" "$size 1 0" \
        "$(stat -c %s "$work/d4") $(grep -c 'Javítandó Vén,2012.05.03.,22222222222' "$work/d4") $(grep -c 'Javítandó Név,2012.05.03.,22222222222' "$work/d4")"
    check "$name: the old record posted again" "200 erased" "$(post "$url" "$r2" | cut -d' ' -f1,2)"
    e3=$(etag "$work/d4")
    # A new post after the change: a refresh with the new validator is joined again (206).
    check "$name: a post after the correction" "200 stored stored" "$(post "$url" "$(rec 77777777777 'Új Tanuló')")"
    size=$(stat -c %s "$work/d4")
    check "$name: then a refresh is a range again" 206 "$(dl "$url" "$work/d5" -H "Range: bytes=$((size - 30))-" -H "If-None-Match: $e3")"

    # Bad input: refused, nothing changed.
    local bad
    for bad in "erase-pupil a,b" "erase-pupil $(printf 'x\xffy')" "correct-pupil 22222222222" \
        "correct-pupil Javított --name a,b" "correct-pupil 2222-2222222 --birth-date 2012.02.30." \
        "erase-pupil 11111111111 --school nincs-ilyen" "retain --school-years x"; do
        # shellcheck disable=SC2086
        cli $bad "${school[@]}" >"$work/bad.out" 2>&1
        local rc=$?
        dl "$url" "$work/d6" >/dev/null
        [ "$rc" -ne 0 ] && [ "$(etag "$work/d6")" == "$(etag "$work/d5")" ] && grep -q 'korvex-server' "$work/bad.out" &&
            pass || fail "$name: '$bad' refused with nothing changed: exit $rc, $(cat "$work/bad.out")"
    done
    # The day's retention: what is not set erases nothing; the old school year goes, the
    # unreadable one is listed (without its name) and stays.
    cli retain "${school[@]}" >"$work/retain.out" 2>&1
    check "$name: retention without its setting" "0 1" "$? $(grep -c 'not set' "$work/retain.out")"
    cli retain --school-years 3 --dry-run "${school[@]}" >/dev/null 2>&1
    dl "$url" "$work/d6" >/dev/null
    check "$name: the retention's dry run changed nothing" "$(etag "$work/d5")" "$(etag "$work/d6")"
    cli retain --school-years 3 "${school[@]}" >"$work/retain.out" 2>&1
    check "$name: retain" "0 retain: 6 records read, 1 erased, 1 with a school year that cannot be read (not erased)" \
        "$? $(tail -n 1 "$work/retain.out")"
    grep -q 'school year "tavaly" cannot be read; not erased' "$work/retain.out" && ! grep -q 'Olvashatatlan' "$work/retain.out" &&
        pass || fail "$name: the unreadable record listed without its name: $(cat "$work/retain.out")"
    dl "$url" "$work/d7" >/dev/null
    check "$name: after the retention" "0 1 1" \
        "$(grep -c 'Régi Tanuló' "$work/d7") $(grep -c 'Olvashatatlan' "$work/d7") $(grep -c 'Mai Tanuló' "$work/d7")"
    check "$name: a record erased by the retention, posted again" "200 erased" "$(post "$url" "$r4" | cut -d' ' -f1,2)"
}

# run_store STORE: the scenarios on the one school (nginx) and on a school of many (Apache), then
# the burst, the kill and two commands at once on a school of 100,000 records.
run_store() {
    local store=$1
    school_key=$(cli add-school a1 'Első Iskola' | sed -n 's/^Posting key of its PCs: //p')
    [ -n "$school_key" ] || fail "$store: add-school"
    printf 'tanar:%s\n' "$(openssl passwd -6 titok)" >>"$work/server/etc/iskola/a1/teachers.htpasswd"
    scenario "$store, the one school through nginx" "$nginx" ""
    scenario "$store, a school of many through Apache" "$apache/iskola/a1" a1

    # The same school through both web servers: the same bytes, the same validator.
    dl "$nginx/iskola/a1" "$work/via-nginx" >/dev/null
    dl "$apache/iskola/a1" "$work/via-apache" >/dev/null
    check "$store: nginx and Apache hand out the same" "$(etag "$work/via-nginx") $(sha1sum <"$work/via-nginx")" "$(etag "$work/via-apache") $(sha1sum <"$work/via-apache")"
}

big_school() {  # big_school FILE: 100,000 records, 50 of them the pupil 99999999999
    awk 'BEGIN { for (i = 1; i <= 100000; i++) {
        id = (i % 2000 == 0) ? "99999999999" : sprintf("3%010d", i)
        printf "e,2025/2026,%d,Nagy Tanuló %d,2012.05.03.,%s,1,1,1,1,1,1,1,1,1,1\r\n", i % 8 + 1, i, id } }' >"$1"
}

# burst_during NAME TAG COMMAND: 1000 posts by 20 exam PCs while the
# command runs on the one school; every record is then there once, the erased pupil is gone.
burst_during() {
    local name=$1 tag=$2 command=$3
    php "$server_dir/tests/burst.php" "$burst_url" 1000 20 --tag="$tag" --at="100:$command" --out="$work/burst.out" \
        --deadline=120 >"$work/burst.line" 2>&1
    check "$name: every post answered 200 in the end" 0 $?
    dl "$nginx" "$work/after" >/dev/null
    cut -f5 "$work/burst.out" | sort >"$work/burst.want"
    tr -d '\r' <"$work/after" | grep -F -x -f "$work/burst.want" | sort >"$work/burst.got"
    check "$name: every record of the burst once" "" "$(diff "$work/burst.want" "$work/burst.got" | head -n 3)"
    check "$name: the erased pupil gone, the rest there" "0 $((100000 - 50 + 1000))" \
        "$(grep -c 99999999999 "$work/after") $(wc -l <"$work/after")"
    check "$name: the command" "50 erased" "$(tail -n 1 "$work/command.out" | grep -o '50 erased')"
}

# --- the file store ------------------------------------------------------------------------------
run_store file

big_school "$db"
chown www-data:www-data "$db" 2>/dev/null
burst_during "file, a burst during an erasure" f "php '$server_dir/korvex-server' --docroot '$work/server/www' erase-pupil 99999999999 >'$work/command.out' 2>&1"

# Killed half-way (at several moments): the file as before or as after, and the next post stored.
big_school "$db"
sed -i '1,40s/,3\([0-9]\{10\}\),/,88888888888,/' "$db"
dl "$nginx" "$work/before" >/dev/null
grep -v 88888888888 "$work/before" >"$work/expected-after"
for delay in 0.05 0.15 0.3; do
    cp -- "$work/before" "$db"
    cli erase-pupil 88888888888 >/dev/null 2>&1 &
    killer=$!
    sleep "$delay"
    kill -9 "$killer" 2>/dev/null
    wait "$killer" 2>/dev/null
    dl "$nginx" "$work/killed" >/dev/null
    if cmp -s "$work/killed" "$work/before" || cmp -s "$work/killed" "$work/expected-after"; then
        pass
    else
        fail "file: killed after ${delay}s: the records are neither as before nor as after ($(wc -l <"$work/killed") lines)"
    fi
    check "file: killed after ${delay}s: the next post" "200 stored stored" "$(post "$nginx" "$(rec 1$RANDOM 'Utána Jött')")"
    rm -f "$work/server/lib/".korvex.dob.new-*
done

# Two commands at once: one waits for the other; both are done.
cp -- "$work/before" "$db"
cli erase-pupil 88888888888 >"$work/two1.out" 2>&1 &
first=$!
cli correct-pupil 30000000100 --name 'Egyszerre Javított' >"$work/two2.out" 2>&1
second=$?
wait "$first"
check "file: two commands at once" "0 0" "$? $second"
dl "$nginx" "$work/two" >/dev/null
check "file: both done" "0 1" "$(grep -c 88888888888 "$work/two") $(grep -c 'Egyszerre Javított' "$work/two")"

# A database locked by another program for too long: a clear line, nothing changed.
exec 9<"$db"
flock 9
KORVEX_LOCK_WAIT=1 cli erase-pupil 30000000008 >"$work/locked.out" 2>&1
check "file: locked too long" "1 1" "$? $(grep -c 'locked by another program for more than 1 s; nothing was changed' "$work/locked.out")"
flock -u 9
exec 9<&-

# --- the PostgreSQL store -------------------------------------------------------------------------
pg_init a && pg_start a && pg_app_role a || { fail "no cluster"; finish; }
pg_config "$work/pg.ini" a
cat "$work/base.ini" "$work/pg.ini" >"$ini"
rm -f "$work/server/etc/erasure.key"
cli init >/dev/null || fail "init"
rm -rf "$work/server/etc/iskola/a1"
run_store postgresql

big_school "$work/big.dob"
pg_psql a -d korvex -c "DELETE FROM records WHERE school = ''" >/dev/null
cli import "$work/big.dob" >/dev/null || fail "import of 100,000 records"
burst_during "postgresql, a burst during an erasure" p "php '$server_dir/korvex-server' erase-pupil 99999999999 >'$work/command.out' 2>&1"

# An erased record posted again while its erasure runs: 4 exam PCs post it over and over from
# before the command until after it. Each is answered as stored before, as handled after, and in
# the end the record is not there.
raced=$(grep -m 1 ',30000000020,' "$work/big.dob" | tr -d '\r')
racer() {  # racer N: one line per post, "CODE RECEIPT"
    local code
    while [ ! -e "$work/race.stop" ]; do
        code=$(curl -s -o /dev/null -D "$work/race.$1.head" -w '%{http_code}' --max-time 60 \
            --data-urlencode "korvex=$raced" "$burst_url/korvex.php")
        echo "$code $(sed -n 's/^Korvex-Receipt: *//Ip' "$work/race.$1.head" | tr -d '\r')"
    done
}
rm -f "$work/race.stop" "$work"/race.*.out
racers=()
for i in 1 2 3 4; do racer "$i" >"$work/race.$i.out" & racers+=("$!"); done
sleep 0.3
cli erase-pupil 30000000020 >"$work/race.command" 2>&1
check "postgresql, posts racing an erasure: the command" "0 1 erased" "$? $(tail -n 1 "$work/race.command" | grep -o '1 erased')"
sleep 0.3
touch "$work/race.stop"
wait "${racers[@]}"
dl "$nginx" "$work/raced" >/dev/null
check "postgresql, posts racing an erasure: the record not stored again" "0 0" \
    "$(grep -c ',30000000020,' "$work/raced") $(pg_psql a -d korvex -Atc "SELECT count(*) FROM records WHERE line LIKE '%,30000000020,%'")"
for i in 1 2 3 4; do
    # Each PC's answers: first stored (or already there), then handled, never stored again.
    check "postgresql, posts racing an erasure: PC $i's answers" "200 erased" \
        "$(uniq <"$work/race.$i.out" | awk '/erased/ { e = 1 } e && !/erased/ { print "after the erasure: " $0 }
            $1 != 200 { print "not 200: " $0 } END { print last }  { last = $0 }' | tail -n 2 | paste -sd'|')"
done
[ "$(cat "$work"/race.*.out | wc -l)" -gt 20 ] && pass || fail "postgresql, posts racing an erasure: too few posts"

# Killed in its transaction: as before.
dl "$nginx" "$work/before" >/dev/null
cli correct-pupil 30000000009 --name 'Meg Nem Javított' >/dev/null 2>&1 &
killer=$!
sleep 0.2
kill -9 "$killer" 2>/dev/null
wait "$killer" 2>/dev/null
dl "$nginx" "$work/killed" >/dev/null
if cmp -s "$work/killed" "$work/before" || [ "$(grep -c 'Meg Nem Javított' "$work/killed")" == 1 ]; then pass; else fail "postgresql: killed half-way"; fi

# Two commands at once: the second waits for the first's transaction; both are done.
cli erase-pupil 30000000011 >"$work/two1.out" 2>&1 &
first=$!
cli correct-pupil 30000000012 --name 'Egyszerre Javított' >"$work/two2.out" 2>&1
second=$?
wait "$first"
check "postgresql: two commands at once" "0 0" "$? $second"
dl "$nginx" "$work/two" >/dev/null
check "postgresql: both done" "0 1" "$(grep -c ',30000000011,' "$work/two") $(grep -c 'Egyszerre Javított' "$work/two")"

# The database down: a clear line, exit 1.
as_pg "$pg_bin/pg_ctl" -D "$work/a" -m fast -w stop >/dev/null 2>&1
cli erase-pupil 30000000010 >"$work/down.out" 2>&1
check "postgresql: the database down" "1 1" "$? $(grep -c '^korvex-server: PostgreSQL .*connect' "$work/down.out")"

# --- the audit log --------------------------------------------------------------------------------
check "audit log: root's and adm's" "640 adm" "$(stat -c '%a %G' "$audit")"
grep -qE '^20[0-9-]+T[0-9:]+Z download school=- login=tanar address=127\.0\.0\.1 status=200 part=whole bytes=[0-9]+$' "$audit" &&
    pass || fail "audit log: a whole download: $(grep download "$audit" | head -n 2)"
grep -qE '^20[0-9-]+T[0-9:]+Z download school=a1 login=tanar address=127\.0\.0\.1 status=206 part="range bytes [0-9]+-[0-9]+/[0-9]+" bytes=[0-9]+$' "$audit" &&
    pass || fail "audit log: a range: $(grep 'status=206' "$audit" | head -n 2)"
grep -qE '^20[0-9-]+T[0-9:]+Z command user=root command=erase-pupil school=a1 identifier=[0-9a-f]{16} dry_run=no records=6 erased=1 corrected=0 merged=0$' "$audit" &&
    pass || fail "audit log: an erasure: $(grep erase-pupil "$audit" | head -n 2)"
check "audit log: no name, no birth date, no identifier in the clear" "0" \
    "$(grep -c 'Tanuló\|Javít\|2012\.05\.03\|11111111111\|22222222222\|titok' "$audit")"

finish
