#!/usr/bin/env bash
# Apache in front of a private KORVEX server started by korvex_nginx.sh: the korvex-server
# package's Apache example with only its paths changed, Debian's PHP-FPM handler with its socket
# changed, HTTPS on one free port of 127.0.0.1 and plain HTTP on another, the same files,
# password files and PHP-FPM as the nginx of SERVER_DIR.
#
#   korvex_apache.sh start DIR SERVER_DIR   makes DIR, starts Apache; prints "HTTPS_PORT HTTP_PORT"
#   korvex_apache.sh stop DIR               stops it
#
# The example's URLs are under /korvex/. Needs apache2 and php (for the free ports).

set -u

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd -- "$here/../.." && pwd)

die() {
    echo "korvex_apache.sh: $*" >&2
    exit 1
}

[ $# -ge 2 ] && [ -n "$2" ] || die "usage: korvex_apache.sh start DIR SERVER_DIR | stop DIR"
dir=$2
if [ "$1" = stop ]; then
    [ -s "$dir/apache2.conf" ] && /usr/sbin/apache2 -f "$dir/apache2.conf" -k stop >/dev/null 2>&1
    pid=$(cat -- "$dir/apache2.pid" 2>/dev/null)
    if [[ ${pid:-} =~ ^[0-9]+$ ]]; then
        for _ in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$pid" 2>/dev/null
    fi
    exit 0
fi
[ "$1" = start ] && [ $# -eq 3 ] || die "usage: korvex_apache.sh start DIR SERVER_DIR | stop DIR"
server=$(cd -- "$3" && pwd) || die "no server folder $3"
[ -x /usr/sbin/apache2 ] || die "apache2 not found: install the apache2 package"
mkdir -p -- "$dir" || die "cannot make $dir"
dir=$(cd -- "$dir" && pwd)
chmod 755 "$dir"

free_port() {
    php -r '$s = stream_socket_server("tcp://127.0.0.1:0"); $n = stream_socket_get_name($s, false);
            echo substr($n, strrpos($n, ":") + 1);'
}
tls_port=$(free_port) && plain_port=$(free_port) || die "no free port"
sed -e "s|/usr/share/korvex-server|$server/www|g" \
    -e "s|/etc/korvex-server/teachers.htpasswd|$server/etc/teachers.htpasswd|" \
    "$source_dir/packaging/server/apache.conf" >"$dir/korvex.conf"
sed -e "s|unix:/run/php/php8.2-fpm.sock|unix:$server/php-fpm.sock|" \
    /etc/apache2/conf-available/php8.2-fpm.conf >"$dir/php-fpm.conf"
modules=
for module in mpm_event authz_core authz_host authz_user authn_core authn_file auth_basic alias ssl \
    socache_shmcb headers mime proxy proxy_fcgi setenvif; do
    modules+="LoadModule ${module}_module /usr/lib/apache2/modules/mod_$module.so"$'\n'
done
user_lines=
[ "$(id -u)" -eq 0 ] && user_lines=$'User www-data\nGroup www-data'
cat >"$dir/apache2.conf" <<CONF
$modules
$user_lines
ServerName 127.0.0.1
DefaultRuntimeDir $dir
PidFile $dir/apache2.pid
ErrorLog $dir/error.log
LogLevel warn
TypesConfig /etc/mime.types
Listen 127.0.0.1:$tls_port https
Listen 127.0.0.1:$plain_port http
<VirtualHost 127.0.0.1:$tls_port>
    SSLEngine on
    SSLCertificateFile $server/ca.pem
    SSLCertificateKeyFile $server/conf/key.pem
</VirtualHost>
<VirtualHost 127.0.0.1:$plain_port>
</VirtualHost>
Include $dir/php-fpm.conf
Include $dir/korvex.conf
CONF
/usr/sbin/apache2 -f "$dir/apache2.conf" -k start >"$dir/start.log" 2>&1 ||
    die "Apache did not start: $(cat "$dir/start.log" "$dir/error.log" 2>/dev/null)"
for _ in $(seq 1 50); do
    if curl -s -o /dev/null "http://127.0.0.1:$plain_port/"; then
        echo "$tls_port $plain_port"
        exit 0
    fi
    sleep 0.1
done
bash "$0" stop "$dir"
die "Apache did not answer on 127.0.0.1:$plain_port"
