#!/usr/bin/env bash
# Apache in front of a private KORVEX server started by korvex_nginx.sh: the korvex-server
# package's Apache example with only its paths and PHP-FPM's socket changed, HTTPS on one free
# port of 127.0.0.1 and plain HTTP on another, the same files, password files and PHP-FPM as the
# nginx of SERVER_DIR.
#
#   korvex_apache.sh start DIR SERVER_DIR   makes DIR, starts Apache; prints "HTTPS_PORT HTTP_PORT"
#   korvex_apache.sh stop DIR               stops it
#
# The modules are those of a fresh Debian Apache (the ones its package enables, read from its
# postinst) and those the server's README tells the technician to enable ("a2enmod ..."), each
# with the modules it depends on, as a2enmod enables them; KORVEX_APACHE_LEAVE_OUT names
# modules of the README's line to leave out, as a technician who skipped them would, and
# KORVEX_APACHE_ADD modules to add (remoteip: Apache behind the balancer, which is 127.0.0.1).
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
example=$source_dir/packaging/server/apache.conf
sed -e "s|/usr/share/korvex-server|$server/www|g" \
    -e "s|/etc/korvex-server/teachers.htpasswd|$server/etc/teachers.htpasswd|" \
    -e "s|unix:/run/php/php8.2-fpm.sock|unix:$server/php-fpm.sock|" \
    -e "s|RemoteIPInternalProxy 192.0.2.10\$|RemoteIPInternalProxy 127.0.0.1|" \
    "$example" >"$dir/korvex.conf"
# Only paths and the balancer's address changed: the folder (four times), the teachers' file (twice), PHP-FPM's
# socket, the balancer (this machine: with remoteip, a forwarded address from 127.0.0.1 counts).
changed=$(diff "$example" "$dir/korvex.conf" | grep -c '^>')
[ "$changed" -eq 8 ] || die "the example has $changed lines with the paths replaced, not 8"

# The modules: a fresh Debian Apache's, and the README's "a2enmod" line.
fresh=$(sed -n '/^enable_default_modules()/,/^}/p' /var/lib/dpkg/info/apache2.postinst |
    sed -n '/for module in/,/; do/p' | tr '\\' ' ' | sed 's/for module in//; s/; do//')
[ -n "$fresh" ] || die "Debian's default modules not found in apache2's postinst"
readme=$(grep -o '`a2enmod [a-z_ ]*`' "$source_dir/server/README.md" | head -n 1 | tr -d '`' | sed 's/^a2enmod //')
[ -n "$readme" ] || die "no a2enmod line in server/README.md"
readme+=" ${KORVEX_APACHE_ADD:-}"
for module in ${KORVEX_APACHE_LEAVE_OUT:-}; do
    readme=$(tr ' ' '\n' <<<"$readme" | grep -vx -- "$module" | paste -sd' ')
done
declare -A loaded=()
modules=
add_module() {
    local module=$1 load=/etc/apache2/mods-available/$1.load dependency
    [ -n "${loaded[$module]:-}" ] && return 0
    [ -f "$load" ] || die "no module $module in /etc/apache2/mods-available"
    loaded[$module]=1
    for dependency in $(sed -n 's/^# Depends: //p' "$load"); do
        add_module "$dependency"
    done
    modules+=$(grep '^LoadModule' "$load")$'\n'
}
for module in mpm_event $fresh $readme; do
    add_module "$module"
done
echo "$modules" >"$dir/modules.conf"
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
