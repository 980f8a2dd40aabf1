#!/usr/bin/env bash
# An exam morning's burst against the two stores, in one run, on this machine's loopback:
#   (a) the file store behind one web node (nginx + PHP-FPM);
#   (b) PostgreSQL behind two web nodes and HAProxy;
# at 50, 200 and 500 clients posting at once (each posts its next record as soon as its last
# one is answered). Prints per run: posts a second, the answer's p50 / p95 / p99, the CPU time a
# post in PHP and in PostgreSQL, and whether every record was stored exactly once; from those,
# what a country's exam morning needs. With KORVEX_BENCH_FLUSH_DELAY_US (e.g. 4000) every flush
# of PHP (the file store) and of PostgreSQL is held that much longer (strace), a slow disk.
#
#   server/benchmark_nodes.sh [RECORDS] [CLIENTS...]     (default 2000 50 200 500)
#
# Not a test: it prints figures. Needs what the tests of the PostgreSQL store need, and strace
# for the delay. Runs in a temporary folder it removes at the end.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
KORVEX_SERVER_DIR=$server_dir
source "$server_dir/tests/pg_support.sh"
records=${1:-2000}
shift $(($# > 0 ? 1 : 0))
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(50 200 500)
PG_FLUSH_DELAY_US=${KORVEX_BENCH_FLUSH_DELAY_US:-}
export NODE_WORKERS=${NODE_WORKERS:-8}
pg_work
trap 'pg_cleanup' EXIT
trap 'exit 1' INT TERM HUP
hz=$(getconf CLK_TCK)

# (a) The file store: korvex.php and its library in a folder of their own, writable by PHP.
mkdir -p "$work/fileroot"
cp -R "$server_dir/korvex.php" "$server_dir/lib" "$work/fileroot/"
[ "$(id -u)" -eq 0 ] && chown www-data:www-data "$work/fileroot"
printf 'store = file\n' >"$work/file.ini"
chmod 644 "$work/file.ini"
node_start filenode "$work/file.ini" "$work/fileroot" || exit 1

# (b) PostgreSQL, tuned a little for a burst of small commits.
pg_init db && pg_start db && pg_app_role db || exit 1
pg_psql db -d postgres -c "ALTER SYSTEM SET shared_buffers = '256MB'" -c "ALTER SYSTEM SET wal_buffers = '16MB'" \
    -c "ALTER SYSTEM SET max_wal_size = '2GB'" >/dev/null
as_pg "$pg_bin/pg_ctl" -D "$work/db" -w -m fast stop >/dev/null
pg_start db || exit 1
php -r 'echo "tanar:" . password_hash("jelszo", PASSWORD_BCRYPT), "\n";' >"$work/teachers.htpasswd"
chmod 644 "$work/teachers.htpasswd"
for node in node1 node2; do
    pg_config "$work/$node.ini" db
    echo "teachers_file = $work/teachers.htpasswd" >>"$work/$node.ini"
done
KORVEX_SERVER_CONFIG=$work/node1.ini php "$server_dir/korvex-server" init >/dev/null || exit 1
node_start node1 "$work/node1.ini" && node_start node2 "$work/node2.ini" || exit 1
balancer_start lb node1 node2 || exit 1

php_pids() {  # every PHP-FPM process of the nodes named
    local node
    for node in "$@"; do
        echo "${node_fpm_pid[$node]}"
        pgrep -f "pool korvex-${work##*/}-$node\$"
    done
}

# run NAME URL NODES...: the bursts at every level; prints a line each.
declare -A result_pps=() result_php=() result_pg=()
run() {
    local name=$1 url=$2 clients out php0 pg0 php1 pg1 line ok
    shift 2
    for clients in "${levels[@]}"; do
        # Warm up: every worker opens its connection or index.
        php "$server_dir/tests/burst.php" "$url" 64 16 --tag="w$clients$name" >/dev/null 2>&1
        php0=$(pg_cpu $(php_pids "$@"))
        pg0=$(pg_cpu $(pg_in_folder "$work/db"))
        line=$(php "$server_dir/tests/burst.php" "$url" "$records" "$clients" --tag="r$clients$name" \
            --out="$work/$name.$clients.out" --deadline=600 2>&1)
        php1=$(pg_cpu $(php_pids "$@"))
        pg1=$(pg_cpu $(pg_in_folder "$work/db"))
        ok=$(awk -F'\t' '$3 == "none"' "$work/$name.$clients.out" | wc -l)
        local php_ms pg_ms
        php_ms=$(awk -v a="$php0" -v b="$php1" -v hz="$hz" -v n="$records" 'BEGIN { printf "%.2f", (b - a) * 1000 / hz / n }')
        pg_ms=$(awk -v a="$pg0" -v b="$pg1" -v hz="$hz" -v n="$records" 'BEGIN { printf "%.2f", (b - a) * 1000 / hz / n }')
        [ "$name" = file ] && pg_ms=0
        printf '  %-28s %s; CPU a post: PHP %s ms, PostgreSQL %s ms%s\n' "$name, $clients clients:" \
            "${line#*clients: }" "$php_ms" "$pg_ms" "$([ "$ok" -eq 0 ] || echo ", $ok NOT STORED")"
        result_pps[$name.$clients]=$(echo "$line" | sed -n 's/.*: \([0-9]*\) posts\/s.*/\1/p')
        result_php[$name.$clients]=$php_ms
        result_pg[$name.$clients]=$pg_ms
    done
}

echo "Exam-morning bursts of $records posts on $(nproc) cores; PHP-FPM with $NODE_WORKERS workers a node."
[ -n "$PG_FLUSH_DELAY_US" ] && echo "Every flush of PHP and of PostgreSQL is held $((PG_FLUSH_DELAY_US / 1000)) ms longer (strace)."
run file "http://127.0.0.1:${node_port[filenode]}" filenode
run pgsql "http://127.0.0.1:$balancer_port" node1 node2

# Exactly once: the file store's file and the table hold every record once.
dups=$(tr -d '\r' <"$work/fileroot/korvex.dob" | sort | uniq -d | wc -l)
lines=$(wc -l <"$work/fileroot/korvex.dob")
rows=$(pg_psql db -d korvex -At -c "SELECT count(*) FROM records")
echo "  file store: $lines lines, $dups twice; PostgreSQL: $rows rows (each run adds $records and 64 to each)"

# A teacher's statistics refresh: the whole download of the one school (every record of the
# runs above), fetched 40 times through the balancer over HTTPS.
downloads=40
php0=$(pg_cpu $(php_pids node1 node2))
pg0=$(pg_cpu $(pg_in_folder "$work/db"))
start=$(date +%s%N)
for _ in $(seq 1 $downloads); do
    curl -s --cacert "$work/ca.pem" -u tanar:jelszo -o "$work/download" "https://127.0.0.1:$balancer_tls_port/korvex.dob"
done
wall=$(( ($(date +%s%N) - start) / 1000000 ))
php1=$(pg_cpu $(php_pids node1 node2))
pg1=$(pg_cpu $(pg_in_folder "$work/db"))
bytes=$(stat -c %s "$work/download")
# (A download's CPU is mostly its fixed part, the teacher's login above all: bcrypt.)
dl_php=$(awk -v a="$php0" -v b="$php1" -v hz="$hz" -v n="$downloads" 'BEGIN { printf "%.1f", (b - a) * 1000 / hz / n }')
dl_pg=$(awk -v a="$pg0" -v b="$pg1" -v hz="$hz" -v n="$downloads" 'BEGIN { printf "%.1f", (b - a) * 1000 / hz / n }')
printf '  download of %d records (%d KB) with a login: %d ms each; CPU a download: PHP %s ms, PostgreSQL %s ms\n' \
    "$rows" $((bytes / 1000)) $((wall / downloads)) "$dl_php" "$dl_pg"

# What a country's exam morning needs: 3,000 schools of 60 pupils finishing within ten minutes
# (180,000 posts; the busiest minute taken as three times the average), and each school's
# teachers refreshing their statistics (a download each, six a school in those ten minutes).
top=${levels[${#levels[@]} - 1]}
php_ms=${result_php[pgsql.$top]}
pg_ms=${result_pg[pgsql.$top]}
file_ms=${result_php[file.$top]}
php -r '
    [$_, $phpMs, $pgMs, $fileMs, $pps, $filePps, $dlPhp, $dlPg] = $argv;
    $average = 3000 * 60 / 600;
    $peak = 3 * $average;
    $downloads = 3000 * 6 / 600 * 3;
    // A download as measured (its login and a few hundred KB: a school of 60 pupils a year for
    // eight years, four exams a year, is 2,000 records, 180 KB).
    // A node of 4 cores kept at most half busy; the database the same.
    $phpCpu = $peak * $phpMs / 1000 + $downloads * $dlPhp / 1000;
    $pgCpu = $peak * $pgMs / 1000 + $downloads * $dlPg / 1000;
    $nodes = max(2, (int) ceil($phpCpu / (4 * 0.5)) + 1);
    $dbCores = max(2, (int) ceil($pgCpu / 0.5));
    printf("A country'"'"'s exam morning: %d posts/s on average, %d in the busiest minute, %d downloads/s.\n",
        $average, $peak, $downloads);
    printf("  measured: PHP %.2f ms and PostgreSQL %.2f ms of CPU a post (file store: %.2f ms in PHP).\n",
        $phpMs, $pgMs, $fileMs);
    printf("  PostgreSQL costs %.1f times the file store a post; this machine took %s posts/s (file store %s).\n",
        $fileMs > 0 ? ($phpMs + $pgMs) / $fileMs : 0, $pps, $filePps);
    printf("  a download: PHP %.1f ms and PostgreSQL %.1f ms of CPU.\n", $dlPhp, $dlPg);
    printf("  CPU in the busiest minute: PHP %.1f cores, PostgreSQL %.1f cores (posts and downloads).\n",
        $phpCpu, $pgCpu);
    printf("  web nodes of 4 cores, at most half busy: %d (one of them spare);\n", $nodes);
    printf("  database: %d cores at most half busy, a disk that flushes in 1 ms or less (commits share\n", $dbCores);
    printf("  flushes), and a synchronous standby of the same size; 180,000 records are about 40 MB with\n");
    printf("  their indexes.\n");
' -- "$php_ms" "$pg_ms" "$file_ms" "${result_pps[pgsql.$top]}" "${result_pps[file.$top]}" "$dl_php" "$dl_pg"
