#!/usr/bin/env bash
# A private KORVEX central server for tests: nginx and PHP-FPM on a free port of 127.0.0.1,
# configured by the korvex-server package's own nginx example, with only its ports, paths and
# certificate changed, so the example cannot drift from what the tests try.
#
#   korvex_nginx.sh start DIR    makes DIR and starts the server; prints the port
#   korvex_nginx.sh stop DIR     stops the server started for DIR
#
# In DIR: ca.pem (the certificate that the server shows, for 127.0.0.1 and localhost, to be
# trusted by the client), etc/teachers.htpasswd (empty, as the package makes it: add teachers
# with htpasswd), www/ (korvex.php and the links korvex.dob and korvex-index, as the package lays
# them), lib/ (the database and its index, as the package's postinst makes them), the logs and
# the process ids. etc/server.ini: the server's configuration, named to PHP-FPM by
# KORVEX_SERVER_CONFIG, and to server/korvex-server when the caller exports it (with --docroot
# DIR/www for the one school): schools_dir lib/iskola, logins_dir etc/iskola, teachers_file
# etc/teachers.htpasswd, audit_log log/audit.log, erasure_key etc/erasure.key. Run as root, the server's workers run as www-data, as on a real server.
# Needs nginx, php-fpm (8.2), php-sqlite3 and openssl.

set -u

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd -- "$here/../.." && pwd)
example=$source_dir/packaging/server/nginx.conf

die() {
    echo "korvex_nginx.sh: $*" >&2
    exit 1
}

