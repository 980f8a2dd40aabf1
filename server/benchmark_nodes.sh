#!/usr/bin/env bash
# An exam morning's burst against the two stores, in one run, on this machine's loopback:
#   (a) the file store behind one web node (nginx + PHP-FPM);
#   (b) PostgreSQL behind two web nodes and HAProxy;
# at 50, 200 and 500 clients posting at once (each posts its next record as soon as its last
# one is answered). Prints per run: posts a second, the answer's p50 / p95 / p99, the CPU time a
# post in PHP, PostgreSQL, nginx (and HAProxy) and the client; whether every record was stored
# exactly once; a teacher's whole download and refresh by range, and what HTTPS costs the
# balancer; from those, what a country's exam morning needs. With KORVEX_BENCH_FLUSH_DELAY_US
# (e.g. 4000) every flush of PHP (the file store) and of PostgreSQL is held that much longer
# (strace), a slow disk.
#
#   server/benchmark_nodes.sh [RECORDS] [CLIENTS...]     (default 2000 50 200 500)
#
# Not a test: it prints figures. Needs what the tests of the PostgreSQL store need, and strace
# for the delay. Runs in a temporary folder it removes at the end.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source "$server_dir/tests/pg_support.sh"
records=${1:-2000}
shift $(($# > 0 ? 1 : 0))
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(50 200 500)
PG_FLUSH_DELAY_US=${KORVEX_BENCH_FLUSH_DELAY_US:-}
# PHP-FPM workers a node: as the example pool (examples/php-fpm-node.conf).
export NODE_WORKERS=${NODE_WORKERS:-16}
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
NODE_FLUSH_DELAY_US=$PG_FLUSH_DELAY_US node_start filenode "$work/file.ini" "$work/fileroot" || exit 1

# (b) PostgreSQL, tuned a little for a burst of small commits.
pg_init db && pg_start db && pg_app_role db || exit 1
pg_psql db -d postgres -c "ALTER SYSTEM SET shared_buffers = '256MB'" -c "ALTER SYSTEM SET wal_buffers = '16MB'" \
    -c "ALTER SYSTEM SET max_wal_size = '2GB'" >/dev/null
as_pg "$pg_bin/pg_ctl" -D "$work/db" -w -m fast stop >/dev/null
pg_start db || exit 1
htpasswd -nbB tanar jelszo | head -n 1 >"$work/teachers.htpasswd"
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
        [ "$node" = lb ] && continue
        echo "${node_fpm_pid[$node]}"
        pgrep -f "pool korvex-${work##*/}-$node\$"
    done
}
web_pids() {  # nginx of the nodes named (master and workers), and HAProxy when it is named "lb"
    local node
    for node in "$@"; do
        if [ "$node" = lb ]; then
            cat "$work/lb/haproxy.pid"
        else
            cat "$work/$node/nginx.pid"
            pgrep -P "$(cat "$work/$node/nginx.pid")"
        fi
    done
}
ms_each() {  # ms_each TICKS0 TICKS1 COUNT: CPU milliseconds each
    awk -v a="$1" -v b="$2" -v hz="$hz" -v n="$3" 'BEGIN { printf "%.2f", (b - a) * 1000 / hz / n }'
}

# run NAME URL NODES...: the bursts at every level; prints a line each: posts a second, the
# answers' times, and the CPU time a post of PHP, of PostgreSQL, of nginx (and HAProxy) and of
# the client that sends the posts, all on the same cores.
declare -A result_pps=() result_php=() result_pg=() result_web=()
run() {
    local name=$1 url=$2 clients php0 pg0 web0 php1 pg1 web1 line lost client_ms
    shift 2
    for clients in "${levels[@]}"; do
        # Warm up: every worker opens its connection or index.
        php "$server_dir/tests/burst.php" "$url" 64 16 --tag="w$clients$name" >/dev/null 2>&1
        php0=$(pg_cpu $(php_pids "$@"))
        pg0=$(pg_cpu $(pg_in_folder "$work/db"))
        web0=$(pg_cpu $(web_pids "$@"))
        local TIMEFORMAT='%U %S'
        { time php "$server_dir/tests/burst.php" "$url" "$records" "$clients" --tag="r$clients$name" \
            --out="$work/$name.$clients.out" --deadline=600 >"$work/burst.line" 2>&1; } 2>"$work/burst.time"
        php1=$(pg_cpu $(php_pids "$@"))
        pg1=$(pg_cpu $(pg_in_folder "$work/db"))
        web1=$(pg_cpu $(web_pids "$@"))
        line=$(cat "$work/burst.line")
        client_ms=$(awk -v n="$records" '{ printf "%.2f", ($1 + $2) * 1000 / n }' "$work/burst.time")
        lost=$(awk -F'\t' '$3 == "none"' "$work/$name.$clients.out" | wc -l)
        result_php[$name.$clients]=$(ms_each "$php0" "$php1" "$records")
        result_pg[$name.$clients]=$(ms_each "$pg0" "$pg1" "$records")
        result_web[$name.$clients]=$(ms_each "$web0" "$web1" "$records")
        [ "$name" = file ] && result_pg[$name.$clients]=0
        printf '  %-22s %s\n  %-22s CPU a post: PHP %s ms, PostgreSQL %s ms, %s %s ms, client %s ms%s\n' \
            "$name, $clients clients:" "${line#*clients: }" "" "${result_php[$name.$clients]}" \
            "${result_pg[$name.$clients]}" "$([ "$name" = file ] && echo nginx || echo nginx + HAProxy)" \
            "${result_web[$name.$clients]}" "$client_ms" "$([ "$lost" -eq 0 ] || echo ", $lost NOT STORED")"
        result_pps[$name.$clients]=$(echo "$line" | sed -n 's/.*: \([0-9]*\) posts\/s.*/\1/p')
    done
}

echo "Exam-morning bursts of $records posts on $(nproc) cores; PHP-FPM with $NODE_WORKERS workers a node."
[ -n "$PG_FLUSH_DELAY_US" ] && echo "Every flush of PHP (the file store) and of PostgreSQL is held $((PG_FLUSH_DELAY_US / 1000)) ms longer (strace)."
run file "http://127.0.0.1:${node_port[filenode]}" filenode
run pgsql "http://127.0.0.1:$balancer_port" node1 node2 lb

# Exactly once: every record of every run (and of the warm-ups) is in the store once, and every
# one answered 200 is among them.
expected=$(( ${#levels[@]} * (records + 64) ))
curl -s --cacert "$work/ca.pem" -u tanar:jelszo -o "$work/download" "https://127.0.0.1:$balancer_tls_port/korvex.dob"
cut -f5 "$work"/file.*.out | sort >"$work/file.sent"
cut -f5 "$work"/pgsql.*.out | sort >"$work/pgsql.sent"
once() {  # once NAME FILE: "yes (N records)" or what is wrong
    local got doubled missing
    tr -d '\r' <"$2" | sort >"$work/$1.got"
    got=$(wc -l <"$work/$1.got")
    doubled=$(uniq -d "$work/$1.got" | wc -l)
    missing=$(comm -23 "$work/$1.sent" "$work/$1.got" | wc -l)
    if [ "$got" -eq "$expected" ] && [ "$doubled" -eq 0 ] && [ "$missing" -eq 0 ]; then
        echo "yes ($got records)"
    else
        echo "NO: $got records of $expected, $doubled twice, $missing answered 200 missing"
    fi
}
echo "  every record stored exactly once: file store $(once file "$work/fileroot/korvex.dob"), PostgreSQL $(once pgsql "$work/download")"

# A teacher's statistics: the whole download of the one school (every record of the runs
# above), and the refresh of a copy by range (the program asks for the bytes past its copy with
# 4 KB of its end again: here the last 10 KB), each through the balancer over HTTPS with a
# login (htpasswd -B, as the README's steps make it). And what HTTPS costs HAProxy a request
# (a post comes over HTTPS too; the bursts above post over plain HTTP to the balancer).
bytes=$(stat -c %s "$work/download")
teacher() {  # teacher COUNT CURL-ARGS...: sets t_wall (ms each) and t_php, t_pg, t_web, t_lb
    local count=$1 php0 pg0 web0 lb0 start
    shift
    php0=$(pg_cpu $(php_pids node1 node2)); pg0=$(pg_cpu $(pg_in_folder "$work/db"))
    web0=$(pg_cpu $(web_pids node1 node2)); lb0=$(pg_cpu $(web_pids lb))
    start=$(date +%s%N)
    for _ in $(seq 1 "$count"); do
        curl -s --cacert "$work/ca.pem" -o "$work/teacher.out" "$@"
    done
    t_wall=$(( ($(date +%s%N) - start) / 1000000 / count ))
    t_php=$(ms_each "$php0" "$(pg_cpu $(php_pids node1 node2))" "$count")
    t_pg=$(ms_each "$pg0" "$(pg_cpu $(pg_in_folder "$work/db"))" "$count")
    t_web=$(ms_each "$web0" "$(pg_cpu $(web_pids node1 node2))" "$count")
    t_lb=$(ms_each "$lb0" "$(pg_cpu $(web_pids lb))" "$count")
}
tls=https://127.0.0.1:$balancer_tls_port
teacher 40 -u tanar:jelszo "$tls/korvex.dob"
printf '  whole download (%d KB) with a login: %d ms; CPU: PHP %s ms, PostgreSQL %s ms, nginx %s ms, HAProxy %s ms\n' \
    $((bytes / 1000)) "$t_wall" "$t_php" "$t_pg" "$t_web" "$t_lb"
dl_php=$t_php dl_pg=$t_pg dl_web=$t_web dl_lb=$t_lb
teacher 300 -u tanar:jelszo -H "Range: bytes=$((bytes - 10000))-" "$tls/korvex.dob"
printf '  refresh by range (10 KB) with a login: %d ms; CPU: PHP %s ms, PostgreSQL %s ms, nginx %s ms, HAProxy %s ms\n' \
    "$t_wall" "$t_php" "$t_pg" "$t_web" "$t_lb"
rf_php=$t_php rf_pg=$t_pg rf_web=$t_web rf_lb=$t_lb
teacher 300 "$tls/korvex.php"
printf '  a request over HTTPS (GET korvex.php, 405): HAProxy %s ms of CPU (its TLS handshake), nginx %s ms\n' "$t_lb" "$t_web"
tls_lb=$t_lb

# What a country's exam morning needs: 3,000 schools of 60 pupils finishing within ten minutes
# (180,000 posts; the busiest minute taken as three times the average), and each school's
# teachers refreshing their statistics (six refreshes by range a school in those ten minutes).
top=${levels[${#levels[@]} - 1]}
php -r '
    [$_, $phpMs, $pgMs, $webMs, $fileMs, $pps, $filePps, $rfPhp, $rfPg, $rfWeb, $rfLb, $tlsLb, $dlPhp, $dlPg] = $argv;
    $average = 3000 * 60 / 600;
    $peak = 3 * $average;
    $refreshes = 3000 * 6 / 600 * 3;
    // A post over HTTPS: its handshake at the balancer; what the burst measured as nginx +
    // HAProxy (plain HTTP) is counted on the nodes, an upper bound of nginx.
    $phpCpu = $peak * ($phpMs + $webMs) / 1000 + $refreshes * ($rfPhp + $rfWeb) / 1000;
    $pgCpu = $peak * $pgMs / 1000 + $refreshes * $rfPg / 1000;
    $lbCpu = $peak * $tlsLb / 1000 + $refreshes * $rfLb / 1000;
    // Machines of 4 cores kept at most half busy; one web node spare.
    $nodes = max(2, (int) ceil($phpCpu / (4 * 0.5)) + 1);
    $dbCores = max(2, (int) ceil($pgCpu / 0.5));
    printf("A country'"'"'s exam morning: %d posts/s on average, %d in the busiest minute, %d refreshes/s.\n",
        $average, $peak, $refreshes);
    printf("  a post: PHP %.2f ms, PostgreSQL %.2f ms, nginx + HAProxy %.2f ms of CPU (file store: %.2f ms in PHP);\n",
        $phpMs, $pgMs, $webMs, $fileMs);
    printf("  PostgreSQL costs %.1f times the file store a post (PHP + PostgreSQL against PHP); this machine\n",
        $fileMs > 0 ? ($phpMs + $pgMs) / $fileMs : 0);
    printf("  took %s posts/s (file store %s).\n", $pps, $filePps);
    printf("  a refresh by range: PHP %.1f ms, PostgreSQL %.1f ms (a whole download: %.1f + %.1f ms).\n",
        $rfPhp, $rfPg, $dlPhp, $dlPg);
    printf("  CPU in the busiest minute: web nodes %.2f cores, PostgreSQL %.2f, HTTPS at the balancer %.2f.\n",
        $phpCpu, $pgCpu, $lbCpu);
    printf("  web nodes of 4 cores, at most half busy: %d (one of them spare); the balancer: %d cores;\n",
        $nodes, max(2, (int) ceil($lbCpu / 0.5)));
    printf("  database: %d cores at most half busy (a slow flush costs answer time, not posts a second:\n", $dbCores);
    printf("  commits share flushes), and a synchronous standby of the same size; 180,000 records are\n");
    printf("  about 40 MB with their indexes.\n");
' -- "${result_php[pgsql.$top]}" "${result_pg[pgsql.$top]}" "${result_web[pgsql.$top]}" "${result_php[file.$top]}" \
    "${result_pps[pgsql.$top]}" "${result_pps[file.$top]}" "$rf_php" "$rf_pg" "$rf_web" "$rf_lb" "$tls_lb" "$dl_php" "$dl_pg"
