#!/usr/bin/env bash
# Tests of the central server: korvex.php behind PHP's built-in web server on
# 127.0.0.1 (ports chosen here), and serve.sh. Needs php (php-cli, php-sqlite3),
# curl, setsid, flock; with unshare (a mount namespace, also without root where
# user namespaces are allowed) it also looks at what reaches the system log.
# Prints "N passed, M failed" last and exits non-zero when anything failed.

set -u
export LC_ALL=C

server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
passed=0
failed=0
work=
groups=()  # process groups of the servers started here

cleanup() {
    local g
    for g in "${groups[@]}"; do
        kill -- "-$g" 2>/dev/null
    done
    if [ -n "$work" ]; then
        rm -rf -- "$work"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

source "$(dirname -- "${BASH_SOURCE[0]}")/../../tests/support/checks.sh"

for tool in php curl setsid flock; do
    command -v "$tool" >/dev/null 2>&1 || {
        fail "$tool is not installed"
        finish
    }
done
php -r 'exit(extension_loaded("pdo_sqlite") ? 0 : 1);' || {
    fail "PHP's SQLite driver is not installed (php-sqlite3)"
    finish
}
work=$(mktemp -d)

free_port() {
    php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
            echo substr($n, strrpos($n, ":") + 1);'
}

# start_server DOCROOT [FILE_SIZE_LIMIT_KB]: runs korvex.php in DOCROOT with eight
# workers (so that posts really run side by side) and sets $base to its URL.
start_server() {
    local docroot=$1 limit=${2:-} port pid
    port=$(free_port) || return 1
    mkdir -p -- "$docroot" && cp -R -- "$server_dir/korvex.php" "$server_dir/lib" "$docroot/" || return 1
    (
        if [ -n "$limit" ]; then
            # Writes beyond the limit fail with EFBIG instead of killing php.
            trap '' XFSZ
            ulimit -f "$limit"
        fi
        export PHP_CLI_SERVER_WORKERS=8
        exec setsid sh -c 'echo "$$" >"$1" && exec php -S "$2" -t "$3"' sh \
            "$docroot.pid" "127.0.0.1:$port" "$docroot"
    ) </dev/null >"$docroot.log" 2>&1 &
    base=http://127.0.0.1:$port
    for _ in $(seq 1 100); do
        sleep 0.1
        if [ -z "${pid:-}" ] && [ -s "$docroot.pid" ]; then
            pid=$(cat -- "$docroot.pid")
            groups+=("$pid")
        fi
        if [ -n "${pid:-}" ] && curl -s -o /dev/null --max-time 2 "$base/"; then
            return 0
        fi
    done
    return 1
}

# post BODY [curl options...]: sends BODY to korvex.php; sets $code, reply in $work/reply.
post() {
    local body=$1
    shift
    code=$(curl -s -o "$work/reply" -D "$work/headers" -w '%{http_code}' --max-time 10 \
        --data-binary "$body" "$@" "$base/korvex.php")
}

# The receipt of the last post: the value of its Korvex-Receipt header, "none" without one.
receipt() {
    local value
    value=$(tr -d '\r' <"$work/headers" | sed -n 's/^[Kk]orvex-[Rr]eceipt: *//p')
    echo "${value:-none}"
}

# The program's form encoding: A-Z a-z 0-9 * - . _ stay, space is +, other bytes %XX.
urlenc() {
    local s=$1 out= c i
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        case $c in
            [A-Za-z0-9*._-]) out+=$c ;;
            ' ') out+=+ ;;
            *) printf -v c '%%%02X' "'$c" && out+=$c ;;
        esac
    done
    printf '%s' "$out"
}

