#!/usr/bin/env bash
# The central server under faults, and its rule for records:
#  - every record of the table the program's tests read too (tests/fixtures/records/records.json)
#    is stored or refused by korvex.php with the table's reason;
#  - started by serve.sh under a file size limit, a post that would grow the database beyond it
#    is answered with 500, the database keeps its bytes and the server goes on running;
#  - a post whose PHP request dies inside the index's transaction (its memory exhausted) leaves
#    no transaction open on the connection that the next post of the same process uses.
# Needs php (php-cli), curl, setsid. Prints "N passed, M failed" last.

set -u
export LC_ALL=C

server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
table=$server_dir/../tests/fixtures/records/records.json
passed=0
failed=0
work=$(mktemp -d)
pids=()

cleanup() {
    local p
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null
    done
    rm -rf -- "$work"
}
trap cleanup EXIT

source "$server_dir/../tests/support/checks.sh"
free_port() {
    php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
            echo substr($n, strrpos($n, ":") + 1);'
}
# serve DOCROOT [LIMIT_KB]: starts the server with serve.sh (under `ulimit -f LIMIT_KB` when given)
# and sets $base.
serve() {
    local port
    port=$(free_port)
    (
        [ -n "${2:-}" ] && ulimit -f "$2"
        bash "$server_dir/serve.sh" "$1" "127.0.0.1:$port"
    ) >/dev/null 2>&1 || return 1
    pids+=("$(cat -- "$1/server.pid")")
    base=http://127.0.0.1:$port
}
post() {
    curl -s -o "$work/answer" -w '%{http_code}' --max-time 10 --data-urlencode "korvex=$1" "$base/korvex.php"
}

# The shared table.
serve "$work/table" || { echo "FAIL: the server did not start" >&2; exit 1; }
if php "$server_dir/tests/record_table.php" "$base" "$table" >"$work/table.out"; then
    check "the table of records" ok ok
else
    check "the table of records" ok "$(tail -n 1 "$work/table.out")"
fi

# The file size limit: 64 KB (room for the script and the index), and a database 20 bytes short of it.
record="e,2021/2022,4,Kiss Anna,2012.05.03.,12345678901,40,35,38,30,33,30,25,20,22,18"
mkdir -p "$work/limited"
head -c $((64 * 1024 - 20)) /dev/zero | tr '\0' 'x' >"$work/limited/korvex.dob"
cp "$work/limited/korvex.dob" "$work/before.dob"
serve "$work/limited" 64 || { echo "FAIL: the server did not start under the size limit" >&2; exit 1; }
check "post beyond the size limit" 500 "$(post "$record")"
check "the database keeps its bytes" "$(md5sum <"$work/before.dob")" "$(md5sum <"$work/limited/korvex.dob")"
check "the server goes on running" 0 "$(kill -0 "${pids[-1]}" 2>/dev/null; echo $?)"
check "and answers the next post" 500 "$(post "$record")"
# A record that fits is stored.
: >"$work/limited/korvex.dob"
check "a post within the limit" 200 "$(post "$record")"
check "is stored whole" "$record"$'\r' "$(cat "$work/limited/korvex.dob")"

# A request that dies inside the index's transaction: a copy of the file store that exhausts its
# memory there for a record with the name "Elfogy", served by one process, as serve.sh does.
mkdir -p "$work/faulty"
cp -R -- "$server_dir/serve.sh" "$server_dir/korvex.php" "$server_dir/lib" "$work/faulty/"
anchor='[$covered, $partial] = korvex_catch_up($d, $index, $fh);'
awk -v anchor="$anchor" '{ print } index($0, anchor) {
    print "if (str_contains($record, \"Elfogy\")) { ini_set(\"memory_limit\", \"4M\"); $x = str_repeat(\"x\", 50000000); }" }' \
    "$server_dir/lib/store_file.php" >"$work/faulty/lib/store_file.php"
if ! grep -q Elfogy "$work/faulty/lib/store_file.php"; then
    fail "the place to break korvex.php was not found"
else
    server_dir=$work/faulty serve "$work/dying" || { echo "FAIL: the server did not start" >&2; exit 1; }
    check "the dying post" 500 "$(post "${record/Kiss Anna/Elfogy Anna}")"
    check "the next post" 200 "$(post "$record")"
    check "the database holds the next post only" "$record"$'\r' "$(cat "$work/dying/korvex.dob")"
fi

finish
