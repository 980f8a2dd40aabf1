#!/usr/bin/env bash
# The PostgreSQL store behind PHP's built-in server (serve.sh), against a cluster of its own:
#  - korvex-server init makes the tables, and run again changes nothing;
#  - the answers and the rule for records are those of the file store (the shared table); a
#    record PostgreSQL would reject (NUL, invalid UTF-8) is refused before it reaches it;
#  - the download: every record once, in the order stored, CR LF, Content-Length, ETag, ranges
#    (206, 416, If-Range); append-only also when two posts commit in the opposite order of their
#    ids (two transactions held open);
#  - korvex-server import: file order, byte-identical download, run twice adds nothing,
#    interrupted it resumes, malformed lines refused and reported;
#  - a database that is down: 503 with "the database is unavailable; try again later" (never
#    the configuration's 500); one that refuses the login, and a configuration that lacks a
#    setting: 500; each one line in the error log without the password, and the next post
#    after it is mended is stored;
#  - a statement past the DSN's statement_timeout: 503 at that time;
#  - the balancer's check GET korvex.php?health: 200 "ok" while the database takes writes,
#    503 while it is down, 500 with the configuration broken;
#  - a pg_dump restored into a fresh cluster gives the same download byte for byte.
# Needs postgresql-15, php-cli, php-pgsql, curl. Prints "N passed, M failed" last.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
source "$server_dir/tests/pg_support.sh"
pg_test_begin

pg_init a && pg_start a && pg_app_role a || { fail "no cluster"; finish; }
ini=$work/server.ini
pg_config "$ini" a
cli() { KORVEX_SERVER_CONFIG=$ini php "$server_dir/korvex-server" "$@"; }

# init, and init again: the same schema.
cli init >"$work/init.out" 2>&1
check "init" 0 $?
pg_dump_schema() { as_pg /usr/bin/pg_dump -h "$work/a.sock" -p "${pg_port[a]}" -U postgres -s korvex | grep -v '^\\\(un\)\?restrict '; }
pg_dump_schema >"$work/schema1.sql"
cli init >"$work/init.out" 2>&1
check "init again" 0 $?
pg_dump_schema >"$work/schema2.sql"
check "init again changes nothing" "" "$(diff "$work/schema1.sql" "$work/schema2.sql")"

php_serve www "$ini" || { fail "serve.sh"; finish; }
base=http://127.0.0.1:${node_port[www]}
log=$work/www.log

post() {  # post RECORD [PATH]: prints "CODE BODY"
    local body
    body=$(curl -s -w ' %{http_code}' --max-time 10 --data-urlencode "korvex=$1" "$base${2:-/korvex.php}")
    echo "${body##* } ${body% *}"
}
health() {  # the balancer's check: "CODE BODY"
    local body
    body=$(curl -s -w ' %{http_code}' --max-time 10 "$base/korvex.php?health")
    echo "${body##* } ${body% *}"
}
post_raw() {  # post_raw BODY: an already encoded form
    curl -s -o /dev/null -w '%{http_code}' --max-time 10 --data "$1" "$base/korvex.php"
}
dl() {  # dl FILE [curl args...]: the download into FILE; prints the status
    local file=$1
    shift
    curl -s -D "$file.head" -o "$file" -w '%{http_code}' --max-time 20 "$@" "$base/korvex.dob"
}
header() { grep -i "^$1:" "$2.head" | head -n 1 | cut -d' ' -f2- | tr -d '\r'; }
count_rows() { pg_psql a -d korvex -At -c "SELECT count(*) FROM records"; }
rec() { printf 'e,2024/2025,%d,Tanuló %s,2015.03.%02d.,71234567%03d,40,35,38,30,33,30,25,20,22,18' "$(($1 % 8 + 1))" "$1" "$(($1 % 28 + 1))" "$1"; }

# The shared table of records: stored or refused with the table's reason.
if php "$server_dir/tests/record_table.php" "$base" "$server_dir/../tests/fixtures/records/records.json" >"$work/table.out" 2>&1; then
    pass
else
    fail "the table of records: $(grep FAIL "$work/table.out" | head -n 3)"
fi
pg_psql a -d korvex -c "TRUNCATE records; UPDATE schools SET length = 0"

# Answers.
check "a new record" "200 stored" "$(post "$(rec 1)")"
check "the same again" "200 already stored" "$(post "$(rec 1)")"
check "another" "200 stored" "$(post "$(rec 2)")"
check "GET korvex.php" 405 "$(curl -s -o /dev/null -w '%{http_code}' "$base/korvex.php")"
check "the balancer's check" "200 ok" "$(health)"
before=$(count_rows)
check "a NUL in the record" 400 "$(post_raw "korvex=e%2C2024%2F2025%2C1%2CA%00B%2C2015.01.01.%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1")"
check "invalid UTF-8" 400 "$(post_raw "korvex=e%2C2024%2F2025%2C1%2CA%FFB%2C2015.01.01.%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1")"
check "nothing stored by refused posts" "$before" "$(count_rows)"

