# PostgreSQL clusters, PHP-FPM nodes and a load balancer for the server's tests, each on a free
# port of 127.0.0.1 in the test's own temporary folder. Sourced, not run. A test script calls
# pg_test_begin first; the benchmark calls pg_work and pg_cleanup from its EXIT trap itself.
# pg_cleanup stops everything started here (also when the test failed) and checks that nothing
# is left running.
#
# PostgreSQL refuses to run as root: started by root, the clusters run as the system user
# "postgres" (the package postgresql makes it), otherwise as the calling user.
#
#   pg_test_begin [TOOL...]         a test's start: the counting checks (check, pass, fail,
#                                   finish), $work, the traps that stop everything at the end;
#                                   skipped when PostgreSQL or a TOOL (a path) is not installed
#   pg_work                         makes $work (readable by the cluster's user and by PHP's)
#   pg_init NAME                    makes the cluster $work/NAME (not started); its superuser
#                                   "postgres" logs in over the socket in $work/NAME.sock
#   pg_start NAME                   starts it on a free port: sets pg_port[NAME]
#   pg_psql NAME [psql args...]     psql as the superuser, over the cluster's socket (a Patroni
#                                   member's: over TCP with its password)
#   pg_app_role NAME                makes the role "korvex" with a password and the database
#                                   "korvex" it owns; writes the password to $work/password
#   pg_config FILE NAME [NAME2]     writes a server.ini for the cluster NAME (or for both,
#                                   whichever takes writes)
#   pg_standby NAME PRIMARY         a synchronous streaming standby of PRIMARY, started
#   pg_kill NAME                    kill -9 of the postmaster (a failing machine)
#   node_start NAME INI [ROOT]      nginx + PHP-FPM serving ROOT (server/) with the configuration
#                                   INI: sets node_port[NAME], node_fpm_pid[NAME]
#   balancer_start NAME NODE...     HAProxy in front of the nodes: sets balancer_port (HTTP) and
#                                   balancer_tls_port (HTTPS, certificate $work/ca.pem)
#   php_serve NAME INI              php -S with the configuration INI: sets node_port[NAME]
#   etcd_start                      one etcd member (the leader key's store): sets etcd_port
#   patroni_start NAME              Patroni with PostgreSQL as the member NAME, its configuration
#                                   made from packaging/server/patroni.yml: sets pg_port[NAME],
#                                   patroni_api[NAME], patroni_pid[NAME]
#   patroni_role NAME               what the member's REST API says it is: primary, sync (the
#                                   synchronous standby), replica, or down
#   patroni_wait NAME ROLE [SECONDS]  waits until the member is that
#   pg_schools INI COUNT            korvex-server init and the schools s000, s001, ... with the
#                                   teacher "tanar" (password "jelszo"), also of the one school
#   pg_logins FILE                  adds to a server.ini the teachers' logins that pg_schools made
#   pg_web SCHOOLS NAME [NAME2]     the web side: admin.ini, node1.ini, node2.ini for the
#                                   cluster(s), pg_schools, the nodes node1 and node2, the
#                                   balancer lb
#   pg_burst RECORDS CLIENTS SCHOOLS K COMMAND
#                                   a burst through the balancer, COMMAND started once K posts
#                                   were answered, into $work/burst.out; checks that every record
#                                   was answered 200 in the end
#   pg_check_downloads COUNT OUT [before]
#                                   every school's download through the balancer, checked
#                                   against a burst's --out: every record once, every one
#                                   answered "stored" (before --at's command) there, CR LF
#
# PG_FLUSH_DELAY_US (clusters) and NODE_FLUSH_DELAY_US (PHP-FPM) hold every flush that long
# longer (strace), a slow disk, for the benchmarks.

KORVEX_SERVER_DIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
pg_bin=/usr/lib/postgresql/15/bin
pg_run_as=
declare -A pg_port=() node_port=() node_fpm_pid=() patroni_api=() patroni_pid=() etcd_client=()
pg_clusters=()
pg_nginx_workers=()
pg_pids=()        # process ids of everything else started here, in the order started (nginx,
                  # php-fpm, haproxy, php -S, etcd, Patroni)

pg_free_port() {
    php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
            echo substr($n, strrpos($n, ":") + 1);'
}

# pg_secret FILE: a random password in FILE, unless it has one already.
pg_secret() {
    [ -s "$1" ] || php -r 'echo bin2hex(random_bytes(12));' >"$1"
}

# as_pg COMMAND...: runs a command as the clusters' user.
as_pg() {
    if [ -n "$pg_run_as" ]; then
        runuser -u "$pg_run_as" -- "$@"
    else
        "$@"
    fi
}