[ $# -eq 2 ] && [ -n "$2" ] || die "usage: korvex_nginx.sh start|stop DIR"
command=$1
dir=$2

stop() {
    local pidfile pid
    for pidfile in "$dir/nginx.pid" "$dir/php-fpm.pid"; do
        pid=$(cat -- "$pidfile" 2>/dev/null) || continue
        [[ $pid =~ ^[0-9]+$ ]] || continue
        kill "$pid" 2>/dev/null
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        rm -f -- "$pidfile"
    done
}

if [ "$command" = stop ]; then
    stop
    exit 0
fi
[ "$command" = start ] || die "usage: korvex_nginx.sh start|stop DIR"

nginx=$(command -v nginx || echo /usr/sbin/nginx)
fpm=$(command -v php-fpm8.2 || echo /usr/sbin/php-fpm8.2)
[ -x "$nginx" ] || die "nginx not found: install the nginx package"
[ -x "$fpm" ] || die "php-fpm8.2 not found: install the php-fpm package"
command -v openssl >/dev/null 2>&1 || die "openssl not found: install the openssl package"
[ -f /etc/nginx/snippets/fastcgi-php.conf ] || die "nginx's snippets are missing (package nginx-common)"

mkdir -p -- "$dir" || die "cannot make $dir"
dir=$(cd -- "$dir" && pwd)
mkdir -p "$dir/conf" "$dir/etc" "$dir/www" "$dir/lib" "$dir/tmp" || die "cannot fill $dir"
# The workers (www-data when started as root) walk to the files through these folders.
chmod 755 "$dir" "$dir/conf" "$dir/etc" "$dir/www" "$dir/lib"

root=no
[ "$(id -u)" -eq 0 ] && root=yes
owner() {  # owner USER:GROUP FILE...: as on a real server, when we may
    [ "$root" = yes ] && chown "$@"
    return 0
}

# The package's files: korvex.php and links to the database and its index; the database and
# the index folder writable by PHP only; the teachers' logins readable by the web server only.
rm -rf -- "$dir/www/lib"
cp -R -- "$source_dir/server/korvex.php" "$source_dir/server/lib" "$dir/www/" || die "cannot copy korvex.php"
ln -sfn "$dir/lib/korvex.dob" "$dir/www/korvex.dob"
ln -sfn "$dir/lib/korvex-index" "$dir/www/korvex-index"
[ -e "$dir/lib/korvex.dob" ] || install -m 0640 /dev/null "$dir/lib/korvex.dob"
mkdir -p -m 0700 "$dir/lib/korvex-index"
owner www-data:www-data "$dir/lib/korvex.dob" "$dir/lib/korvex-index"
[ -e "$dir/etc/teachers.htpasswd" ] || install -m 0640 /dev/null "$dir/etc/teachers.htpasswd"
owner root:www-data "$dir/etc/teachers.htpasswd"
# The schools of a server of many, as postinst makes their folders.
mkdir -p -m 0700 "$dir/lib/iskola"
owner www-data:www-data "$dir/lib/iskola"
mkdir -p -m 0750 "$dir/etc/iskola"
owner root:www-data "$dir/etc/iskola"

# A certificate of our own for 127.0.0.1 and localhost.
if [ ! -s "$dir/ca.pem" ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj /CN=127.0.0.1 -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
        -keyout "$dir/conf/key.pem" -out "$dir/ca.pem" >"$dir/openssl.log" 2>&1 ||
        die "openssl could not make a certificate: $(cat "$dir/openssl.log")"
fi

port=$(php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
               echo substr($n, strrpos($n, ":") + 1);') || die "no free port"

# The example with its ports, paths and certificate changed, each line that is changed found
# exactly once: when the example takes another shape, this stops instead of testing something
# else.
site=$dir/conf/korvex.conf
cp -- "$example" "$site"
replace() {  # replace LINE NEW [COUNT]: the line (without its indent) replaced, or removed for NEW "-"
    local count
    count=$(grep -cxF -- "$1" <(sed 's/^[[:space:]]*//' "$site"))
    [ "$count" -eq "${3:-1}" ] || die "the example has $count lines '$1', not ${3:-1}"
    NEW=$2 OLD=$1 perl -i -ne '
        my $line = $_ =~ s/^\s+|\s+$//gr;
        if ($line ne $ENV{OLD}) { print; } elsif ($ENV{NEW} ne "-") { print((/^(\s*)/)[0] . "$ENV{NEW}\n"); }' "$site"
}
replace 'listen 443 ssl;' "listen 127.0.0.1:$port ssl;"
replace 'listen [::]:443 ssl;' -
replace 'ssl_certificate     /etc/ssl/certs/korvex.pem;' "ssl_certificate $dir/ca.pem;"
replace 'ssl_certificate_key /etc/ssl/private/korvex.key;' "ssl_certificate_key $dir/conf/key.pem;"
replace 'root /usr/share/korvex-server;' "root $dir/www;"
replace 'fastcgi_pass unix:/run/php/php8.2-fpm.sock;' "fastcgi_pass unix:$dir/php-fpm.sock;" 3

# nginx's own frame around the site, with Debian's snippets beside it (relative includes are
# read from the folder of the main file).
ln -sfn /etc/nginx/snippets "$dir/conf/snippets"
ln -sfn /etc/nginx/fastcgi.conf "$dir/conf/fastcgi.conf"
ln -sfn /etc/nginx/fastcgi_params "$dir/conf/fastcgi_params"
# The audit log in log/ (the package's /var/log/korvex-server), the erasure key in etc/.
mkdir -p -m 2750 "$dir/log"
owner www-data:adm "$dir/log"
chmod 2750 "$dir/log"
cat >"$dir/etc/server.ini" <<EOF
schools_dir = $dir/lib/iskola
logins_dir = $dir/etc/iskola
teachers_file = $dir/etc/teachers.htpasswd
audit_log = $dir/log/audit.log
erasure_key = $dir/etc/erasure.key
url = https://127.0.0.1:$port/
EOF
user_line=
[ "$root" = yes ] && user_line="user www-data www-data;"
cat >"$dir/conf/nginx.conf" <<EOF
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/nginx-error.log;
events {
    worker_connections 64;
}
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log $dir/nginx-access.log;
    client_body_temp_path $dir/tmp/body;
    fastcgi_temp_path $dir/tmp/fastcgi;
    proxy_temp_path $dir/tmp/proxy;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    include $site;
}
EOF

fpm_user=
[ "$root" = yes ] && fpm_user="user = www-data
group = www-data
listen.owner = www-data
listen.group = www-data"
cat >"$dir/conf/php-fpm.conf" <<EOF
[global]
pid = $dir/php-fpm.pid
error_log = $dir/php-fpm.log
daemonize = yes
[korvex]
$fpm_user
listen = $dir/php-fpm.sock
listen.mode = 0660
pm = static
pm.max_children = 2
env[KORVEX_SERVER_CONFIG] = $dir/etc/server.ini
EOF

stop
"$fpm" -y "$dir/conf/php-fpm.conf" >>"$dir/php-fpm.log" 2>&1 || die "php-fpm did not start: $(tail -n 5 "$dir/php-fpm.log")"
"$nginx" -e "$dir/nginx-error.log" -c "$dir/conf/nginx.conf" >>"$dir/nginx-error.log" 2>&1 || {
    stop
    die "nginx did not start: $(tail -n 5 "$dir/nginx-error.log")"
}
for _ in $(seq 1 100); do
    if [ -S "$dir/php-fpm.sock" ] && php -r '$s = @fsockopen("127.0.0.1", (int) $argv[1], $e, $m, 1.0); exit($s ? 0 : 1);' -- "$port"; then
        echo "$port" >"$dir/port"
        echo "$port"
        exit 0
    fi
    sleep 0.1
done
stop
die "the server did not answer on 127.0.0.1:$port (logs in $dir)"