# The download.
printf '%s\r\n' "$(rec 1)" "$(rec 2)" >"$work/want"
check "download" 200 "$(dl "$work/d1")"
check "download: the records in order, CR LF" "" "$(cmp "$work/want" "$work/d1" 2>&1)"
check "Content-Length" "$(stat -c %s "$work/want")" "$(header Content-Length "$work/d1")"
check "Content-Type" "text/plain; charset=utf-8" "$(header Content-Type "$work/d1")"
etag1=$(header ETag "$work/d1")
[[ $etag1 =~ ^\"[0-9a-f]+-[0-9]+\"$ ]] && pass || fail "ETag '$etag1'"
check "If-None-Match, unchanged" 304 "$(dl "$work/d304" -H "If-None-Match: $etag1")"
post "$(rec 3)" >/dev/null
printf '%s\r\n' "$(rec 3)" >>"$work/want"
size=$(stat -c %s "$work/want")
old=$(stat -c %s "$work/d1")
check "a range: what was added" 206 "$(dl "$work/d2" -H "Range: bytes=$old-")"
etag2=$(header ETag "$work/d2")
[ "$etag2" != "$etag1" ] && pass || fail "the ETag did not change with the download"
check "If-Range with the ETag: the range" 206 "$(dl "$work/d2b" -H "Range: bytes=$old-" -H "If-Range: $etag2")"
check "the range's bytes" "$(tail -c +$((old + 1)) "$work/want" | od -c)" "$(od -c <"$work/d2")"
check "Content-Range" "bytes $old-$((size - 1))/$size" "$(header Content-Range "$work/d2")"
check "a range inside a line" 206 "$(dl "$work/d3" -H "Range: bytes=5-50")"
check "its bytes" "$(head -c 51 "$work/want" | tail -c 46 | od -c)" "$(od -c <"$work/d3")"
check "a suffix range" 206 "$(dl "$work/d4" -H "Range: bytes=-7")"
check "its bytes" "$(tail -c 7 "$work/want" | od -c)" "$(od -c <"$work/d4")"
check "a range beyond the end" 416 "$(dl "$work/d5" -H "Range: bytes=$size-")"
check "416's Content-Range" "bytes */$size" "$(header Content-Range "$work/d5")"
check "If-Range with an old ETag: the whole" 200 "$(dl "$work/d6" -H "Range: bytes=$old-" -H "If-Range: $etag1")"
check "the whole" "" "$(cmp "$work/want" "$work/d6" 2>&1)"
check "HEAD" "200 $size" "$(curl -s -I -o "$work/h" -w '%{http_code}' "$base/korvex.dob") $(grep -i '^Content-Length' "$work/h" | cut -d' ' -f2 | tr -d '\r')"

# Two posts that commit in the opposite order of their ids: the later id, committed first, is
# downloaded first; the download that saw it is the beginning of every later one.
cat >"$work/order.php" <<'PHP'
<?php
// Two posts of the store held open: A inserts first (the lower id), B second; B commits, a
// download is taken, A commits, a download is taken. Prints both downloads' files.
[$_, $lib, $ini, $base, $out, $a, $b] = $argv;
foreach (['http', 'validate', 'config', 'store'] as $f) {
    require "$lib/$f.php";
}
$open = fn() => korvex_open_store(KorvexConfig::fromFile($ini, true), '/nonexistent');
$ta = $open();
$tb = $open();
// Two connections of their own (not the persistent one of this process).
$pa = new PDO(...connect($ini));
$pb = new PDO(...connect($ini));
function connect(string $ini): array
{
    $c = parse_ini_file($ini, false, INI_SCANNER_RAW);
    return [$c['dsn'], $c['user'], trim(file_get_contents($c['password_file'])),
        [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]];
}
$insert = 'INSERT INTO records (school, hash, line) VALUES (\'\', ?, ?) ON CONFLICT (school, hash) DO NOTHING RETURNING id';
$pa->beginTransaction();
$s = $pa->prepare($insert);
$s->bindValue(1, hash('sha256', $a, true), PDO::PARAM_LOB);
$s->bindValue(2, $a);
$s->execute();
$ida = $s->fetchColumn();
$pb->beginTransaction();
$s = $pb->prepare($insert);
$s->bindValue(1, hash('sha256', $b, true), PDO::PARAM_LOB);
$s->bindValue(2, $b);
$s->execute();
$idb = $s->fetchColumn();
file_put_contents("$out.0", file_get_contents("$base/korvex.dob"));
$pb->commit();
file_put_contents("$out.1", file_get_contents("$base/korvex.dob"));
$pa->commit();
file_put_contents("$out.2", file_get_contents("$base/korvex.dob"));
echo $ida < $idb ? "ids in order\n" : "ids reversed\n";
PHP
printf '%s\r\n' "$(rec 5)" >"$work/tail.b"
printf '%s\r\n' "$(rec 4)" >"$work/tail.a"
check "two transactions held open" "ids in order" "$(php "$work/order.php" "$server_dir/lib" "$ini" "$base" "$work/order" "$(rec 4)" "$(rec 5)" 2>&1)"
check "while both are open: neither" "" "$(cmp "$work/want" "$work/order.0" 2>&1)"
check "the later id committed first: it follows" "" "$(cat "$work/want" "$work/tail.b" | cmp - "$work/order.1" 2>&1)"
check "then the earlier id, after it" "" "$(cat "$work/want" "$work/tail.b" "$work/tail.a" | cmp - "$work/order.2" 2>&1)"
cat "$work/tail.b" "$work/tail.a" >>"$work/want"

# Import into a database of its own: file order, byte for byte; interrupted, it resumes.
pg_psql a -d postgres -c "CREATE DATABASE korvex2 OWNER korvex"
ini2=$work/server2.ini
sed 's/dbname=korvex"/dbname=korvex2"/' "$ini" >"$ini2"
KORVEX_SERVER_CONFIG=$ini2 php "$server_dir/korvex-server" init >/dev/null || fail "init korvex2"
for n in $(seq 100 2099); do rec "$n"; printf '\r\n'; done >"$work/import.dob"
KORVEX_SERVER_CONFIG=$ini2 KORVEX_IMPORT_BATCH=20 php "$server_dir/korvex-server" import "$work/import.dob" >"$work/import1.out" 2>&1 &
importer=$!
rows=0
for _ in $(seq 1 500); do
    rows=$(pg_psql a -d korvex2 -At -c "SELECT count(*) FROM records" 2>/dev/null)
    [ "${rows:-0}" -gt 0 ] && break
    sleep 0.01
done
kill -9 "$importer" 2>/dev/null
wait "$importer" 2>/dev/null
rows=$(pg_psql a -d korvex2 -At -c "SELECT count(*) FROM records")
[ "$rows" -gt 0 ] && [ "$rows" -lt 2000 ] && pass || fail "the import was not interrupted midway ($rows rows)"
KORVEX_SERVER_CONFIG=$ini2 php "$server_dir/korvex-server" import "$work/import.dob" >"$work/import2.out" 2>&1
check "import resumed" "$work/import.dob: 2000 lines read, $((2000 - rows)) stored, $rows already stored, 0 refused" "$(tail -n 1 "$work/import2.out")"
php_serve www2 "$ini2" || fail "serve.sh www2"
base2=http://127.0.0.1:${node_port[www2]}
curl -s -o "$work/imported" "$base2/korvex.dob"
check "the download of the import is the file" "" "$(cmp "$work/import.dob" "$work/imported" 2>&1)"
KORVEX_SERVER_CONFIG=$ini2 php "$server_dir/korvex-server" import "$work/import.dob" >"$work/import3.out" 2>&1
check "import again adds nothing" "$work/import.dob: 2000 lines read, 0 stored, 2000 already stored, 0 refused" "$(tail -n 1 "$work/import3.out")"
{ rec 2100; printf '\r\n'; printf 'e,x,9,Hibás,2015.01.01.,1,1,1,1,1,1,1,1,1,1,1\r\n'; rec 100; printf '\r\n'; printf '<html>\r\n'; rec 2101; } >"$work/more.dob"
KORVEX_SERVER_CONFIG=$ini2 php "$server_dir/korvex-server" import "$work/more.dob" >"$work/import4.out" 2>&1
check "import with malformed lines" "$work/more.dob:2: refused: field 2 (class) must be a number from 1 to 8
$work/more.dob:4: refused: record must have 16 comma-separated fields, not 1
$work/more.dob: 5 lines read, 2 stored, 1 already stored, 2 refused" "$(cat "$work/import4.out")"
curl -s -o "$work/imported2" "$base2/korvex.dob"
check "only the good new lines added" "" "$({ cat "$work/import.dob"; rec 2100; printf '\r\n'; rec 2101; printf '\r\n'; } | cmp - "$work/imported2" 2>&1)"

# Faults: the database down, a refused login, a missing setting.
password=$(cat "$work/password")
as_pg "$pg_bin/pg_ctl" -D "$work/a" -m fast -w stop >/dev/null 2>&1
check "database down: 503" "503 the database is unavailable; try again later" "$(post "$(rec 6)")"
check "database down: the download a plain-text 503 with its reason" \
    "503 text/plain; charset=utf-8 the database is unavailable; try again later" \
    "$(dl "$work/ddown") $(header Content-Type "$work/ddown") $(cat "$work/ddown")"
check "database down: the balancer's check" "503 the database is unavailable; try again later" "$(health)"
check "database down: a NUL still 400" 400 "$(post_raw "korvex=e%2C2024%2F2025%2C1%2CA%00B%2C2015.01.01.%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1%2C1")"
grep -q 'korvex.php: PostgreSQL pgsql:host=127.0.0.1;port=.*: .*\(connect\|closed\|terminat\)' "$log" && pass ||
    fail "no reason in the error log: $(tail -n 2 "$log")"
pg_start a || fail "restart"
# (pg_start takes a new port: the configuration follows, as a technician's would.)
pg_config "$ini" a
check "back: stored" "200 stored" "$(post "$(rec 6)")"
printf '%s\r\n' "$(rec 6)" >>"$work/want"
echo wrong-password >"$work/password"
check "login refused: 500" 500 "$(post "$(rec 7)" | cut -d' ' -f1)"
check "login refused: the balancer's check" 500 "$(health | cut -d' ' -f1)"
grep -q 'password authentication failed for user "korvex"' "$log" && pass || fail "no refused login in the log: $(tail -n 2 "$log")"
echo "$password" >"$work/password"
check "login mended: stored" "200 stored" "$(post "$(rec 7)")"
printf '%s\r\n' "$(rec 7)" >>"$work/want"
grep -v '^dsn' "$ini" >"$work/nodsn.ini"
cp "$ini" "$work/good.ini"
cp "$work/nodsn.ini" "$ini"
check "no dsn: 500" "500 the server is not configured correctly" "$(post "$(rec 8)")"
check "no dsn: the balancer's check" "500 the server is not configured correctly" "$(health)"
grep -q "korvex.php: $ini: setting \"dsn\" is needed for store = postgresql" "$log" && pass || fail "no clear line for the missing dsn: $(tail -n 2 "$log")"
printf 'store = postgresql\ndsn = "pgsql:host=127.0.0.1;password=x"\nuser = korvex\npassword_file = %s\n' "$work/password" >"$ini"
check "a password in the dsn: 500" 500 "$(post "$(rec 8)" | cut -d' ' -f1)"
cp "$work/good.ini" "$ini"
check "configuration mended: stored" "200 stored" "$(post "$(rec 8)")"
printf '%s\r\n' "$(rec 8)" >>"$work/want"
# A statement that waits past the DSN's statement_timeout (the table locked meanwhile): 503 at
# the time limit, nothing stored; the next post is stored.
sed -i 's/^dsn = "\(.*\)"$/dsn = "\1;options='"'"'-c statement_timeout=1s'"'"'"/' "$ini"
pg_psql a -d korvex -c "BEGIN" -c "LOCK TABLE records" -c "SELECT pg_sleep(4)" -c "COMMIT" >/dev/null &
locker=$!
sleep 0.5
started=$(date +%s%N)
check "a statement past statement_timeout: 503" "503 the database is unavailable; try again later" "$(post "$(rec 19)")"
took=$((($(date +%s%N) - started) / 1000000))
[ "$took" -lt 3000 ] && pass || fail "the post waited $took ms, not the 1 s statement_timeout"
wait "$locker"
cp "$work/good.ini" "$ini"
check "after the lock: stored" "200 stored" "$(post "$(rec 19)")"
printf '%s\r\n' "$(rec 19)" >>"$work/want"
grep -qF -- "$password" "$log" "$work"/*.log && fail "the password is in a log" || pass
grep -q 'PHP \(Warning\|Notice\|Deprecated\)' "$log" && fail "PHP warnings in the log: $(grep 'PHP ' "$log" | head -n 2)" || pass
dl "$work/final" >/dev/null
check "the download after the faults" "" "$(cmp "$work/want" "$work/final" 2>&1)"

# A dump restored into a fresh cluster: the same download.
as_pg /usr/bin/pg_dump -h "$work/a.sock" -p "${pg_port[a]}" -U postgres -Fc -f "$work/a.sock/korvex.dump" korvex || fail "pg_dump"
pg_init c && pg_start c && pg_app_role c || fail "cluster c"
as_pg /usr/bin/pg_restore -h "$work/c.sock" -p "${pg_port[c]}" -U postgres -d korvex --no-owner --role=korvex \
    "$work/a.sock/korvex.dump" >"$work/restore.log" 2>&1 || fail "pg_restore: $(tail -n 3 "$work/restore.log")"
pg_config "$ini" c
dl "$work/restored" >/dev/null
check "the restored download, byte for byte" "" "$(cmp "$work/final" "$work/restored" 2>&1)"
check "the restored ETag" "$(header ETag "$work/final")" "$(header ETag "$work/restored")"
check "posts go on after the restore" "200 stored" "$(post "$(rec 9)")"

finish
