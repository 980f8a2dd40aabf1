<?php
// KORVEX central server: where the results are kept.
//
// korvex.php decides everything about a request (which school, the method, the
// record's rule, the login, the answer); a store only keeps and hands out the
// records. Two stores, chosen by the configuration's "store":
//
//   file        korvex.dob and its SQLite index per school (store_file.php), the default
//   postgresql  one PostgreSQL database for every school (store_pgsql.php)
//
// Schools. The code '' is the school of a server with one school: its
// korvex.dob is beside korvex.php, as always, and it exists on every server.
// Any other code is a school of a server of many (…/iskola/<code>/, see
// KORVEX_SCHOOL_CODE in validate.php); korvex.php passes a store only
// well-formed codes, and asks hasSchool() before anything else.
//
// Records. A record is the validated text of one line, without its CR LF. A
// school's download is its records, each followed by CR LF, in the order they
// were stored; the same record at two schools is two records.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

require_once __DIR__ . '/http.php';
require_once __DIR__ . '/download.php';
require_once __DIR__ . '/lifecycle.php';

// What became of a posted record (KorvexStore::add).
const KORVEX_STORED = 'stored';        // stored now
const KORVEX_DUPLICATE = 'duplicate';  // the school had it already
const KORVEX_ERASED = 'erased';        // erased before, on request or by retention: not stored again

interface KorvexStore
{
    /**
     * Stores the record at the school unless the school has it already, or
     * had it and it was erased. Returns KORVEX_STORED, KORVEX_DUPLICATE or
     * KORVEX_ERASED. $address: where it was posted from (kept, never in the
     * download). Throws RuntimeException (its
     * message names the place, for the error log) when it cannot be stored;
     * nothing is then left half stored.
     */
    public function add(string $school, string $record, string $address = ''): string;

    /**
     * Every record of the school in the download's order, with when it was stored (Unix time)
     * and the address it was posted from (null: not known, stored before this was kept).
     *
     * @return iterable<array{line: string, stored: ?int, address: ?string}>
     */
    public function records(string $school): iterable;

    /**
     * Changes the school's records under the store's own lock or transaction, all or nothing:
     * $change(line) gives null (kept), false (erased) or the corrected line (valid already).
     * Keeps the fingerprints of erased lines and of corrected lines' old text; the download's
     * validator changes. Nothing is written on $dryRun. Throws RuntimeException when it cannot.
     *
     * @param callable(string): (string|false|null) $change
     * @return array{records: int, erased: int, corrected: int, merged: int}
     */
    public function rewrite(string $school, callable $change, bool $dryRun): array;

    /** Whether the school is on this server ('' always is). */
    public function hasSchool(string $school): bool;

    /**
     * Whether a post could be stored now, by one light look at the store (the balancer's
     * check). Throws KorvexUnavailable or RuntimeException when not.
     */
    public function checkWritable(): void;

    /**
     * Whether korvex.php hands out the school's korvex.dob (download), or
     * the web server does as a static file (the file store's one school, as it
     * always has).
     */
    public function servesDownload(string $school): bool;

    /**
     * The school's korvex.dob as it is now: its length, validator, time of
     * change and bytes (download.php). Throws KorvexFailure when it cannot be
     * read.
     */
    public function download(string $school): KorvexDownload;

    /** Makes an empty school. Throws RuntimeException when it is there already or cannot be made. */
    public function addSchool(string $code, string $name): void;

    /**
     * Takes a school off the server: it is no longer served. Its records are
     * kept (returns where, for the technician) unless $deleteResults; then
     * they are deleted (returns ''). Throws RuntimeException when there is no
     * such school.
     */
    public function removeSchool(string $code, bool $deleteResults): string;

    /**
     * The schools of a server of many, by code, sorted by code.
     *
     * @return array<string, array{name: string, records: int}>
     */
    public function listSchools(): array;
}

/**
 * The store the configuration names. $scriptDir: the folder of korvex.php
 * (where the file store keeps the one school's korvex.dob).
 */
function korvex_open_store(KorvexConfig $config, string $scriptDir): KorvexStore
{
    switch ($config->get('store')) {
        case 'file':
            require_once __DIR__ . '/store_file.php';
            $schools = $config->get('schools_dir');
            return new KorvexFileStore($scriptDir, $schools !== '' ? $schools : '/var/lib/korvex-server/iskola',
                KorvexErasure::fromConfig($config));
        case 'postgresql':
            // ---- The PostgreSQL store (store_pgsql.php): dsn, user, password_file. ----
            if (!is_file(__DIR__ . '/store_pgsql.php')) {
                throw new KorvexConfigError($config->source . ': store = postgresql is not available in this version');
            }
            require_once __DIR__ . '/store_pgsql.php';
            return korvex_open_pgsql_store($config);
    }
    throw new KorvexConfigError($config->source . ': unknown store "' . $config->get('store') . '"');
}
