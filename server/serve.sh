#!/usr/bin/env bash
# Starts the KORVEX central server on this machine with PHP's built-in web server.
#
#   serve.sh DOCROOT [HOST:PORT]        (default 127.0.0.1:8080)
#
# Copies korvex.php and its library (lib/) into DOCROOT (created when missing), starts `php -S` there in
# the background, writes its process id to DOCROOT/server.pid and waits until the
# port answers. The server's log goes to DOCROOT.log beside the folder, so it is
# not handed out by the web server. When our server already runs for DOCROOT on
# HOST:PORT, it says so and leaves it running. Stop it with:
#   kill "$(cat DOCROOT/server.pid)"

set -u

die() {
    echo "serve.sh: $*" >&2
    exit 1
}

[ $# -ge 1 ] && [ $# -le 2 ] && [ -n "$1" ] || die "usage: serve.sh DOCROOT [HOST:PORT]"

self=${BASH_SOURCE[0]}
[[ $self == */* ]] || self=./$self
here=$(cd -- "${self%/*}" && pwd) || die "cannot find my own folder"
addr=${2:-127.0.0.1:8080}
host=${addr%:*}
port=${addr##*:}
if [ "$host" = "$addr" ] || [ -z "$host" ] || ! [[ $port =~ ^[0-9]{1,5}$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
    die "bad address '$addr' (expected HOST:PORT, e.g. 127.0.0.1:8080)"
fi

command -v php >/dev/null 2>&1 || die "php not found: install the php-cli package"
php -r 'exit(extension_loaded("pdo_sqlite") ? 0 : 1);' 2>/dev/null ||
    die "PHP's SQLite driver is missing: install the php-sqlite3 package"
[ -f "$here/korvex.php" ] && [ -d "$here/lib" ] || die "korvex.php or its folder lib is missing beside serve.sh"

mkdir -p -- "$1" || die "cannot create the folder $1"
docroot=$(cd -- "$1" && pwd) || die "cannot enter the folder $1"
pidfile=$docroot/server.pid
log=$docroot.log

# Put the current script and its library in place; renames, so a running server never sees half
# a file.
rm -rf -- "$docroot/.lib.new" "$docroot/.lib.old" &&
    cp -R -- "$here/lib" "$docroot/.lib.new" &&
    { [ ! -e "$docroot/lib" ] || mv -f -- "$docroot/lib" "$docroot/.lib.old"; } &&
    mv -f -- "$docroot/.lib.new" "$docroot/lib" &&
    rm -rf -- "$docroot/.lib.old" &&
    cp -- "$here/korvex.php" "$docroot/.korvex.php.new" &&
    mv -f -- "$docroot/.korvex.php.new" "$docroot/korvex.php" ||
    die "cannot copy korvex.php and its library into $docroot"

# True when something accepts connections on HOST:PORT.
port_answers() {
    php -r '$s = @fsockopen($argv[1], (int) $argv[2], $errno, $errstr, 1.0); exit($s ? 0 : 1);' \
        -- "$host" "$port" >/dev/null 2>&1
}

# True when server.pid names a live `php -S HOST:PORT -t DOCROOT` started by this script.
pid=
ours_alive() {
    pid=$(cat -- "$pidfile" 2>/dev/null) || return 1
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    if [ -r "/proc/$pid/cmdline" ]; then
        local cmd
        cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
        [[ $cmd == *" -S $addr -t $docroot "* ]] || return 1
    fi
    return 0
}

if ours_alive && port_answers; then
    echo "serve.sh: the KORVEX server is already running on http://$addr/ for $docroot (pid $pid)" >&2
    exit 0
fi
if port_answers; then
    die "another program is listening on $addr; stop it or give serve.sh another HOST:PORT"
fi

rm -f -- "$pidfile"
: >>"$log" 2>/dev/null || log=/dev/null
# One process (no workers), so that server.pid is the whole server. A new
# session keeps it running when the calling terminal or script goes away.
unset PHP_CLI_SERVER_WORKERS
# Under a file size limit (ulimit -f) a write beyond it fails with an error, which korvex.php
# answers with 500 after taking its partial line back, instead of killing the server mid-line.
trap '' XFSZ
launcher=(nohup)
command -v setsid >/dev/null 2>&1 && launcher=(setsid)
# lib/router.php sends the schools' paths, and /korvex.dob when PostgreSQL hands it out, to
# korvex.php. KORVEX_SERVER_CONFIG, when set, names the server's configuration.
"${launcher[@]}" sh -c 'echo "$$" >"$1" && exec php -S "$2" -t "$3" "$3/lib/router.php"' sh "$pidfile" "$addr" "$docroot" \
    </dev/null >>"$log" 2>&1 &

# Wait (at most about 5 s) until the new server answers or has died.
for _ in $(seq 1 50); do
    sleep 0.1
    pid=$(cat -- "$pidfile" 2>/dev/null) || continue
    [[ $pid =~ ^[0-9]+$ ]] || continue
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "serve.sh: the server did not start on $addr; last lines of $log:" >&2
        tail -n 5 -- "$log" >&2 2>/dev/null
        exit 1
    fi
    if port_answers && ours_alive; then
        echo "serve.sh: KORVEX server running on http://$addr/ for $docroot (pid $pid, log $log)" >&2
        exit 0
    fi
done
kill "$pid" 2>/dev/null
die "the server did not answer on $addr within 5 seconds; stopped it (log $log)"
