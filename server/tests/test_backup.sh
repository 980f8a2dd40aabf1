#!/usr/bin/env bash
# korvex-backup, for both stores (the file store and PostgreSQL, each behind PHP's built-in
# server), a server of three schools besides the one school:
#  - the backup is taken while a burst of posts goes on; it holds the configuration, every
#    school's records (with every post answered "stored" before it began) and names;
#  - after more posts and a lost teachers' file, --restore puts it back: the teachers' file is
#    there again, every record of the backup is there, and a school's re-sending of every record
#    (as the upload lists do) leaves each record stored exactly once.
# Needs postgresql-15, php-cli, php-pgsql, php-sqlite3, curl, apache2-utils (htpasswd).
# Prints "N passed, M failed" last.

set -u
export LC_ALL=C
server_dir=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
source "$server_dir/tests/pg_support.sh"
pg_test_begin /usr/bin/htpasswd /usr/bin/flock
schools=3

# records NAME: every school's records as "school TAB line", sorted (the one school's as "-").
records() {
    if [ "$1" = file ]; then
        tr -d '\r' <"$work/file/korvex.dob" | sed 's/^/-\t/'
        for dob in "$work/file-schools"/*/korvex.dob; do
            tr -d '\r' <"$dob" | sed "s/^/$(basename "$(dirname "$dob")")\t/"
        done
    else
        pg_psql db -d korvex -At -F $'\t' -c "SELECT CASE WHEN school = '' THEN '-' ELSE school END, line FROM records"
    fi | sort
}

# sent OUT...: the records of bursts' --out files as "school TAB line", sorted; with "before",
# only those answered "stored" before the burst's command began.
sent() {
    local when=$1
    shift
    awk -F'\t' -v w="$when" '(w == "all" || ($2 == "stored" && $4 == "before")) { print ($1 == "" ? "-" : $1) "\t" $5 }' "$@" | sort
}

try_store() {
    local name=$1 ini=$work/$1-etc/server.ini url backup
    KORVEX_SERVER_CONFIG=$ini php "$server_dir/korvex-server" init >/dev/null 2>&1
    for i in $(seq 0 $((schools - 1))); do
        KORVEX_SERVER_CONFIG=$ini php "$server_dir/korvex-server" add-school "$(printf 's%03d' "$i")" "Iskola $i" >/dev/null ||
            fail "$name: add-school"
        # The bursts post without a posting key, as to a school added before there were keys.
        rm -f "$work/$name-logins/$(printf 's%03d' "$i")/posting.key"
    done
    htpasswd -bB "$work/$name-logins/s000/teachers.htpasswd" tanar jelszo 2>/dev/null
    php_serve "$name" "$ini" || { fail "$name: serve.sh"; return; }
    url=http://127.0.0.1:${node_port[$name]}
    # Posts before, and a burst during which the backup is taken (after 150 answers).
    php "$server_dir/tests/burst.php" "$url" --deadline=40 60 4 --tag=o --out="$work/$name.one.out" >/dev/null 2>&1
    check "$name: the one school's posts" 0 $?
    KORVEX_SERVER_CONFIG=$ini KORVEX_DATA_DIR=$work/$name php "$server_dir/tests/burst.php" "$url" --deadline=40 600 12 \
        --schools=$schools --tag=b --out="$work/$name.out" \
        --at="150:KORVEX_SERVER_CONFIG=$ini KORVEX_DATA_DIR=$work/$name bash $server_dir/korvex-backup $work/$name-backups >$work/$name.backup 2>&1" \
        >/dev/null 2>&1
    check "$name: the burst answered 200" 0 $?
    backup=$(tail -n 1 "$work/$name.backup")
    [ -d "$backup" ] && pass || { fail "$name: no backup: $(cat "$work/$name.backup")"; return; }
    # The records posted after it, and a teachers' file lost.
    php "$server_dir/tests/burst.php" "$url" --deadline=40 90 4 --schools=$schools --tag=a --out="$work/$name.after.out" >/dev/null 2>&1
    rm "$work/$name-logins/s000/teachers.htpasswd"
    KORVEX_SERVER_CONFIG=$ini KORVEX_DATA_DIR=$work/$name bash "$server_dir/korvex-backup" --restore "$backup" \
        >"$work/$name.restore" 2>&1
    check "$name: restore" "restored $backup" "$(cat "$work/$name.restore")"
    check "$name: the teachers' file is back" tanar "$(cut -d: -f1 "$work/$name-logins/s000/teachers.htpasswd" 2>/dev/null)"
    records "$name" >"$work/$name.restored"
    check "$name: every record once in the backup" "" "$(uniq -d "$work/$name.restored" | head -n 2)"
    check "$name: every post answered \"stored\" before the backup is in it" "" \
        "$(comm -23 <({ sent before "$work/$name.out"; sent all "$work/$name.one.out"; } | sort) "$work/$name.restored" | head -n 2)"
    check "$name: nothing posted after it is in it" "" "$(grep -m 1 'Tanuló a' "$work/$name.restored")"
    # The schools' machines send everything again: each record once.
    php "$server_dir/tests/burst.php" "$url" --deadline=40 60 4 --tag=o --out="$work/$name.one2.out" >/dev/null 2>&1
    php "$server_dir/tests/burst.php" "$url" --deadline=40 600 12 --schools=$schools --tag=b --out="$work/$name.re.out" >/dev/null 2>&1
    php "$server_dir/tests/burst.php" "$url" --deadline=40 90 4 --schools=$schools --tag=a --out="$work/$name.re2.out" >/dev/null 2>&1
    check "$name: re-sent, answered 200" 0 $?
    check "$name: every record exactly once after the re-sending" "" \
        "$(diff <(sent all "$work/$name.one.out" "$work/$name.out" "$work/$name.after.out" | sort) <(records "$name") | head -n 3)"
}

# The file store: one school's folder (php -S) and the schools' folders.
mkdir -p "$work/file-etc" "$work/file-schools" "$work/file-logins"
printf 'store = file\nschools_dir = %s\nlogins_dir = %s\nteachers_file = %s\n' "$work/file-schools" \
    "$work/file-logins" "$work/file-etc/teachers.htpasswd" >"$work/file-etc/server.ini"
mkdir -p "$work/file-backups"
try_store file

# PostgreSQL.
pg_init db && pg_start db && pg_app_role db || { fail "no cluster"; finish; }
mkdir -p "$work/db-etc" "$work/db-logins" "$work/db-backups"
pg_config "$work/db-etc/server.ini" db
printf 'logins_dir = %s\nteachers_file = %s\n' "$work/db-logins" "$work/db-etc/teachers.htpasswd" >>"$work/db-etc/server.ini"
try_store db

finish