G='e,2021/2022,4,Aaa Bbb,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18'
# with_field INDEX VALUE: G with one field replaced
with_field() {
    local IFS=,
    local -a f
    read -ra f <<<"$G"
    f[$1]=$2
    printf '%s' "${f[*]}"
}
# record_of_bytes N: a good record exactly N bytes long, its name padded with é and a
record_of_bytes() {
    local head='v,2021/2022,6,' tail=',2010.10.10.,33333333333,1,1,2,2,3,3,4,4,5,5' name='Szabó '
    while ((${#head} + ${#name} + ${#tail} + 2 <= $1)); do name+='é'; done
    while ((${#head} + ${#name} + ${#tail} < $1)); do name+='a'; done
    printf '%s' "$head$name$tail"
}

www=$work/www
db=$www/korvex.dob
expected=$work/expected
start_server "$www" || {
    fail "php -S did not start (log: $(tail -n 3 "$www.log" 2>/dev/null))"
    finish
}
base_main=$base

# --- the readers of outside text, in process (tables of cases) --------------------------
if php "$server_dir/tests/parsers.php" >"$work/parsers.out" 2>&1; then
    pass
else
    fail "the parsers' tables: $(grep -v '^[0-9]* passed' "$work/parsers.out" | head -n 5)"
fi

# --- good records are appended exactly, as UTF-8 lines with CR LF -------------
: >"$expected"
good=(
    "$G"
    'v,2021/2022,1,Kovács Éva,2014.12.31.,72345678901,30,25,20,18,22,20,7,0,0,0'
    'e,,8,Nagy Ödön Őrs,2008.02.29.,11111111111,255,255,0,0,1,1,75,75,75,75'
    "$(record_of_bytes 1024)"
)
for rec in "${good[@]}"; do
    if [ "$rec" == "$G" ]; then
        # exactly what the program sends for this record
        body='korvex=e%2C2021%2F2022%2C4%2CAaa+Bbb%2C2012.05.03.%2C12345678901%2C40%2C35%2C38%2C30%2C33%2C30%2C25%2C20%2C22%2C18'
    else
        body="korvex=$(urlenc "$rec")"
    fi
    post "$body"
    printf '%s\r\n' "$rec" >>"$expected"
    if [ "$code" == 200 ] && [ "$(receipt)" == stored ] && cmp -s "$db" "$expected"; then
        pass
    else
        fail "good record (${#rec} bytes) ${rec:0:40}: status $code, receipt $(receipt), database differs from expected: $(cmp "$db" "$expected" 2>&1)"
    fi
done

# --- a re-sent record is not stored twice -----------------------------------------
for rec in "${good[@]:0:2}"; do
    post "korvex=$(urlenc "$rec")"
    if [ "$code" == 200 ] && [ "$(receipt)" == duplicate ] && cmp -s "$db" "$expected"; then pass; else fail "re-send of ${rec:0:40}: status $code, receipt $(receipt) or database changed"; fi
done

# --- a last line without line end (edited by hand) keeps its own line ---------------
hand=$(with_field 5 77777777777)
printf '%s' "$hand" >>"$db"
printf '%s\r\n' "$hand" >>"$expected"
rec=$(with_field 5 88888888888)
printf '%s\r\n' "$rec" >>"$expected"
post "korvex=$(urlenc "$rec")"
if [ "$code" == 200 ] && cmp -s "$db" "$expected"; then pass; else fail "record after a line without line end: status $code"; fi
post "korvex=$(urlenc "$hand")"
if [ "$code" == 200 ] && cmp -s "$db" "$expected"; then pass; else fail "re-send of the hand-edited line: status $code"; fi

# --- the database is handed out unchanged ------------------------------------------
curl -s -o "$work/download" --max-time 10 "$base/korvex.dob"
if cmp -s "$work/download" "$expected"; then pass; else fail "download of korvex.dob differs from the database"; fi

# --- malformed requests: 400, one-line reason, nothing written --------------------
bad=(
    'empty body' ''
    'no korvex field' 'other=1'
    'empty record' 'korvex='
    'korvex given as a list' "korvex[]=$(urlenc "$G")"
    '15 fields' "korvex=$(urlenc "${G%,18}")"
    '17 fields' "korvex=$(urlenc "$G,1")"
    'assessment x' "korvex=$(urlenc "$(with_field 0 x)")"
    'assessment E' "korvex=$(urlenc "$(with_field 0 E)")"
    'class 0' "korvex=$(urlenc "$(with_field 2 0)")"
    'class 9' "korvex=$(urlenc "$(with_field 2 9)")"
    'empty name' "korvex=$(urlenc "$(with_field 3 '')")"
    'name opening with a double quote' "korvex=$(urlenc "$(with_field 3 '"Aaa Bbb')")"
    'birth date without final dot' "korvex=$(urlenc "$(with_field 4 2012.05.03)")"
    'birth date 2013.02.29.' "korvex=$(urlenc "$(with_field 4 2013.02.29.)")"
    'empty identifier' "korvex=$(urlenc "$(with_field 5 '')")"
    'count 256' "korvex=$(urlenc "$(with_field 6 256)")"
    'count -1' "korvex=$(urlenc "$(with_field 7 -1)")"
    'count with leading zero' "korvex=$(urlenc "$(with_field 8 07)")"
    'empty count' "korvex=$(urlenc "$(with_field 15 '')")"
    'CR inside' "korvex=$(urlenc "$(with_field 3 $'Aaa\rBbb')")"
    'LF inside' "korvex=$(urlenc "$(with_field 3 $'Aaa\nBbb')")"
    'CR LF at the end' "korvex=$(urlenc "$G")%0D%0A"
    'tab inside' "korvex=$(urlenc "$(with_field 5 $'123\t45678901')")"
    'NUL byte inside' "korvex=$(urlenc "$(with_field 3 Aaa)")%00"
    'record of 1025 bytes' "korvex=$(urlenc "$(record_of_bytes 1025)")"
    '2 KB record' "korvex=$(urlenc "$(record_of_bytes 2048)")"
    'invalid UTF-8 byte FF' "korvex=$(urlenc "$(with_field 3 $'Aaa\xffBbb')")"
    'overlong UTF-8' "korvex=$(urlenc "$(with_field 3 $'Aaa\xc0\xafBbb')")"
    'UTF-8 surrogate' "korvex=$(urlenc "$(with_field 3 $'Aaa\xed\xa0\x80Bbb')")"
)
for ((i = 0; i < ${#bad[@]}; i += 2)); do
    post "${bad[i + 1]}"
    lines=$(wc -l <"$work/reply")
    if [ "$code" == 400 ] && [ "$lines" == 1 ] && [ "$(receipt)" == none ] && cmp -s "$db" "$expected"; then
        pass
    else
        fail "${bad[i]}: status $code, receipt $(receipt), reply of $lines lines, database $(cmp -s "$db" "$expected" && echo unchanged || echo changed)"
    fi
done

# --- other methods: 405 with Allow: POST, nothing written -------------------------
for method in GET PUT; do
    if [ "$method" == GET ]; then post '' -G; else post "korvex=$(urlenc "$(with_field 5 99999999999)")" -X PUT; fi
    if [ "$code" == 405 ] && grep -qi '^Allow: POST' "$work/headers" && cmp -s "$db" "$expected"; then
        pass
    else
        fail "$method: status $code, Allow header or database wrong"
    fi
done
# The balancer's check: 200 while a post could be stored (below: 500 when it could not).
health=$(curl -s -w ' %{http_code}' "$base/korvex.php?health")
check "GET korvex.php?health" "200 ok" "$(echo ${health##* } ${health% *})"
# A node of the PostgreSQL store that lost its configuration: the package's note beside the file
# store's database makes it refuse posts (the configuration's 500), and the balancer's check.
echo 'server.ini said store = postgresql' >"$www/moved-to-postgresql"
post "korvex=$(urlenc "$(with_field 5 44444444444)")"
health=$(curl -s -o /dev/null -w '%{http_code}' "$base/korvex.php?health")
check "the note moved-to-postgresql: post, its answer, the check, the database" \
    "500 the server is not configured correctly 500 unchanged" \
    "$code $(cat "$work/reply") $health $(cmp -s "$db" "$expected" && echo unchanged || echo changed)"
rm -- "$www/moved-to-postgresql"

# --- a database that cannot be written: 500 ----------------------------------------
# Each case puts something in the database's place; none of them may take a record.
unwritable=(
    'a folder' 'mkdir -- "$db"'
    'a link into a missing folder' 'ln -s -- "$work/no-such-folder/korvex.dob" "$db"'
    'a link to /dev/null' 'ln -s /dev/null "$db"'
)
mv -- "$db" "$work/db.saved"
for ((i = 0; i < ${#unwritable[@]}; i += 2)); do
    eval "${unwritable[i + 1]}"
    post "korvex=$(urlenc "$(with_field 5 55555555555)")"
    health=$(curl -s -o /dev/null -w '%{http_code}' "$base/korvex.php?health")
    if [ "$code" == 500 ] && [ "$(receipt)" == none ] && [ "$health" == 500 ] && [ ! -e "$work/no-such-folder" ] &&
        { [ ! -d "$db" ] || [ -z "$(ls -A -- "$db")" ]; }; then
        pass
    else
        fail "korvex.dob is ${unwritable[i]}: status $code, receipt $(receipt), the balancer's check $health"
    fi
    rm -rf -- "$db"
done
mv -- "$work/db.saved" "$db"

# A write that stops part-way (file size limit of 128 KB on the server process,
# which leaves room for the small index) is taken back: the database stays
# exactly as it was.
small=$work/small
mkdir -p -- "$small"
first=$(with_field 3 'Első Tanuló')     # 85 bytes with CR LF
second=$(with_field 3 'Második Tanuló') # 88 bytes with CR LF
# Fill with as many lines of G's length as leave room for the first record below
# 131072 bytes; what is left after it is then less than the second record needs.
awk -v n=$(((131072 - ${#first} - 2) / (${#G} + 2))) -v head="${G%%12345678901*}" -v tail="${G#*12345678901}" \
    'BEGIN { for (i = 1; i <= n; i++) printf "%s4%010d%s\r\n", head, i, tail }' >"$small/korvex.dob"
if start_server "$small" 128; then
    post "korvex=$(urlenc "$first")"
    code_first=$code
    cp -- "$small/korvex.dob" "$work/small.before"
    post "korvex=$(urlenc "$second")"
    if [ "$code_first" == 200 ] && [ "$code" == 500 ] && cmp -s "$small/korvex.dob" "$work/small.before" &&
        cmp -s <(tail -c $((${#first} + 2)) "$work/small.before") <(printf '%s\r\n' "$first"); then
        pass
    else
        fail "short write: status $code_first then $code, database $(cmp -s "$small/korvex.dob" "$work/small.before" && echo unchanged || echo changed)"
    fi
else
    fail "php -S with a file size limit did not start"
fi

# --- the index ---------------------------------------------------------------------
base=$base_main
idx=$www/korvex-index

# numbered N: a good record of its own for each N, all of the same length
numbered() {
    local r
    r=$(with_field 3 "Tanuló Szám$1")
    printf '%s' "${r/12345678901/$((60000000000 + $1))}"
}
# index_agrees DESCRIPTION: the index holds exactly the whole lines of the database
index_agrees() {
    local out
    if out=$(php "$server_dir/tests/check_index.php" "$www" 2>&1); then pass; else fail "$1: index and database differ: $out"; fi
}
# expect_line RECORD: adds RECORD to $expected as the server appends it, on a
# line of its own also after a last line without line end
expect_line() {
    if [ -n "$(tail -c 1 -- "$expected")" ]; then printf '\r\n' >>"$expected"; fi
    printf '%s\r\n' "$1" >>"$expected"
}
# filler N: N good lines of the same length
filler() {
    awk -v n="$1" 'BEGIN { for (i = 1; i <= n; i++)
        printf "e,2020/2021,3,Kitölt Sor,2013.01.01.,%011d,1,1,1,1,1,1,1,1,1,1\r\n", i }'
}

# A re-send is found in a large database: the first post builds the index from
# the 200000 lines, the later ones look the record up.
filler 200000 >"$db"
cp -- "$db" "$expected"
for n in 1 100000 200000; do
    rec=$(sed -n "${n}{s/\r\$//;p;q}" "$expected")
    post "korvex=$(urlenc "$rec")"
    check "re-send of line $n of 200000" "200 already stored" "$code $(cat "$work/reply")"
done
if cmp -s "$db" "$expected"; then pass; else fail "re-sends to a large database changed it"; fi
index_agrees "large database"

# 100 records posted twice each, all 200 posts at the same time, just after the
# database was replaced (so one of them also rebuilds the index): each record
# is stored once, as a whole line after the old ones.
filler 20000 >"$db"
cp -- "$db" "$expected"
: >"$work/sent"
bodies=()
for i in $(seq 1 100); do
    rec=$(numbered "$i")
    printf '%s\n' "$rec" >>"$work/sent"
    bodies+=("korvex=$(urlenc "$rec")")
done
pids=()
for round in 1 2; do
    for i in $(seq 1 100); do
        curl -s -o "$work/reply.$round.$i" -w '%{http_code}\n' --max-time 60 \
            --data-binary "${bodies[i - 1]}" "$base/korvex.php" >"$work/code.$round.$i" &
        pids+=($!)
    done
done
wait "${pids[@]}"
check "posts at the same time answered 200" 200 "$(cat "$work"/code.* | grep -c '^200$')"
check "posts at the same time: stored, already stored" "100 100" \
    "$(cat "$work"/reply.* | grep -c '^stored$') $(cat "$work"/reply.* | grep -c '^already stored$')"
filler_size=$(stat -c %s "$expected")
tail -c +$((filler_size + 1)) "$db" >"$work/added"
if cmp -s -n "$filler_size" "$db" "$expected" &&
    [ "$(wc -l <"$work/added")" == 100 ] && [ "$(grep -c $'\r$' "$work/added")" == 100 ] &&
    diff <(tr -d '\r' <"$work/added" | sort) <(sort "$work/sent") >/dev/null; then
    pass
else
    fail "posts at the same time: the database is not the old lines followed by the 100 records, each once and whole ($(wc -l <"$work/added") lines added)"
fi
index_agrees "posts at the same time"

# Whatever happens to the database or the index between two posts, the next
# post brings the index up to date. Each case starts from 100 lines and the
# posted records A B C, changes the file or the index as an administrator or a
# crash might, then posts a probe (with the answer it must get) and a new
# record: the file must be the changed file plus what was stored, and the
# index must agree.
A=$(numbered 101) B=$(numbered 102) C=$(numbered 103)
D=$(numbered 104) E=$(numbered 105) F=$(numbered 106) H=$(numbered 107)
new=$(numbered 199)
L1=$(filler 1 | tr -d '\r')
recovery=(
    'index behind the file (a line appended after the last post)'
    'printf "%s\r\n" "$D" >>"$db"' "$D" 'already stored'
    'index folder deleted' 'rm -rf -- "$idx"' "$B" 'already stored'
    'the link to the index file deleted' 'rm -f -- "$idx/korvex.sqlite"' "$C" 'already stored'
    'index file deleted, its log left' 'rm -f -- "$(readlink -f -- "$idx/korvex.sqlite")"' "$C" 'already stored'
    'index file replaced by an older copy of it (without its log)'
    'cp -- "$idx/korvex.sqlite" "$work/copy" && mv -- "$work/copy" "$(readlink -f -- "$idx/korvex.sqlite")"' "$C" 'already stored'
    'an index of the earlier server: a plain file korvex.sqlite with its journal'
    'cp --remove-destination -- "$(readlink -f -- "$idx/korvex.sqlite")" "$idx/korvex.sqlite" && : >"$idx/korvex.sqlite-journal"' "$C" 'already stored'
    'index file replaced by one that is not a database'
    'rm -f -- "$(readlink -f -- "$idx/korvex.sqlite")" && printf "not a database\n" >"$idx/korvex.sqlite"' "$B" 'already stored'
    'file replaced by a shorter one (an older backup)' 'printf "%s\r\n" "$A" >"$db"' "$C" 'stored'
    'file rewritten with other lines of the same size' 'printf "%s\r\n" "$D" "$E" "$F" >"$db"' "$A" 'stored'
    'file replaced by a longer one (renamed into place)'
    'printf "%s\r\n" "$D" "$E" "$F" "$H" >"$db.new" && mv -- "$db.new" "$db"' "$B" 'stored'
    'a line removed by hand' 'grep -v -F -- "$B" "$db" >"$work/edit"; cat -- "$work/edit" >"$db"' "$B" 'stored'
    'last line cut short by hand' 'truncate -s -10 -- "$db"' "$C" 'stored'
    'first line edited with sed -i (same length, a new file)' 'sed -i "1s/Kitölt Sor/Kitölt Rod/" "$db"' "$L1" 'stored'
    'a line added by hand without line end' 'printf "%s" "$D" >>"$db"' "$D" 'already stored'
)
for ((i = 0; i < ${#recovery[@]}; i += 4)); do
    rm -rf -- "$idx"
    filler 100 >"$db"
    for rec in "$A" "$B" "$C"; do post "korvex=$(urlenc "$rec")"; done
    eval "${recovery[i + 1]}"
    cp -- "$db" "$expected"
    post "korvex=$(urlenc "${recovery[i + 2]}")"
    probe="$code $(cat "$work/reply")"
    if [ "${recovery[i + 3]}" == stored ]; then expect_line "${recovery[i + 2]}"; fi
    post "korvex=$(urlenc "$new")"
    expect_line "$new"
    if [ "$probe" == "200 ${recovery[i + 3]}" ] && [ "$code $(cat "$work/reply")" == "200 stored" ] &&
        cmp -s "$db" "$expected"; then
        pass
    else
        fail "${recovery[i]}: probe answered '$probe' (expected '200 ${recovery[i + 3]}'), new record $code, database $(cmp -s "$db" "$expected" && echo as expected || echo differs)"
    fi
    index_agrees "${recovery[i]}"
done

# A database renamed into place (a backup restored) while a post waits for the
# lock gets that post; the old file keeps what it had.
filler 10 >"$db"
post "korvex=$(urlenc "$A")"
cp -- "$db" "$work/old"
filler 5 >"$work/replacement"
cp -- "$work/replacement" "$expected"
expect_line "$C"
exec 9<"$db"
flock 9
curl -s -o "$work/reply" -w '%{http_code}' --max-time 30 --data-binary "korvex=$(urlenc "$C")" \
    "$base/korvex.php" >"$work/code" &
waiting=$!
sleep 1 # the post opens the old file and waits for the lock
mv -- "$work/replacement" "$db"
flock -u 9
wait "$waiting"
if [ "$(cat "$work/code") $(cat "$work/reply")" == "200 stored" ] && cmp -s "$db" "$expected" &&
    cmp -s /dev/fd/9 "$work/old"; then
    pass
else
    fail "post waiting while the database was replaced: $(cat "$work/code") $(cat "$work/reply"), database $(cmp -s "$db" "$expected" && echo as expected || echo differs)"
fi
exec 9<&-
index_agrees "post waiting while the database was replaced"

# An index that cannot be written: 500, and the database stays as it was.
# lock_up PATH: takes away PHP's right to write PATH (for root, the immutable flag)
lock_up() {
    chmod a-w -- "$1"
    if [ "$(id -u)" == 0 ]; then chattr +i -- "$1" 2>/dev/null || return 1; fi
}
# lock_up_open PATH...: the same for files the server holds open, whose right to
# write only the immutable flag takes away
lock_up_open() {
    [ "$(id -u)" == 0 ] || return 1
    local f
    for f in "$@"; do lock_up "$f" || return 1; done
}
unlock() {
    chattr -i -- "$1" 2>/dev/null
    chmod u+w -- "$1"
}
unwritable_index=(
    'a file in place of the index folder' 'rm -rf -- "$idx" && : >"$idx"'
    'an index folder that cannot be written' 'rm -rf -- "$idx" && mkdir -- "$idx" && lock_up "$idx"'
    'an index file and its log that cannot be written' 'lock_up_open "$idx"/korvex-*.sqlite "$idx"/korvex-*.sqlite-wal'
)
for ((i = 0; i < ${#unwritable_index[@]}; i += 2)); do
    rm -rf -- "$idx"
    printf '%s\r\n' "$A" >"$db"
    post "korvex=$(urlenc "$B")"
    cp -- "$db" "$expected"
    if ! eval "${unwritable_index[i + 1]}"; then
        echo "SKIP: ${unwritable_index[i]}: cannot take away the right to write here" >&2
    else
        post "korvex=$(urlenc "$C")"
        if [ "$code" == 500 ] && cmp -s "$db" "$expected"; then
            pass
        else
            fail "${unwritable_index[i]}: status $code, database $(cmp -s "$db" "$expected" && echo unchanged || echo changed)"
        fi
    fi
    for f in "$idx"/korvex-*.sqlite* "$idx"; do unlock "$f" 2>/dev/null; done
done
rm -rf -- "$idx"

# --- the log: what the server did on its own to the system log, errors to the error log ---
# PHP's error log is php -S's error output here, PHP-FPM's stderr (the web server's error log)
# behind nginx: it must hold the errors and nothing else. The system log is caught where the
# server can run in a mount namespace of its own (unshare), with a socket of the test's as its
# /dev/log.
logged=$work/logged
mkdir -p -- "$logged/dev"
filler 100 >"$logged/korvex.dob"
syslog_out=$work/syslog.out
: >"$syslog_out"
namespace=yes
if ! unshare -rm true 2>/dev/null; then
    namespace=no
    echo "note: unshare -rm is not allowed here: the system log is not looked at, only the error log"
fi
if [ "$namespace" = yes ]; then
    # One datagram a line, as the system log gets them ("<13>" is a notice of LOG_USER).
    setsid php -r '$s = stream_socket_server("udg://" . $argv[1], $errno, $errstr, STREAM_SERVER_BIND);
        if ($s === false) exit(1);
        while (($d = stream_socket_recvfrom($s, 65536)) !== false)
            file_put_contents($argv[2], $d . "\n", FILE_APPEND);' "$logged/dev/log" "$syslog_out" </dev/null &
    groups+=("$!")
    for _ in $(seq 1 50); do [ -S "$logged/dev/log" ] && break; sleep 0.1; done
fi
port=$(free_port)
cp -R -- "$server_dir/korvex.php" "$server_dir/lib" "$logged/"
(
    if [ "$namespace" = yes ]; then
        exec setsid unshare -rm sh -c 'for n in null zero random urandom; do
                : >"$1/dev/$n" && mount --bind "/dev/$n" "$1/dev/$n" || exit 1
            done
            mount --rbind "$1/dev" /dev || exit 1
            echo "$$" >"$1.pid"
            exec php -S "$2" -t "$1"' sh "$logged" "127.0.0.1:$port"
    fi
    exec setsid sh -c 'echo "$$" >"$1.pid" && exec php -S "$2" -t "$1"' sh "$logged" "127.0.0.1:$port"
) </dev/null >"$logged.log" 2>&1 &
base=http://127.0.0.1:$port
for _ in $(seq 1 100); do
    sleep 0.1
    curl -s -o /dev/null --max-time 2 "$base/" && break
done
[ -s "$logged.pid" ] && groups+=("$(cat -- "$logged.pid")")
# syslog_has PATTERN: a line of the system log matches, once it has come
syslog_has() {
    local _
    for _ in $(seq 1 50); do
        grep -qE -- "$1" "$syslog_out" && return 0
        sleep 0.1
    done
    return 1
}
post "korvex=$(urlenc "$(numbered 1)")"
check "first post on a database without index" "200" "$code"
check "the index build is no error" "" "$(grep -i 'index' "$logged.log")"
if [ "$namespace" = yes ]; then
    if syslog_has '^<13>.* korvex-server\[[0-9]+\]: building the index .*/korvex-index/korvex\.sqlite from .*/korvex\.dob$'; then
        pass
    else
        fail "no notice of the index build in the system log: $(cat "$syslog_out")"
    fi
fi
# An index file replaced by a copy of itself is noticed, and built afresh: a warning and a notice.
name=$(readlink -- "$logged/korvex-index/korvex.sqlite")
cp -- "$logged/korvex-index/$name" "$logged/korvex-index/$name.copy"
mv -- "$logged/korvex-index/$name.copy" "$logged/korvex-index/$name"
post "korvex=$(urlenc "$(numbered 2)")"
check "post after the index file was replaced" "200" "$code"
check "the replaced index is no error" "" "$(grep -i 'index' "$logged.log")"
if [ "$namespace" = yes ]; then
    if syslog_has "^<12>.* korvex-server\\[[0-9]+\\]: .*/korvex-index/$name is not the index file made there; making a new one\$"; then
        pass
    else
        fail "no warning of the replaced index in the system log: $(cat "$syslog_out")"
    fi
    check "notices of two index builds" "2" "$(grep -c 'building the index' "$syslog_out")"
fi
# An error is an error: the post answers 500 and the error log tells why; the system log does not.
mv -- "$logged/korvex.dob" "$logged/korvex.dob.saved"
mkdir -- "$logged/korvex.dob"
post "korvex=$(urlenc "$(numbered 3)")"
check "a database that is a folder" "500" "$code"
if grep -qE 'korvex\.php: .*/korvex\.dob: ' "$logged.log"; then pass; else fail "no error in the error log: $(cat "$logged.log")"; fi
if [ "$namespace" = yes ]; then
    check "errors not in the system log" "0" "$(grep -c 'korvex\.dob: ' "$syslog_out")"
fi

# --- serve.sh ----------------------------------------------------------------------
served=$work/served
port=$(free_port)
bash "$server_dir/serve.sh" "$served" "127.0.0.1:$port" 2>"$work/serve.err"
rc=$?
if [ -s "$served/server.pid" ]; then groups+=("$(cat "$served/server.pid")"); fi
base=http://127.0.0.1:$port
post "korvex=$(urlenc "$G")"
if [ "$rc" == 0 ] && cmp -s "$served/korvex.php" "$server_dir/korvex.php" && [ "$code" == 200 ] &&
    cmp -s "$served/korvex.dob" <(printf '%s\r\n' "$G"); then
    pass
else
    fail "serve.sh start: exit $rc, post status $code: $(cat "$work/serve.err")"
fi
pid_before=$(cat "$served/server.pid" 2>/dev/null)
bash "$server_dir/serve.sh" "$served" "127.0.0.1:$port" 2>"$work/serve.err"
rc=$?
if [ "$rc" == 0 ] && grep -q 'already running' "$work/serve.err" && [ "$(cat "$served/server.pid")" == "$pid_before" ]; then
    pass
else
    fail "serve.sh a second time: exit $rc: $(cat "$work/serve.err")"
fi
# the port of the test server started above is held by something that is not serve.sh's server
other_port=${base_main#http://127.0.0.1:}
bash "$server_dir/serve.sh" "$work/other" "127.0.0.1:$other_port" 2>"$work/serve.err"
rc=$?
if [ "$rc" != 0 ] && [ ! -s "$work/other/server.pid" ]; then pass; else fail "serve.sh on a taken port: exit $rc"; fi

finish