pg_test_begin() {
    local tool
    source "$KORVEX_SERVER_DIR/../tests/support/checks.sh"
    passed=0
    failed=0
    for tool in "$@"; do
        [ -x "$tool" ] || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    pg_work
    # A process left behind fails the test, whatever its checks said.
    trap 'pg_cleanup; [ -z "${pg_left_behind:-}" ] || exit 1' EXIT
    trap 'exit 1' INT TERM HUP
    php -r 'exit(extension_loaded("pdo_pgsql") ? 0 : 1);' || { fail "PHP's PostgreSQL driver is missing (php-pgsql)"; finish; }
}

pg_work() {
    [ -x "$pg_bin/postgres" ] || { echo "SKIP: PostgreSQL 15 is not installed (package postgresql-15)"; exit 77; }
    work=$(mktemp -d /tmp/korvex-pg.XXXXXX) || exit 1
    chmod 755 "$work"
    if [ "$(id -u)" -eq 0 ]; then
        pg_run_as=postgres
        id postgres >/dev/null 2>&1 || { echo "FAIL: no system user postgres to run PostgreSQL as" >&2; exit 1; }
    fi
}

pg_init() {
    local name=$1
    mkdir -p "$work/$name" "$work/$name.sock"
    touch "$work/$name.log"
    [ -n "$pg_run_as" ] && chown "$pg_run_as" "$work/$name" "$work/$name.sock" "$work/$name.log"
    chmod 700 "$work/$name"
    # initdb once a test; further clusters are copies (seconds faster each).
    if [ ! -d "$work/.initdb" ]; then
        mkdir -p "$work/.initdb"
        [ -n "$pg_run_as" ] && chown "$pg_run_as" "$work/.initdb"
        chmod 700 "$work/.initdb"
        as_pg "$pg_bin/initdb" -D "$work/.initdb" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
            -E UTF8 --locale=C.UTF-8 --no-sync >"$work/initdb.log" 2>&1 || {
            echo "FAIL: initdb: $(tail -n 3 "$work/initdb.log")" >&2
            return 1
        }
    fi
    as_pg cp -a "$work/.initdb/." "$work/$name/" || return 1
    as_pg tee -a "$work/$name/postgresql.conf" >/dev/null <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$work/$name.sock'
max_connections = 120
shared_buffers = 32MB
fsync = on
log_min_messages = warning
EOF
}

pg_start() {
    local name=$1 port
    port=$(pg_free_port) || return 1
    # (A standby copied from its primary has the primary's: each its own.)
    as_pg sed -i -e '/^port = /d' -e '/^unix_socket_directories = /d' "$work/$name/postgresql.conf"
    printf "%s\n" "port = $port" "unix_socket_directories = '$work/$name.sock'" |
        as_pg tee -a "$work/$name/postgresql.conf" >/dev/null
    pg_port[$name]=$port
    local known=no c
    for c in "${pg_clusters[@]}"; do [ "$c" = "$name" ] && known=yes; done
    [ $known = yes ] || pg_clusters+=("$name")
    local postgres=()
    if [ -n "${PG_FLUSH_DELAY_US:-}" ]; then
        # A slow disk: every flush of the cluster held longer (strace around the postmaster;
        # -D keeps the postmaster the process pg_ctl started, which pg_ctl checks).
        printf '#!/bin/sh\n[ "$1" = -V ] && exec %s "$@"\nexec strace -D -f -qq -o /dev/null --seccomp-bpf -e trace=fsync,fdatasync -e inject=fsync,fdatasync:delay_exit=%s %s "$@"\n' \
            "$pg_bin/postgres" "$PG_FLUSH_DELAY_US" "$pg_bin/postgres" >"$work/$name.postgres"
        chmod 755 "$work/$name.postgres"
        postgres=(-p "$work/$name.postgres")
    fi
    # -w: wait until it accepts connections (also after a promotion's recovery).
    as_pg "$pg_bin/pg_ctl" -D "$work/$name" "${postgres[@]}" -l "$work/$name.log" -w -t 60 start >/dev/null 2>&1 || {
        echo "FAIL: PostgreSQL $name did not start: $(tail -n 5 "$work/$name.log")" >&2
        return 1
    }
}

