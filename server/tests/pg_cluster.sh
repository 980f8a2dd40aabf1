#!/usr/bin/env bash
# A PostgreSQL cluster of its own for a program that is not a shell script (the program's
# refresh test, the benchmark): started on a free port of 127.0.0.1 with the role and database
# "korvex"; prints "READY FILE" (FILE: the server.ini lines of the store) and keeps it running
# until its standard input closes, then stops it and removes its folder. Exit 77 with a line
# "SKIP: why" when PostgreSQL 15 or PHP's driver for it is not installed.

set -u
source "$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)/pg_support.sh"
php -r 'exit(extension_loaded("pdo_pgsql") ? 0 : 1);' || { echo "SKIP: PHP's PostgreSQL driver is missing (php-pgsql)"; exit 77; }
pg_work
trap 'pg_cleanup; [ -z "${pg_left_behind:-}" ] || exit 1' EXIT
trap 'exit 1' INT TERM HUP
pg_init db && pg_start db && pg_app_role db >/dev/null || exit 1
pg_config "$work/pg.ini" db
echo "READY $work/pg.ini"
cat >/dev/null
