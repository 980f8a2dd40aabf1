#!/usr/bin/env bash
# Tests of the Debian packages: builds both with cpack, unpacks them into a temporary root
# (dpkg-deb -x), checks their files, control fields, menu entry, AppStream data and lintian;
# starts the unpacked program offscreen with a temporary HOME (its folder, the school-wide
# settings), and the exam session under Xvfb with no window manager (typing into it with XTest).
#
#   test_packaging.sh BUILD_DIR
#
# Needs cpack, dpkg-deb, dpkg-dev, desktop-file-utils, appstream, lintian, file, xvfb and
# python3-xlib. Points the program at a test copy of /etc/korvex with KORVEX_TEST_ETC.
# Prints "N passed, M failed" last and exits non-zero when anything failed.

set -u
export LC_ALL=C.UTF-8

build=$(cd -- "${1:?usage: test_packaging.sh BUILD_DIR}" && pwd)
here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
xwindows=$here/xwindows.py
passed=0
failed=0
work=
pids=()  # processes started here

cleanup() {
    local p
    for p in "${pids[@]}"; do
        kill "$p" 2>/dev/null
    done
    [ -n "$work" ] && rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

source "$(dirname -- "${BASH_SOURCE[0]}")/../../tests/support/checks.sh"
# check_ok DESCRIPTION COMMAND...: the command succeeds (its output is shown when it does not)
check_ok() {
    local what=$1 out
    shift
    if out=$("$@" 2>&1); then pass; else fail "$what: $out"; fi
}
# wait_until SECONDS COMMAND...: true once the command succeeds, false when the time is up
wait_until() {
    local tenths=$(($1 * 10))
    shift
    while ! "$@" 2>/dev/null; do
        tenths=$((tenths - 1))
        [ "$tenths" -le 0 ] && return 1
        sleep 0.1
    done
}

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli lintian file Xvfb; do
    command -v "$tool" >/dev/null 2>&1 || {
        fail "$tool is not installed"
        finish
    }
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || {
    fail "python3-xlib is not installed"
    finish
}
work=$(mktemp -d)
chmod 755 "$work"

# --- The packages ------------------------------------------------------------------------------
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    fail "cpack: $(tail -n 20 "$work/cpack.log")"
    finish
fi
program_deb=$work/out/korvex_${version}_${arch}.deb
server_deb=$work/out/korvex-server_${version}_all.deb
check "packages made" "korvex-server_${version}_all.deb korvex_${version}_${arch}.deb" \
    "$(cd "$work/out" && echo *.deb)"
[ -f "$program_deb" ] && [ -f "$server_deb" ] || finish

field() { dpkg-deb -f "$1" "$2"; }
check "program package name" "korvex" "$(field "$program_deb" Package)"
check "server package name" "korvex-server" "$(field "$server_deb" Package)"
check "server architecture" "all" "$(field "$server_deb" Architecture)"
check "program section" "education" "$(field "$program_deb" Section)"
depends=$(field "$program_deb" Depends)
for package in libqt6widgets6 libqt6network6 libc6 fonts-liberation fonts-dejavu-core; do
    [[ ", $depends," == *", $package"[\ ,]* ]] && pass || fail "korvex does not depend on $package: $depends"
done
check "server depends on PHP, its SQLite driver and its command line (korvex-server)" "php-fpm (>= 2:8.1) | libapache2-mod-php (>= 2:8.1), php-sqlite3, php-cli" "$(field "$server_deb" Depends)"
check "server suggests what its PostgreSQL store needs" "php-pgsql, postgresql, haproxy" "$(field "$server_deb" Suggests)"

root=$work/root
server_root=$work/server-root
dpkg-deb -x "$program_deb" "$root" && dpkg-deb -x "$server_deb" "$server_root" || {
    fail "dpkg-deb -x"
    finish
}
list() { (cd "$1" && find . ! -type d -printf '%p %m %y\n' | sort); }
check "files of korvex" "./usr/bin/korvex 755 f
./usr/libexec/korvex/korvex-vizsga 755 f
./usr/share/applications/hu.korvex.Korvex.desktop 644 f
./usr/share/doc/korvex/changelog.gz 644 f
./usr/share/doc/korvex/copyright 644 f
./usr/share/icons/hicolor/128x128/apps/korvex.png 644 f
./usr/share/icons/hicolor/48x48/apps/korvex.png 644 f
./usr/share/icons/hicolor/scalable/apps/korvex.svg 644 f
./usr/share/man/man1/korvex.1.gz 644 f
./usr/share/metainfo/hu.korvex.Korvex.metainfo.xml 644 f
./usr/share/xsessions/korvex-vizsga.desktop 644 f" "$(list "$root")"
check "files of korvex-server" "./usr/bin/korvex-backup 777 l
./usr/bin/korvex-server 777 l
./usr/lib/systemd/system/korvex-server-retain.service 644 f
./usr/lib/systemd/system/korvex-server-retain.timer 644 f
./usr/lib/systemd/system/timers.target.wants/korvex-server-retain.timer 777 l
./usr/share/doc/korvex-server/README.md 644 f
./usr/share/doc/korvex-server/changelog.gz 644 f
./usr/share/doc/korvex-server/copyright 644 f
./usr/share/doc/korvex-server/examples/apache.conf 644 f
./usr/share/doc/korvex-server/examples/haproxy.cfg 644 f
./usr/share/doc/korvex-server/examples/nginx-node.conf 644 f
./usr/share/doc/korvex-server/examples/nginx.conf 644 f
./usr/share/doc/korvex-server/examples/patroni.yml 644 f
./usr/share/doc/korvex-server/examples/php-fpm-node.conf 644 f
./usr/share/doc/korvex-server/examples/server-postgresql.ini 644 f
./usr/share/korvex-server/korvex-backup 755 f
./usr/share/korvex-server/korvex-index 777 l
./usr/share/korvex-server/korvex-server 755 f
./usr/share/korvex-server/korvex.dob 777 l
./usr/share/korvex-server/korvex.php 644 f
./usr/share/korvex-server/lib/config.php 644 f
./usr/share/korvex-server/lib/download.php 644 f
./usr/share/korvex-server/lib/handler.php 644 f
./usr/share/korvex-server/lib/http.php 644 f
./usr/share/korvex-server/lib/lifecycle.php 644 f
./usr/share/korvex-server/lib/limit.php 644 f
./usr/share/korvex-server/lib/logins.php 644 f
./usr/share/korvex-server/lib/router.php 644 f
./usr/share/korvex-server/lib/schema.sql 644 f
./usr/share/korvex-server/lib/store.php 644 f
./usr/share/korvex-server/lib/store_file.php 644 f
./usr/share/korvex-server/lib/store_pgsql.php 644 f
./usr/share/korvex-server/lib/validate.php 644 f" "$(list "$server_root")"
check "the technician's command" "../share/korvex-server/korvex-server" "$(readlink "$server_root/usr/bin/korvex-server")"
check "the server's database link" "/var/lib/korvex-server/korvex.dob" \
    "$(readlink "$server_root/usr/share/korvex-server/korvex.dob")"
check "the server's index link" "/var/lib/korvex-server/korvex-index" \
    "$(readlink "$server_root/usr/share/korvex-server/korvex-index")"
for f in "$server_root"/usr/share/korvex-server/{korvex.php,korvex-server,lib/*.php}; do
    check_ok "${f#"$server_root"/usr/share/korvex-server/} parses" php -l "$f"
done
check "server's maintainer scripts" "postinst postrm" \
    "$(dpkg-deb --ctrl-tarfile "$server_deb" | tar -t | sed -n 's|^\./\(post.*\)|\1|p' | sort | xargs)"

# The server's postrm in a stand-in root (DPKG_ROOT, as dpkg --root gives it): a purge deletes the
# index and keeps the results file, saying where it stays; a remove touches nothing.
dpkg-deb -e "$server_deb" "$work/server-control"
# postrm_in ACTION: a root with results and an index; runs "postrm ACTION" there; sets $out
postrm_in() {
    local data=$work/postrm-root/var/lib/korvex-server
    rm -rf "$work/postrm-root"
    mkdir -p "$data/korvex-index"
    printf 'v,2021/2022,3,Kovacs Adam,2012.05.03.,71234567890,30,25,20,18,22,20,15,14,12,10\r\n' >"$data/korvex.dob"
    : >"$data/korvex-index/korvex-0123456789abcdef.sqlite"
    ln -s korvex-0123456789abcdef.sqlite "$data/korvex-index/korvex.sqlite"
    out=$(DPKG_ROOT=$work/postrm-root sh "$work/server-control/postrm" "$1" 2>&1)
    echo "$? $(cd "$work/postrm-root" && find . -mindepth 3 | sort | xargs)"
}
check "purge keeps the results, deletes the index" "0 ./var/lib/korvex-server ./var/lib/korvex-server/korvex.dob" \
    "$(postrm_in purge)"
check "the results kept unchanged" "v,2021/2022,3,Kovacs Adam" \
    "$(cut -d, -f1-4 "$work/postrm-root/var/lib/korvex-server/korvex.dob")"
postrm_in purge >/dev/null
check "purge says where the results stay" "korvex-server: the results stay in /var/lib/korvex-server/korvex.dob;
korvex-server: to remove them for good: rm -r /var/lib/korvex-server" "$out"
for action in remove upgrade; do
    check "$action keeps everything" "0 ./var/lib/korvex-server ./var/lib/korvex-server/korvex-index \
./var/lib/korvex-server/korvex-index/korvex-0123456789abcdef.sqlite ./var/lib/korvex-server/korvex-index/korvex.sqlite \
./var/lib/korvex-server/korvex.dob" "$(postrm_in "$action")"
done
rm -rf "$work/postrm-root"
mkdir -p "$work/postrm-root"
check "purge with nothing there" "0 " "$(DPKG_ROOT=$work/postrm-root sh "$work/server-control/postrm" purge; echo "$? $(ls -A "$work/postrm-root")")"
# A node of the PostgreSQL store: the purge leaves the note that makes a new installation's file
# store refuse posts, and says so; its configuration goes as always.
rm -rf "$work/postrm-root"
mkdir -p "$work/postrm-root/etc/korvex-server" "$work/postrm-root/var/lib/korvex-server"
printf 'store = postgresql\ndsn = "pgsql:host=lb;port=5433;dbname=korvex"\n' >"$work/postrm-root/etc/korvex-server/server.ini"
out=$(DPKG_ROOT=$work/postrm-root sh "$work/server-control/postrm" purge 2>&1)
check "purge of a PostgreSQL node keeps a note" "0 ./etc ./var ./var/lib ./var/lib/korvex-server ./var/lib/korvex-server/moved-to-postgresql" \
    "$? $(cd "$work/postrm-root" && find . -mindepth 1 | sort | xargs)"
check "purge of a PostgreSQL node says so" "korvex-server: this node stored into PostgreSQL; after a new installation put its
korvex-server: /etc/korvex-server/server.ini back (it refuses posts until then)" "$out"

check "program stripped" "" "$(file -b "$root/usr/bin/korvex" | grep -o 'with debug_info')"
check "icon 48" "PNG image data, 48 x 48" "$(file -b "$root/usr/share/icons/hicolor/48x48/apps/korvex.png" | cut -d, -f1,2)"
check "icon 128" "PNG image data, 128 x 128" "$(file -b "$root/usr/share/icons/hicolor/128x128/apps/korvex.png" | cut -d, -f1,2)"
check "scalable icon" "SVG Scalable Vector Graphics image" "$(file -b "$root/usr/share/icons/hicolor/scalable/apps/korvex.svg")"
for copyright in "$root/usr/share/doc/korvex/copyright" "$server_root/usr/share/doc/korvex-server/copyright"; do
    grep -q '^License: GPL-3+$' "$copyright" && grep -q '/usr/share/common-licenses/GPL-3' "$copyright" &&
        pass || fail "$copyright does not name GPL-3+"
done

# The menu entry, the login session and the AppStream data.
desktop=$root/usr/share/applications/hu.korvex.Korvex.desktop
session=$root/usr/share/xsessions/korvex-vizsga.desktop
check_ok "menu entry valid" desktop-file-validate "$desktop"
check_ok "session entry valid" desktop-file-validate "$session"
check_ok "AppStream data valid" appstreamcli validate --no-net "$root/usr/share/metainfo/hu.korvex.Korvex.metainfo.xml"
entry() { sed -n "s/^$2=//p" "$1"; }
check "menu name" "KORVEX" "$(entry "$desktop" Name)"
check "menu comment" "Egyperces számolási felmérés és gyakorlás általános iskolásoknak" "$(entry "$desktop" Comment)"
check "menu categories" "Education;Math;" "$(entry "$desktop" Categories)"
check "menu command" "korvex" "$(entry "$desktop" Exec)"
check "menu icon" "korvex" "$(entry "$desktop" Icon)"
check "session name" "KORVEX vizsga" "$(entry "$session" Name)"
check "session command" "/usr/libexec/korvex/korvex-vizsga" "$(entry "$session" Exec)"
check "metainfo version" "1" "$(grep -c "<release version=\"$version\"" "$root/usr/share/metainfo/hu.korvex.Korvex.metainfo.xml")"

lintian --allow-root --no-tag-display-limit "$program_deb" "$server_deb" >"$work/lintian.log" 2>&1
check "lintian errors" "" "$(grep '^E: ' "$work/lintian.log")"

# --- The unpacked program ----------------------------------------------------------------------
korvex=$root/usr/bin/korvex
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset XDG_DATA_HOME

out=$(env -u DISPLAY "$korvex" --help 2>&1)
check "--help answers" "0 Használat: korvex [kapcsolók]" "$? $(head -n 1 <<<"$out")"
out=$(env -u DISPLAY "$korvex" --version 2>&1)
check "--version answers" "0 KORVEX $version" "$? $(head -n 1 <<<"$out")"
out=$(env -u DISPLAY "$korvex" --ablak 2>&1)
check "unknown option" "2 korvex: ismeretlen kapcsoló: --ablak" "$? $(head -n 1 <<<"$out")"
touch "$work/fajl"
out=$(env -u DISPLAY HOME="$work/home-x" "$korvex" --folder "$work/fajl/korvex" 2>&1)
check "folder that cannot be made" "1 korvex: A program mappája nem hozható létre: $work/fajl/korvex" "$? $out"
check "no data folder made instead" "no" "$([ -e "$work/home-x" ] && echo yes || echo no)"

# runs_in PID FOLDER: the process's current directory is the folder
runs_in() { [ "$(readlink "/proc/$1/cwd")" == "$2" ]; }

# start_program HOME EXPECTED_FOLDER ARGS...: starts the unpacked program offscreen in HOME, checks
# that it runs in the folder (its current directory) and stays up, then ends it.
start_program() {
    local home=$1 folder=$2 pid cwd
    shift 2
    mkdir -p "$home"
    (cd "$home" && HOME=$home QT_QPA_PLATFORM=offscreen exec "$korvex" "$@") >"$work/program.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    if wait_until 15 runs_in "$pid" "$folder"; then
        sleep 1
        if kill -0 "$pid" 2>/dev/null; then pass; else fail "korvex $* ended early: $(cat "$work/program.log")"; fi
    else
        cwd=$(readlink "/proc/$pid/cwd")
        fail "korvex $* runs in '$cwd', not in $folder: $(cat "$work/program.log")"
    fi
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

home=$work/home1
data=$home/.local/share/korvex
start_program "$home" "$data"
check "data folder made, nothing in it" "" "$(ls -A "$data" 2>&1)"
start_program "$home" "$work/elsewhere" --folder "$work/elsewhere"
start_program "$home" "$work/relative" --folder ../relative  # relative to where it starts: $home

# The school-wide settings file: copied once, never over an existing one.
export KORVEX_TEST_ETC=$work/etc
mkdir "$KORVEX_TEST_ETC"
printf 'iskola\r\n' >"$KORVEX_TEST_ETC/korvex.ini"
home=$work/home2
data=$home/.local/share/korvex
start_program "$home" "$data"
check "school settings copied" "iskola" "$(tr -d '\r' <"$data/korvex.ini")"
printf 'sajat\r\n' >"$data/korvex.ini"
start_program "$home" "$data"
check "own settings kept" "sajat" "$(tr -d '\r' <"$data/korvex.ini")"
mkdir "$work/folder2"
printf 'masik\r\n' >"$work/folder2/korvex.ini"
start_program "$home" "$work/folder2" --folder "$work/folder2"
check "own settings kept with --folder" "masik" "$(tr -d '\r' <"$work/folder2/korvex.ini")"
start_program "$home" "$work/folder3" --folder "$work/folder3"
check "school settings copied with --folder" "iskola" "$(tr -d '\r' <"$work/folder3/korvex.ini" 2>&1)"
unset KORVEX_TEST_ETC

# A copied, portable program keeps its files beside itself.
mkdir "$work/portable"
cp "$korvex" "$work/portable/"
korvex=$work/portable/korvex start_program "$work/home3" "$work/portable"
korvex=$root/usr/bin/korvex

# --- The exam session under Xvfb, with no window manager -------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=("$!")
if ! wait_until 15 test -s "$work/display"; then
    fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    finish
fi
export DISPLAY=:$(cat "$work/display")
export QT_QPA_PLATFORM=xcb
windows() { "$xwindows" windows; }
one_window() { [ "$(windows | wc -l)" -eq 1 ]; }

# The school's settings on the exam machine: another administrator name and shutdown word.
encode() {  # a secret as the settings file holds it: 65535 - each character's code, joined by ","
    local text=$1 out= i
    for ((i = 0; i < ${#text}; i++)); do
        out+="${out:+,}$((65535 - $(printf '%d' "'${text:i:1}")))"
    done
    echo "$out"
}
mkdir "$work/etc-exam"
{
    printf '[KORVEX PWs]\r\n'
    n=0
    for key in igazgato Kelvora vorb plimbart vege frison 7gulf; do
        printf '%d=%s\r\n' "$n" "$(encode "$key")"
        n=$((n + 1))
    done
} >"$work/etc-exam/korvex.ini"

HOME=$work/home4 KORVEX_TEST_ETC=$work/etc-exam "$root/usr/libexec/korvex/korvex-vizsga" >"$work/session.log" 2>&1 &
session=$!
pids+=("$session")
if wait_until 20 one_window; then
    pass
    sleep 1  # the first panel is painted
    read -r window x y w h <<<"$(windows)"
    check "exam window covers the screen" "0 0 1024 768" "$x $y $w $h"
    check "client area centred" "112 84 800 600" "$("$xwindows" lit-area)"
    "$xwindows" close "$window"
    sleep 2
    check "close request refused" "yes $window 0 0 1024 768" \
        "$(kill -0 "$session" 2>/dev/null && echo yes || echo no) $(windows)"
    check "the session is the program" "$korvex" "$(readlink "/proc/$session/exe")"
    check "school settings in the pupil's folder" "$(cat "$work/etc-exam/korvex.ini")" \
        "$(cat "$work/home4/.local/share/korvex/korvex.ini" 2>&1)"

    # The shutdown command, typed as a teacher does: Ctrl+F12, the administrator name into the
    # name field (784, 121 on the screen), the word into the identifier field (784, 204). The
    # built-in words no longer work; the school's do, and the session ends with the program.
    "$xwindows" keys Control_L+F12
    "$xwindows" click 784 121
    "$xwindows" keys t o v a k
    "$xwindows" click 784 204
    "$xwindows" keys g a r v e l o n
    sleep 2
    check "built-in shutdown word refused" "yes" "$(kill -0 "$session" 2>/dev/null && echo yes || echo no)"
    "$xwindows" click 784 121
    "$xwindows" keys Control_L+a i g a z g a t o
    "$xwindows" click 784 204
    "$xwindows" keys Control_L+a v e g e
    if wait_until 10 eval '! kill -0 "$session"'; then
        wait "$session"
        check "the session ends with the program" "0" "$?"
    else
        fail "the school's shutdown command did not end the session"
    fi
else
    fail "no exam window: $(windows) $(cat "$work/session.log")"
fi
kill "$session" 2>/dev/null
wait "$session" 2>/dev/null

# A window destroyed from outside (XDestroyWindow, as "xdotool windowclose" does) ends the program
# and with it the session, back to the login screen; the program's own replacement of its window
# (the statistics command takes the stay-on-top style away) does not. A database copy is there, so
# that the statistics open without a download.
mkdir -p "$work/home5/.local/share/korvex"
printf 'v,2021/2022,3,Kovacs Adam,2012.05.03.,71234567890,30,25,20,18,22,20,15,14,12,10\r\n' \
    >"$work/home5/.local/share/korvex/korvex.dob"
HOME=$work/home5 "$root/usr/libexec/korvex/korvex-vizsga" >"$work/session.log" 2>&1 &
session=$!
pids+=("$session")
if wait_until 20 one_window; then
    sleep 1
    read -r window x y w h <<<"$(windows)"
    "$xwindows" keys Control_L+F12
    "$xwindows" click 784 121
    "$xwindows" keys t o v a k
    "$xwindows" click 784 204
    "$xwindows" keys 7 g u l f
    sleep 2
    read -r window2 x y w h <<<"$(windows)"
    check "the statistics command replaces the window, the session goes on" "yes new 0 0 1024 768" \
        "$(kill -0 "$session" 2>/dev/null && echo yes || echo no) $([ "$window2" != "$window" ] && echo new) $x $y $w $h"
    "$xwindows" destroy "$window2"
    if wait_until 10 eval '! kill -0 "$session"'; then
        wait "$session"
        check "a destroyed window ends the session" "3" "$?"
        check "told on the session's error output" "korvex: a program ablakát egy másik program megszüntette; a program kilép." \
            "$(grep '^korvex: ' "$work/session.log")"
        check "no window left" "" "$(windows)"
    else
        fail "the session goes on without its window: $(windows) $(cat "$work/session.log")"
    fi
else
    fail "no exam window: $(windows) $(cat "$work/session.log")"
fi
kill "$session" 2>/dev/null
wait "$session" 2>/dev/null

# The same close request ends the program outside the exam session, so the refusal above is the
# kiosk's doing.
HOME=$work/home4 "$korvex" --folder "$work/folder4" >"$work/program.log" 2>&1 &
program=$!
pids+=("$program")
if wait_until 20 one_window; then
    sleep 1
    read -r window x y w h <<<"$(windows)"
    check "window outside the session" "112 84 800 600" "$x $y $w $h"
    # On a busy machine the first request may come before the window takes any: ask again.
    closed=no
    for attempt in 1 2 3 4 5; do
        "$xwindows" close "$window"
        if wait_until 3 eval '! kill -0 "$program"'; then
            closed=yes
            break
        fi
    done
    if [ "$closed" = yes ]; then
        wait "$program"
        check "closed by the close request" "0" "$?"
    else
        fail "the close request did not close the window outside the session"
    fi
else
    fail "no window outside the session: $(cat "$work/program.log")"
fi

finish