pg_psql() {
    local name=$1
    [ -n "${pg_port[$name]:-}" ] || { echo "FAIL: no cluster $name running" >&2; return 1; }
    shift
    if [ -n "${patroni_api[$name]:-}" ]; then
        # A member of Patroni's: its superuser logs in with the password, as Patroni does.
        PGPASSWORD=$(cat "$work/superuser.password") /usr/bin/psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 \
            -p "${pg_port[$name]}" -U postgres "$@"
    else
        as_pg /usr/bin/psql -X -q -v ON_ERROR_STOP=1 -h "$work/$name.sock" -p "${pg_port[$name]}" -U postgres "$@"
    fi
}

pg_app_role() {
    local name=$1
    pg_secret "$work/password"
    chmod 644 "$work/password"
    pg_psql "$name" -d postgres <<EOF
CREATE ROLE korvex LOGIN PASSWORD '$(cat "$work/password")';
CREATE DATABASE korvex OWNER korvex;
EOF
}

pg_config() {
    local hosts=127.0.0.1 ports=${pg_port[$2]} attributes=
    if [ -n "${patroni_api[$2]:-}" ]; then
        # Patroni's members: as the package's example, through the balancer's PostgreSQL port,
        # which leads to whichever member is the primary, with the example's time limits.
        [ -n "${db_balancer_port:-}" ] || db_balancer_port=$(pg_free_port) || return 1
        ports=$db_balancer_port
        attributes=$(sed -n 's/^dsn = "pgsql:.*;dbname=korvex\(;.*\)"$/\1/p' \
            "$KORVEX_SERVER_DIR/../packaging/server/server-postgresql.ini" | sed 's/;sslmode=[a-z-]*//')
        [ -n "$attributes" ] || { echo "FAIL: no dsn in server-postgresql.ini" >&2; return 1; }
    elif [ -n "${3:-}" ]; then
        # Two machines: libpq writes to the one that takes writes.
        hosts=127.0.0.1,127.0.0.1 ports=$ports,${pg_port[$3]} attributes=";target_session_attrs=read-write"
    fi
    cat >"$1" <<EOF
store = postgresql
dsn = "pgsql:host=$hosts;port=$ports;dbname=korvex$attributes"
user = korvex
password_file = $work/password
EOF
    chmod 644 "$1"
}

# pg_standby NAME PRIMARY: a streaming standby of PRIMARY (running), made with pg_basebackup,
# started; PRIMARY's commits then wait until it has flushed them (synchronous replication).
pg_standby() {
    local name=$1 primary=$2 state
    mkdir -p "$work/$name" "$work/$name.sock"
    touch "$work/$name.log"
    [ -n "$pg_run_as" ] && chown "$pg_run_as" "$work/$name" "$work/$name.sock" "$work/$name.log"
    chmod 700 "$work/$name"
    as_pg /usr/bin/pg_basebackup -h "$work/$primary.sock" -p "${pg_port[$primary]}" -U postgres \
        -D "$work/$name" -X stream -c fast >"$work/$name.basebackup.log" 2>&1 || {
        echo "FAIL: pg_basebackup $name: $(tail -n 3 "$work/$name.basebackup.log")" >&2
        return 1
    }
    as_pg touch "$work/$name/standby.signal"
    # Alone after a promotion, a new primary waits for no standby until one is attached again.
    printf "%s\n" "primary_conninfo = 'host=$work/$primary.sock port=${pg_port[$primary]} user=postgres application_name=$name'" \
        "synchronous_standby_names = ''" | as_pg tee -a "$work/$name/postgresql.auto.conf" >/dev/null
    pg_start "$name" || return 1
    pg_psql "$primary" -d postgres -c "ALTER SYSTEM SET synchronous_standby_names = '$name'" \
        -c "SELECT pg_reload_conf()" >/dev/null || return 1
    for _ in $(seq 1 100); do
        state=$(pg_psql "$primary" -d postgres -At -c "SELECT sync_state FROM pg_stat_replication WHERE application_name = '$name'")
        [ "$state" = sync ] && return 0
        sleep 0.1
    done
    echo "FAIL: the standby $name is not synchronous (state '$state')" >&2
    return 1
}

# pg_alive PID: whether the process runs (a zombie, not yet collected, does not).
pg_alive() {
    local state
    state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# pg_cpu PID...: the CPU time (user + system) of the processes, in clock ticks.
pg_cpu() {
    local p total=0 f
    for p in "$@"; do
        read -r f <"/proc/$p/stat" 2>/dev/null || continue
        f=${f##*) }
        set -- $f
        total=$((total + ${12} + ${13}))
    done
    echo "$total"
}

pg_postmaster_pid() {
    head -n 1 "$work/$1/postmaster.pid" 2>/dev/null
}

pg_kill() {
    local pid
    pid=$(pg_postmaster_pid "$1")
    [[ $pid =~ ^[0-9]+$ ]] && kill -9 "$pid" 2>/dev/null
    # The backends notice their postmaster's death within moments and end.
    for _ in $(seq 1 100); do
        [ -z "$(pg_in_folder "$work/$1")" ] && return 0
        sleep 0.1
    done
}

# pg_in_folder DIR: the processes working in DIR (a cluster's postmaster and every backend).
pg_in_folder() {
    local d
    for d in /proc/[0-9]*; do
        # -ef: the same folder (the link cwd resolved), without a process started for each.
        [ "$d/cwd" -ef "$1" ] 2>/dev/null && echo "${d#/proc/}"
    done
    return 0
}

# node_start NAME INI: nginx in front of PHP-FPM, as on a web node of a real server: posts to
# korvex.php (also under /iskola/CODE/) and downloads of korvex.dob go to korvex.php.
node_start() {
    local name=$1 ini=$2 dir=$work/$1 port root=${3:-$KORVEX_SERVER_DIR}
    mkdir -p "$dir/tmp"
    chmod 755 "$dir"
    port=$(pg_free_port) || return 1
    local user_line= fpm_user=
    if [ "$(id -u)" -eq 0 ]; then
        user_line="user www-data www-data;"
        fpm_user="user = www-data
group = www-data
listen.owner = www-data
listen.group = www-data"
    fi
    cat >"$dir/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
# A request takes two connections (the client's and PHP-FPM's): room for a burst of 500 and more
# sent to one node straight, without the balancer.
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $dir/tmp/body;
    fastcgi_temp_path $dir/tmp/fastcgi;
    proxy_temp_path $dir/tmp/proxy;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    # The balancer speaks HTTPS with the schools and says so; only it reaches a node.
    map \$http_x_forwarded_proto \$korvex_https {
        https on;
        default "";
    }
    server {
        listen 127.0.0.1:$port;
        root $root;
        allow 127.0.0.1;
        deny all;
        location ~ ^(/iskola/[a-z0-9-]+)?/korvex\.(php|dob)\$ {
            include /etc/nginx/fastcgi_params;
            fastcgi_param HTTPS \$korvex_https;
            fastcgi_param SCRIPT_FILENAME $root/korvex.php;
            fastcgi_param SCRIPT_NAME /korvex.php;
            fastcgi_pass unix:$dir/php-fpm.sock;
            client_max_body_size 16k;
        }
        location / { return 404; }
    }
}
EOF
    cat >"$dir/php-fpm.conf" <<EOF
[global]
pid = $dir/php-fpm.pid
error_log = $dir/php-fpm.log
daemonize = yes
[korvex-${work##*/}-$name]
$fpm_user
listen = $dir/php-fpm.sock
listen.mode = 0660
listen.backlog = 1024
pm = static
pm.max_children = ${NODE_WORKERS:-4}
catch_workers_output = yes
env[KORVEX_SERVER_CONFIG] = $ini
EOF
    if [ -n "${NODE_FLUSH_DELAY_US:-}" ]; then
        # A slow disk: every flush of PHP held longer (strace), PHP-FPM in the foreground. Only
        # for a store that PHP flushes itself (the file store): strace stops a forked worker at
        # every system call until its first flush, so a worker that never flushes (PostgreSQL's
        # store) would run several times slower all along.
        sed -i 's/^daemonize = yes/daemonize = no/' "$dir/php-fpm.conf"
        setsid strace -f -qq -o /dev/null --seccomp-bpf -e trace=fsync,fdatasync \
            -e inject=fsync,fdatasync:delay_exit="$NODE_FLUSH_DELAY_US" \
            /usr/sbin/php-fpm8.2 -y "$dir/php-fpm.conf" >>"$dir/php-fpm.log" 2>&1 </dev/null &
        pg_pids+=("$!")
        for _ in $(seq 1 100); do
            [ -s "$dir/php-fpm.pid" ] && [ -S "$dir/php-fpm.sock" ] && break
            sleep 0.1
        done
    else
        /usr/sbin/php-fpm8.2 -y "$dir/php-fpm.conf" >>"$dir/php-fpm.log" 2>&1 || {
            echo "FAIL: php-fpm of $name did not start: $(tail -n 5 "$dir/php-fpm.log")" >&2
            return 1
        }
    fi
    node_fpm_pid[$name]=$(cat "$dir/php-fpm.pid")
    pg_pids+=("${node_fpm_pid[$name]}")
    /usr/sbin/nginx -e "$dir/nginx-error.log" -c "$dir/nginx.conf" >>"$dir/nginx-error.log" 2>&1 || {
        echo "FAIL: nginx of $name did not start: $(tail -n 5 "$dir/nginx-error.log")" >&2
        return 1
    }
    pg_pids+=("$(cat "$dir/nginx.pid")")
    node_port[$name]=$port
    pg_wait_port "$port" || return 1
    # nginx's workers carry no path of ours in their names: noted, to be checked at the end.
    pg_nginx_workers+=($(pgrep -P "$(cat "$dir/nginx.pid")"))
}

pg_wait_port() {
    for _ in $(seq 1 100); do
        php -r '$s = @fsockopen("127.0.0.1", (int) $argv[1], $e, $m, 1.0); exit($s ? 0 : 1);' -- "$1" && return 0
        sleep 0.1
    done
    echo "FAIL: nothing answers on 127.0.0.1:$1" >&2
    return 1
}

# balancer_start NAME NODE...: HAProxy on balancer_tls_port (HTTPS, its certificate $work/ca.pem)
# and balancer_port (plain HTTP, for the bursts of posts, which need no login), round robin over
# the nodes, each checked every 500 ms (out after two failed checks); a post that a node failed
# is sent to another.
balancer_start() {
    local name=$1 dir=$work/$1 node
    shift
    mkdir -p "$dir"
    balancer_port=$(pg_free_port) || return 1
    balancer_tls_port=$(pg_free_port) || return 1
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
        -keyout "$dir/key.pem" -out "$work/ca.pem" >"$dir/openssl.log" 2>&1 || {
        echo "FAIL: openssl: $(cat "$dir/openssl.log")" >&2
        return 1
    }
    cat "$work/ca.pem" "$dir/key.pem" >"$dir/haproxy.pem"
    {
        cat <<EOF
global
    maxconn 2048
    pidfile $dir/haproxy.pid
defaults
    mode http
    timeout connect 2s
    timeout client 30s
    timeout server 30s
    timeout check 2s
frontend korvex
    # The key exchanges every client has (as examples/haproxy.cfg): with OpenSSL 3.0's whole
    # default list a handshake costs HAProxy about three times the CPU.
    bind 127.0.0.1:$balancer_tls_port ssl crt $dir/haproxy.pem curves X25519:P-256
    bind 127.0.0.1:$balancer_port
    http-request set-header X-Forwarded-Proto https if { ssl_fc }
    http-request del-header X-Forwarded-Proto if !{ ssl_fc }
    default_backend nodes
backend nodes
    balance roundrobin
    option httpchk GET /korvex.php?health
    http-check expect status 200
    http-error status 503 content-type "text/plain; charset=utf-8" string "the database is unavailable; try again later"
    option http-buffer-request
    retry-on conn-failure empty-response response-timeout 502 504
    retries 2
    option redispatch 1
EOF
        for node in "$@"; do
            echo "    server $node 127.0.0.1:${node_port[$node]} check inter 500ms fall 2 rise 1"
        done
        if [ -n "${db_balancer_port:-}" ]; then
            # The database's port, as examples/haproxy.cfg: to the member whose Patroni says
            # it is the primary; a member that stops saying so is taken out and its
            # connections are cut.
            sed -n '/^listen korvex_db/,/^$/p' "$KORVEX_SERVER_DIR/../packaging/server/haproxy.cfg" |
                sed -e '/^ *#/d' -e '/^ *server /d' -e "s/^\( *bind \).*/\1127.0.0.1:$db_balancer_port/"
            for node in "${!patroni_api[@]}"; do
                echo "    server $node 127.0.0.1:${pg_port[$node]} check port ${patroni_api[$node]}"
            done
        fi
    } >"$dir/haproxy.cfg"
    /usr/sbin/haproxy -D -f "$dir/haproxy.cfg" >"$dir/haproxy.log" 2>&1 || {
        echo "FAIL: haproxy did not start: $(cat "$dir/haproxy.log")" >&2
        return 1
    }
    pg_pids+=("$(cat "$dir/haproxy.pid")")
    pg_wait_port "$balancer_port" && pg_wait_port "$balancer_tls_port"
}

# php_serve NAME INI: PHP's built-in server through server/serve.sh with the configuration INI.
php_serve() {
    local name=$1 ini=$2 port
    port=$(pg_free_port) || return 1
    KORVEX_SERVER_CONFIG=$ini bash "$KORVEX_SERVER_DIR/serve.sh" "$work/$name" "127.0.0.1:$port" \
        >"$work/$name.serve.log" 2>&1 || {
        echo "FAIL: serve.sh $name: $(cat "$work/$name.serve.log")" >&2
        return 1
    }
    pg_pids+=("$(cat "$work/$name/server.pid")")
    node_port[$name]=$port
}

etcd_start() {
    local peer urls name port
    etcd_port=$(pg_free_port) && peer=$(pg_free_port) || return 1
    urls=http://127.0.0.1:$etcd_port
    # A client port of its own for each member named (a member cut off the network by its ports).
    for name in "$@"; do
        port=$(pg_free_port) || return 1
        etcd_client[$name]=$port
        urls=$urls,http://127.0.0.1:$port
    done
    mkdir -p "$work/etcd"
    chmod 700 "$work/etcd"
    # --enable-v2: the members use etcd's v2 API (see patroni.yml).
    /usr/bin/etcd --name korvex-test --data-dir "$work/etcd" --enable-v2 \
        --listen-client-urls "$urls" --advertise-client-urls "http://127.0.0.1:$etcd_port" \
        --listen-peer-urls "http://127.0.0.1:$peer" --initial-advertise-peer-urls "http://127.0.0.1:$peer" \
        --initial-cluster "korvex-test=http://127.0.0.1:$peer" --initial-cluster-token "${work##*/}" \
        --initial-cluster-state new --logger zap --log-outputs "$work/etcd.log" </dev/null >>"$work/etcd.log" 2>&1 &
    pg_pids+=("$!")
    disown
    for _ in $(seq 1 100); do
        [ "$(curl -s "http://127.0.0.1:$etcd_port/health")" = '{"health":"true"}' ] && return 0
        sleep 0.1
    done
    echo "FAIL: etcd does not answer: $(tail -n 3 "$work/etcd.log")" >&2
    return 1
}

# The member's configuration: the package's example with this machine's addresses and folders,
# passwords of the test's own, and shorter times (a leader lost is noticed within about 10 s,
# not 30) and less memory than a database machine's. PATRONI_TIMES: "TTL LOOP_WAIT
# RETRY_TIMEOUT" (default "10 2 4"), or "example" for the example's own.
patroni_config() {
    local name=$1
    # (Patroni's own Python: it has the YAML module.)
    /usr/bin/python3 - "$KORVEX_SERVER_DIR/../packaging/server/patroni.yml" "$name" "$work" "${patroni_api[$name]}" \
        "${pg_port[$name]}" "${etcd_client[$name]:-$etcd_port}" "$(cat "$work/superuser.password")" \
        "$(cat "$work/replication.password")" "${PATRONI_LOCAL_SOCKET:-}" "${PATRONI_TIMES:-10 2 4}" <<'EOF'
import sys, yaml
example, name, work, api, port, etcd, superuser, replication, local_socket, times = sys.argv[1:]
with open(example) as f:
    c = yaml.safe_load(f)
def put(path, value):
    """Sets a setting the example has (a missing one is an example changed under the test)."""
    node = c
    keys = path.split('.')
    for key in keys[:-1]:
        node = node[key]
    if keys[-1] not in node:
        sys.exit('patroni.yml has no ' + path)
    node[keys[-1]] = value
put('name', name)
put('restapi.listen', '127.0.0.1:' + api)
put('restapi.connect_address', '127.0.0.1:' + api)
put('etcd.hosts', '127.0.0.1:' + etcd)
if local_socket:
    # Only the member's own port of etcd's (Patroni would otherwise ask etcd for its members'
    # addresses and use those).
    c['etcd']['use_proxies'] = True
# No watchdog here: a test machine's /dev/watchdog, if it had one, would reset the machine when
# the test pauses a member.
put('watchdog.mode', 'off')
if times != 'example':
    ttl, loop_wait, retry_timeout = (int(t) for t in times.split())
    put('bootstrap.dcs.ttl', ttl)
    put('bootstrap.dcs.loop_wait', loop_wait)
    put('bootstrap.dcs.retry_timeout', retry_timeout)
parameters = c['bootstrap']['dcs']['postgresql']['parameters']
put('bootstrap.dcs.postgresql.parameters.shared_buffers', '32MB')
put('bootstrap.dcs.postgresql.parameters.archive_command',
    parameters['archive_command'].replace('/srv/wal-archive', work + '/wal-archive'))
put('postgresql.listen', '127.0.0.1:' + port)
put('postgresql.connect_address', '127.0.0.1:' + port)
put('postgresql.data_dir', work + '/' + name)
put('postgresql.pgpass', work + '/' + name + '.run/pgpass')
put('postgresql.authentication.superuser.password', superuser)
put('postgresql.authentication.replication.password', replication)
# The sockets in the test's folder, not the system's (no setting of the example's).
c['postgresql']['parameters'] = {'unix_socket_directories': work + '/' + name + '.sock'}
if local_socket:
    # Patroni reaches its own PostgreSQL over the socket: a member cut off the network by its
    # ports still reaches itself, as a machine cut off does.
    c['postgresql']['use_unix_socket'] = True
# Every machine of the example is this one.
hba = []
for line in c['postgresql']['pg_hba']:
    for address in ('192.0.2.21/32', '192.0.2.22/32', '192.0.2.0/24'):
        line = line.replace(address, '127.0.0.1/32')
    hba.append(line)
put('postgresql.pg_hba', hba)
yaml.safe_dump(c, sys.stdout, default_flow_style=False, sort_keys=False)
EOF
}

patroni_start() {
    local name=$1 as=()
    # The cluster's passwords, the same for both members.
    pg_secret "$work/replication.password"
    pg_secret "$work/superuser.password"
    # Started again (a machine back after its failure): the same ports.
    if [ -z "${patroni_api[$name]:-}" ]; then
        pg_port[$name]=$(pg_free_port) && patroni_api[$name]=$(pg_free_port) || return 1
        pg_clusters+=("$name")
    fi
    mkdir -p "$work/$name" "$work/$name.sock" "$work/$name.run" "$work/wal-archive"
    chmod 700 "$work/$name"
    patroni_config "$name" >"$work/$name.yml" || { echo "FAIL: no configuration for $name" >&2; return 1; }
    chmod 600 "$work/$name.yml"
    if [ -n "$pg_run_as" ]; then
        chown "$pg_run_as" "$work/$name" "$work/$name.sock" "$work/$name.run" "$work/wal-archive" "$work/$name.yml"
        # (setpriv runs Patroni itself in this process: its id is the one to kill.)
        as=(setpriv "--reuid=$pg_run_as" "--regid=$pg_run_as" --init-groups --)
    fi
    "${as[@]}" /usr/bin/patroni "$work/$name.yml" </dev/null >>"$work/$name.patroni.log" 2>&1 &
    patroni_pid[$name]=$!
    pg_pids+=("$!")
    # (Its end, by kill -9 too, is no news for this shell to print.)
    disown
}

patroni_role() {
    local name=$1 path
    for path in primary sync replica; do
        [ "$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:${patroni_api[$name]}/$path")" = 200 ] &&
            { echo "$path"; return 0; }
    done
    echo down
}

patroni_wait() {
    local name=$1 role=$2 seconds=${3:-60} now
    for _ in $(seq 1 $((seconds * 5))); do
        now=$(patroni_role "$name")
        [ "$now" = "$role" ] && return 0
        pg_alive "${patroni_pid[$name]}" || { now="ended"; break; }
        sleep 0.2
    done
    echo "FAIL: Patroni's $name is $now, not $role: $(tail -n 5 "$work/$name.patroni.log")" >&2
    return 1
}

pg_schools() {
    local ini=$1 count=$2 i code teacher
    mkdir -p "$work/logins"
    teacher=$(htpasswd -nbB tanar jelszo | head -n 1)
    echo "$teacher" >"$work/teachers.htpasswd"
    KORVEX_SERVER_CONFIG=$ini php "$KORVEX_SERVER_DIR/korvex-server" init >/dev/null || { fail "init"; return 1; }
    for i in $(seq 0 $((count - 1))); do
        code=$(printf 's%03d' "$i")
        KORVEX_SERVER_CONFIG=$ini php "$KORVEX_SERVER_DIR/korvex-server" add-school "$code" "Iskola $i" >/dev/null ||
            { fail "add-school $code"; return 1; }
        echo "$teacher" >"$work/logins/$code/teachers.htpasswd"
        # The bursts post without a posting key, as to a school added before there were keys
        # (the keys are tried by server_schools and server_balancer).
        rm -f "$work/logins/$code/posting.key"
    done
    chmod -R a+rX "$work/logins" "$work/teachers.htpasswd"
}

pg_logins() {
    printf 'logins_dir = %s\nteachers_file = %s\n' "$work/logins" "$work/teachers.htpasswd" >>"$1"
}

pg_web() {
    local schools=$1 ini node
    shift
    for ini in admin node1 node2; do
        pg_config "$work/$ini.ini" "$@"
        pg_logins "$work/$ini.ini"
    done
    for node in node1 node2; do
        node_start "$node" "$work/$node.ini" || { fail "$node"; return 1; }
    done
    balancer_start lb node1 node2 || { fail "balancer"; return 1; }
    # (Patroni's members are reached through the balancer, which leads to the primary once
    # its check has seen it.)
    [ -z "${db_balancer_port:-}" ] || pg_wait_db "$work/admin.ini" || { fail "the balancer's database port"; return 1; }
    pg_schools "$work/admin.ini" "$schools" || return 1
}

# pg_wait_db INI: waits until the configuration's database takes writes, four times in a row
# (HAProxy counts a server up until its first checks: a standby may be among them at first).
# init changes nothing when run again.
pg_wait_db() {
    local good=0
    for _ in $(seq 1 100); do
        if KORVEX_SERVER_CONFIG=$1 php "$KORVEX_SERVER_DIR/korvex-server" init >/dev/null 2>&1; then
            good=$((good + 1))
            [ $good -ge 4 ] && return 0
        else
            good=0
        fi
        sleep 0.2
    done
    return 1
}

pg_burst() {
    php "$KORVEX_SERVER_DIR/tests/burst.php" "http://127.0.0.1:$balancer_port" "$1" "$2" --schools="$3" \
        --out="$work/burst.out" --deadline=150 --at="$4:$5" >"$work/burst.log" 2>&1
    check "every record answered 200 in the end" 0 $?
    cat "$work/burst.log"
}

pg_check_downloads() {
    local count=$1 out=$2 when=${3:-} i code status
    for i in $(seq 0 $((count - 1))); do
        code=$(printf 's%03d' "$i")
        status=$(curl -s --cacert "$work/ca.pem" -u tanar:jelszo -o "$work/$code.dob" -w '%{http_code}' \
            "https://127.0.0.1:$balancer_tls_port/iskola/$code/korvex.dob")
        check "download of $code" 200 "$status"
        tr -d '\r' <"$work/$code.dob" | sort >"$work/$code.got"
        awk -F'\t' -v s="$code" '$1 == s { print $5 }' "$out" | sort >"$work/$code.want"
        check "$code: every record once" "" "$(diff "$work/$code.want" "$work/$code.got" | head -n 3)"
        awk -F'\t' -v s="$code" -v w="$when" '$1 == s && $2 == "stored" && (w == "" || $4 == w) { print $5 }' "$out" |
            sort >"$work/$code.stored"
        check "$code: every \"stored\"${when:+ $when the kill} is there" "" \
            "$(comm -23 "$work/$code.stored" "$work/$code.got" | head -n 3)"
        check "$code: every line ends in CR LF" "$(wc -l <"$work/$code.dob")" "$(grep -c $'\r$' "$work/$code.dob")"
    done
}

# Every process of ours still running: command lines naming the test's folder (the masters of
# nginx and php-fpm, haproxy, php -S, Patroni, etcd), PHP-FPM's workers by their pool's name,
# the clusters' processes by their working folder, nginx's workers as noted.
pg_leftovers() {
    local p name
    {
        pgrep -f -- "$work/" 2>/dev/null
        pgrep -f -- "pool korvex-${work##*/}-" 2>/dev/null
        for name in "${pg_clusters[@]}"; do
            pg_in_folder "$work/$name"
        done
        for p in "${pg_nginx_workers[@]}"; do
            [ "$(cat "/proc/$p/comm" 2>/dev/null)" = nginx ] && echo "$p"
        done
    } | grep -vx -e "$$" -e "$BASHPID" | sort -u
}

pg_cleanup() {
    local p name i
    # The last started first, each awaited: the balancer and the nodes before Patroni, Patroni
    # (which stops its PostgreSQL and gives up the leader key) before etcd.
    for ((i = ${#pg_pids[@]} - 1; i >= 0; i--)); do
        p=${pg_pids[i]}
        kill "$p" 2>/dev/null || continue
        for _ in $(seq 1 150); do
            pg_alive "$p" || break
            sleep 0.1
        done
    done
    for name in "${pg_clusters[@]}"; do
        [ -f "$work/$name/postmaster.pid" ] &&
            as_pg "$pg_bin/pg_ctl" -D "$work/$name" -m immediate -w -t 30 stop >/dev/null 2>&1
    done
    for _ in $(seq 1 50); do
        [ -z "$(pg_leftovers)" ] && break
        sleep 0.1
    done
    local left
    left=$(pg_leftovers)
    if [ -n "$left" ]; then
        echo "FAIL: processes left behind:" >&2
        ps -o pid,user,args -p "$(echo $left | tr ' ' ,)" >&2
        kill -9 $left 2>/dev/null
        pg_left_behind=yes
    fi
    [ -n "${KORVEX_KEEP_WORK:-}" ] || rm -rf -- "$work"
}
