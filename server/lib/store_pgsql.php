<?php
// KORVEX central server: the PostgreSQL store, for a server of several web
// nodes that share nothing but the database.
//
// Tables (made by `korvex-server init`, schema.sql beside this file):
//   schools  one row per school ('' is the school of a server with one)
//   records  one row per stored record: its school, its line's text, the
//            SHA-256 of that text (unique per school: what the file store's
//            index keys), and its place in the school's download.
//
// Storing is one statement, INSERT … ON CONFLICT DO NOTHING, committed on its
// own: posts of any schools run side by side, and PostgreSQL's commits share
// their flushes when many arrive together.
//
// The download's order. A record gets its place in the school's korvex.dob
// (pos, its first byte there) only after its post has committed, from
// korvex_sequence(): under a lock on the school's row, it appends the records
// committed since the last call, in id order, after the download's end. One
// appender per school at a time, and only committed records: a post that
// commits late (a lower id than one already placed) is placed after that one,
// so every earlier download stays the beginning of every later one. Every
// download calls it first, so a post answered "stored" is in the next
// download; the positions are committed (on the synchronous standby too)
// before a byte is sent. The bytes of a download are then a plain range
// query over (school, pos), which gives Content-Length, ranges and the ETag
// without reading the rest.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own.
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

require_once __DIR__ . '/store.php';

const KORVEX_PGSQL_SCHEMA = __DIR__ . '/schema.sql';
// Records sent per query of a download.
const KORVEX_PGSQL_CHUNK = 2000;

/** The PostgreSQL store of the configuration: dsn, user and password_file. */
function korvex_open_pgsql_store(KorvexConfig $config): KorvexPgsqlStore
{
    $dsn = $config->required('dsn');
    if (!str_starts_with($dsn, 'pgsql:')) {
        throw new KorvexConfigError($config->source . ': dsn must begin with "pgsql:"');
    }
    // The password belongs in its own file, never in the DSN (which appears
    // in messages and process lists).
    if (preg_match('/(^|[;:\s])\s*password\s*=/i', $dsn) === 1) {
        throw new KorvexConfigError($config->source . ': dsn must not hold the password; put it into password_file');
    }
    // Without dbname libpq connects to the database named as the user. Most often the INI
    // reader cut an unquoted DSN at its first ";" (a comment there).
    if (preg_match('/[:;]\s*dbname\s*=\s*[^;\s]/i', $dsn) !== 1) {
        throw new KorvexConfigError($config->source . ': dsn names no dbname (write the dsn in double quotes: '
            . 'dsn = "pgsql:host=…;dbname=korvex", or the INI reader ends it at its first ";")');
    }
    $user = $config->required('user');
    $passwordFile = $config->required('password_file');
    $password = @file_get_contents($passwordFile);
    if ($password === false) {
        throw new KorvexConfigError($config->source . ": password_file $passwordFile cannot be read");
    }
    return new KorvexPgsqlStore($dsn, $user, rtrim($password, "\r\n"), KorvexErasure::fromConfig($config));
}

final class KorvexPgsqlStore implements KorvexStore
{
    // For a statement run once a request (a post's INSERT, its school's lookup, the download's
    // placing): sent with its values in one round trip, where a prepared statement takes three
    // (prepare, execute, and its DEALLOCATE when PHP drops it). The values still travel apart
    // from the SQL.
    private const ONCE = [PDO::PGSQL_ATTR_DISABLE_PREPARES => true];

    private ?PDO $db = null;

    public function __construct(
        private string $dsn,
        private string $user,
        private string $password,
        private KorvexErasure $erasure,
    ) {
    }

    /**
     * The connection. It stays open in this PHP process from one request to
     * the next (PHP-FPM's workers keep theirs), so a post costs no login.
     */
    public function db(): PDO
    {
        if ($this->db === null) {
            try {
                $this->db = new PDO($this->dsn, $this->user, $this->password, [
                    PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
                    PDO::ATTR_PERSISTENT => true,
                    // libpq's connect_timeout (PHP's driver puts this one after the DSN, so
                    // one written in the DSN has no effect); libpq's least is 2 s.
                    PDO::ATTR_TIMEOUT => 2,
                    PDO::ATTR_EMULATE_PREPARES => false,
                ]);
            } catch (PDOException $e) {
                $message = 'PostgreSQL ' . $this->where() . ': cannot connect: ' . $this->clean($e);
                // A refused login or a missing database is the configuration's; anything else
                // (no answer, refused, shutting down, only a standby there) is an outage.
                if (preg_match('/authentication failed|no pg_hba\.conf entry|does not exist|certificate/i',
                        $e->getMessage()) === 1) {
                    throw new RuntimeException($message, 0, $e);
                }
                throw new KorvexUnavailable($message, $e);
            }
        }
        return $this->db;
    }

    /** Where the database is, for messages: the DSN (it holds no password). */
    public function where(): string
    {
        return $this->dsn;
    }

    /** A PDO error's message, on one line. */
    private function clean(Throwable $e): string
    {
        return trim(preg_replace('/\s+/', ' ', $e->getMessage()) ?? '');
    }

    /**
     * Runs $work with the connection. A connection kept from an earlier
     * request may have been cut (the database restarted, or another machine
     * took over): then once more with a new one. Only for work that may run
     * twice: a record stored by the first try is "already stored" by the
     * second.
     *
     * @template T
     * @param callable(PDO): T $work
     * @return T
     */
    private function run(callable $work): mixed
    {
        for ($try = 1; ; $try++) {
            try {
                return $work($this->db());
            } catch (PDOException $e) {
                $this->db = null;
                if ($try === 1 && $this->lostConnection($e)) {
                    continue;
                }
                $message = 'PostgreSQL ' . $this->where() . ': ' . $this->clean($e);
                // (57014: cancelled, by the DSN's statement_timeout: the database is too slow now.)
                if ($this->lostConnection($e) || ($e->errorInfo[0] ?? '') === '57014') {
                    throw new KorvexUnavailable($message, $e);
                }
                throw new RuntimeException($message, 0, $e);
            }
        }
    }

    /** Whether the error says that the connection is gone (not that the statement failed). */
    private function lostConnection(PDOException $e): bool
    {
        $state = (string) ($e->errorInfo[0] ?? $e->getCode());
        // 08: connection exception; 57P01..57P03: the server shut down or cannot
        // take connections now; 25006: a standby that cannot write (the
        // connection went to the old primary, now a standby).
        return str_starts_with($state, '08') || in_array($state, ['57P01', '57P02', '57P03', '25006'], true)
            || preg_match('/server closed the connection|no connection to the server|terminating connection/i',
                $e->getMessage()) === 1;
    }

    public function add(string $school, string $record, string $address = ''): string
    {
        $fingerprint = $this->erasure->fingerprint($record);
        return $this->run(function (PDO $db) use ($school, $record, $address, $fingerprint): string {
            if ($fingerprint === null) {
                // No erasure key yet: the first erasure may be making it now. Its lock first,
                // then the key looked for again, in one transaction with the store.
                $db->beginTransaction();
                try {
                    $lock = $db->prepare('SELECT pg_advisory_xact_lock_shared(7031976, hashtext(?))', self::ONCE);
                    $lock->execute([$school]);
                    $outcome = $this->store($db, $school, $record, $address, $this->erasure->fingerprint($record));
                    $db->commit();
                    return $outcome;
                } finally {
                    if ($db->inTransaction()) {
                        $db->rollBack();
                    }
                }
            }
            return $this->store($db, $school, $record, $address, $fingerprint);
        });
    }

    /** One call of korvex_add (schema.sql): the record stored, there already, or erased. */
    private function store(PDO $db, string $school, string $record, string $address, ?string $fingerprint): string
    {
        $add = $db->prepare('SELECT korvex_add(?, ?, ?, ?, ?)', self::ONCE);
        $add->bindValue(1, $school);
        $add->bindValue(2, hash('sha256', $record, true), PDO::PARAM_LOB);
        $add->bindValue(3, $record);
        $add->bindValue(4, $address);
        $add->bindValue(5, $fingerprint, $fingerprint === null ? PDO::PARAM_NULL : PDO::PARAM_LOB);
        $add->execute();
        return match ($add->fetchColumn()) {
            'stored' => KORVEX_STORED,
            'erased' => KORVEX_ERASED,
            default => KORVEX_DUPLICATE,
        };
    }

    public function checkWritable(): void
    {
        $standby = $this->run(fn(PDO $db): bool => $db->query('SELECT pg_is_in_recovery()')->fetchColumn() === true);
        if ($standby) {
            throw new KorvexUnavailable('PostgreSQL ' . $this->where() . ': a standby, it takes no writes');
        }
    }

    public function hasSchool(string $school): bool
    {
        if ($school === '') {
            return true;
        }
        return $this->run(function (PDO $db) use ($school): bool {
            $find = $db->prepare('SELECT 1 FROM schools WHERE school = ?', self::ONCE);
            $find->execute([$school]);
            return $find->fetchColumn() !== false;
        });
    }

    public function servesDownload(string $school): bool
    {
        return true;
    }

    /**
     * Places the records committed since the last call in the school's
     * download and returns the download's length, its generation (which
     * changes when the school is made anew) and when it last grew (Unix time).
     *
     * @return array{int, string, int}
     */
    public function sequence(string $school): array
    {
        return $this->run(function (PDO $db) use ($school): array {
            $call = $db->prepare('SELECT length, generation, extract(epoch FROM changed)::bigint
                FROM korvex_sequence(?)', self::ONCE);
            $call->execute([$school]);
            $row = $call->fetch(PDO::FETCH_NUM);
            if ($row === false || $row[0] === null) {
                throw new RuntimeException("PostgreSQL {$this->where()}: no school \"$school\"");
            }
            return [(int) $row[0], (string) $row[1], (int) $row[2]];
        });
    }

    /**
     * The records whose lines hold the bytes [$from, $to) of the download, in
     * order, a chunk of rows [pos, line] at a time.
     *
     * @return iterable<list<array{int|string, string}>>
     */
    public function lines(string $school, int $from, int $to): iterable
    {
        $db = $this->db();
        // The record that holds byte $from begins at or before it.
        $first = $db->prepare('SELECT coalesce(max(pos), 0) FROM records
            WHERE school = ? AND pos IS NOT NULL AND pos <= ?', self::ONCE);
        $first->execute([$school, $from]);
        $at = (int) $first->fetchColumn();
        $next = $db->prepare('SELECT pos, line FROM records
            WHERE school = ? AND pos IS NOT NULL AND pos >= ? AND pos < ? ORDER BY pos LIMIT ' . KORVEX_PGSQL_CHUNK);
        while ($at < $to) {
            $next->execute([$school, $at, $to]);
            $rows = $next->fetchAll(PDO::FETCH_NUM);
            if ($rows === [] || (int) $rows[0][0] !== $at) {
                throw new RuntimeException("PostgreSQL {$this->where()}: the download of \"$school\" has a gap at byte $at");
            }
            yield $rows;
            [$pos, $line] = $rows[count($rows) - 1];
            $at = (int) $pos + strlen($line) + 2;
        }
    }

    public function download(string $school): KorvexDownload
    {
        $this->sequence($school);
        // One snapshot for the whole download: a rewrite that commits meanwhile is not in it.
        $db = $this->db();
        try {
            $db->beginTransaction();
            $db->exec('SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY');
            register_shutdown_function(function () use ($db): void {
                try {
                    if ($db->inTransaction()) {
                        $db->rollBack();
                    }
                } catch (Throwable) {
                }
            });
            $state = $db->prepare('SELECT length, generation, extract(epoch FROM changed)::bigint
                FROM schools WHERE school = ?', self::ONCE);
            $state->execute([$school]);
            $row = $state->fetch(PDO::FETCH_NUM);
        } catch (PDOException $e) {
            $this->db = null;
            throw new RuntimeException('PostgreSQL ' . $this->where() . ': ' . $this->clean($e), 0, $e);
        }
        if ($row === false) {
            throw new RuntimeException("PostgreSQL {$this->where()}: no school \"$school\"");
        }
        [$length, $generation, $changed] = [(int) $row[0], (string) $row[1], (int) $row[2]];
        return new KorvexDownload($length, $generation, $changed,
            function (int $offset, int $count) use ($school, $db): iterable {
                $to = $offset + $count;
                try {
                    foreach ($this->lines($school, $offset, $to) as $rows) {
                        // One chunk, one piece: its lines joined, cut to the range at its ends.
                        $start = (int) $rows[0][0];
                        $bytes = implode("\r\n", array_column($rows, 1)) . "\r\n";
                        $cut = max(0, $offset - $start);
                        $end = min(strlen($bytes), $to - $start);
                        yield $cut === 0 && $end === strlen($bytes) ? $bytes : substr($bytes, $cut, $end - $cut);
                    }
                    $db->commit();
                } catch (PDOException $e) {
                    throw new RuntimeException("PostgreSQL {$this->where()}: download of school \"$school\": "
                        . $this->clean($e), 0, $e);
                }
            });
    }

    public function records(string $school): iterable
    {
        $db = $this->db();
        $this->sequence($school);
        $db->beginTransaction();
        try {
            $db->exec('SET TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY');
            $last = -1;
            $next = $db->prepare('SELECT pos, line, extract(epoch FROM stored_at)::bigint, address FROM records
                WHERE school = ? AND pos > ? ORDER BY pos LIMIT ' . KORVEX_PGSQL_CHUNK);
            do {
                $next->execute([$school, $last]);
                $rows = $next->fetchAll(PDO::FETCH_NUM);
                foreach ($rows as [$pos, $line, $at, $address]) {
                    yield ['line' => $line, 'stored' => $at === null ? null : (int) $at,
                        'address' => $address];
                    $last = (int) $pos;
                }
            } while (count($rows) === KORVEX_PGSQL_CHUNK);
            $db->commit();
        } catch (PDOException $e) {
            throw new RuntimeException('PostgreSQL ' . $this->where() . ': ' . $this->clean($e), 0, $e);
        } finally {
            if ($db->inTransaction()) {
                $db->rollBack();
            }
        }
    }

    /**
     * Commits the fingerprints of the records a rewrite erases or corrects before the rewrite
     * itself, on a connection of its own, under the school's advisory lock alone: posts share
     * that lock (korvex_add), so the ones under way have committed when $lines() reads the
     * records posted since and gives every line that goes, and the next ones wait, then see the
     * fingerprints. Posts wait only for this, not for the rewrite's placing of the whole
     * download. Killed after it, the records are as before (and posts of them are "already
     * stored"); the next run erases them.
     *
     * @param callable(): list<string> $lines
     */
    private function forgetFirst(string $school, callable $lines): void
    {
        $db = new PDO($this->dsn, $this->user, $this->password,
            [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION, PDO::ATTR_TIMEOUT => 2]);
        $db->beginTransaction();
        $db->exec(sprintf("SET LOCAL lock_timeout = '%dms'", (int) (korvex_command_wait() * 1000)));
        $db->prepare('SELECT pg_advisory_xact_lock(7031976, hashtext(?))')->execute([$school]);
        // 10,000 a statement (a retention run may erase hundreds of thousands), in hex.
        $keep = $db->prepare("INSERT INTO erased (school, fingerprint)
            SELECT ?, decode(h, 'hex') FROM unnest(?::text[]) AS h ON CONFLICT DO NOTHING");
        foreach (array_chunk($lines(), 10000) as $chunk) {
            $hex = array_map(fn(string $line): string => bin2hex($this->erasure->fingerprint($line)), $chunk);
            $keep->execute([$school, '{' . implode(',', $hex) . '}']);
        }
        $db->commit();
    }

    public function rewrite(string $school, callable $change, bool $dryRun): array
    {
        $db = $this->db();
        $counts = ['records' => 0, 'erased' => 0, 'corrected' => 0, 'merged' => 0];
        try {
            // Placed before, so that this transaction changes no record until the fingerprints
            // below are committed (a post waiting for one of its records would wait for it).
            $db->prepare('SELECT korvex_sequence(?)')->execute([$school]);
            $db->beginTransaction();
            // Waits for a download's placing and for another command on the school; posts go on
            // (they only insert, and are placed after the rewrite). A lock that does not come
            // within the lock_timeout is a clear failure, nothing done.
            $db->exec(sprintf("SET LOCAL lock_timeout = '%dms'", (int) (korvex_command_wait() * 1000)));
            // The web nodes' statement_timeout (the DSN's) is for posts; a large school's rewrite
            // takes longer, and cancelled half-way it would only have to be run again.
            $db->exec('SET LOCAL statement_timeout = 0');
            $lock = $db->prepare('SELECT 1 FROM schools WHERE school = ? FOR NO KEY UPDATE');
            $lock->execute([$school]);
            if ($lock->fetchColumn() === false) {
                throw new RuntimeException("no school \"$school\"");
            }
            $kept = [];
            $erase = [];
            $correct = [];
            $gone = [];
            $last = 0;
            $decide = function (array $rows) use ($change, &$counts, &$kept, &$erase, &$correct, &$gone, &$last): void {
                foreach ($rows as [$id, $line]) {
                    $last = max($last, (int) $id);
                    $counts['records']++;
                    $result = $change($line);
                    $key = hash('sha256', $line, true);
                    if ($result === null || $result === $line) {
                        if (isset($kept[$key])) {
                            $counts['merged']++;
                            $erase[] = (int) $id;
                            continue;
                        }
                        $kept[$key] = true;
                    } elseif ($result === false) {
                        $counts['erased']++;
                        $erase[] = (int) $id;
                        $gone[] = $line;
                    } else {
                        $gone[] = $line;
                        $newKey = hash('sha256', $result, true);
                        if (isset($kept[$newKey])) {
                            $counts['merged']++;
                            $erase[] = (int) $id;
                        } else {
                            $counts['corrected']++;
                            $kept[$newKey] = true;
                            $correct[(int) $id] = $result;
                        }
                    }
                }
            };
            $all = $db->prepare('SELECT id, line FROM records WHERE school = ? ORDER BY pos NULLS LAST, id');
            $all->execute([$school]);
            $decide($all->fetchAll(PDO::FETCH_NUM));
            if ($dryRun || $gone === []) {
                $db->rollBack();
                return $counts;
            }
            $this->erasure->ensureKey();
            $this->forgetFirst($school, function () use ($db, $school, $decide, &$last, &$gone): array {
                $since = $db->prepare('SELECT id, line FROM records WHERE school = ? AND id > ? ORDER BY id');
                $since->execute([$school, $last]);
                $decide($since->fetchAll(PDO::FETCH_NUM));
                return $gone;
            });
            if ($erase !== []) {
                foreach (array_chunk($erase, 10000) as $ids) {
                    $db->prepare('DELETE FROM records WHERE id = ANY(?::bigint[])')->execute(['{' . implode(',', $ids) . '}']);
                }
            }
            if ($correct !== []) {
                // The new lines' hashes may be the old ones of other corrected lines: out of the
                // way first, under hashes no line has.
                $move = $db->prepare('UPDATE records SET hash = ?, line = ? WHERE id = ?');
                foreach ($correct as $id => $line) {
                    $move->bindValue(1, "\x00" . pack('J', $id), PDO::PARAM_LOB);
                    $move->bindValue(2, $line);
                    $move->bindValue(3, $id, PDO::PARAM_INT);
                    $move->execute();
                }
                $db->prepare("UPDATE records SET hash = sha256(convert_to(line, 'UTF8'))
                    WHERE school = ? AND octet_length(hash) = 9")->execute([$school]);
            }
            $db->prepare('SELECT korvex_replace(?)')->execute([$school]);
            $db->commit();
            return $counts;
        } catch (Throwable $e) {
            if ($db->inTransaction()) {
                $db->rollBack();
            }
            if ($e instanceof PDOException) {
                $this->db = null;
                throw new RuntimeException('PostgreSQL ' . $this->where() . ': ' . $this->clean($e), 0, $e);
            }
            throw $e;
        }
    }

    public function addSchool(string $code, string $name): void
    {
        $this->run(function (PDO $db) use ($code, $name): void {
            $insert = $db->prepare('INSERT INTO schools (school, name) VALUES (?, ?) ON CONFLICT DO NOTHING');
            $insert->execute([$code, $name]);
            if ($insert->rowCount() !== 1) {
                throw new RuntimeException("the school $code is already on this server");
            }
        });
    }

    public function removeSchool(string $code, bool $deleteResults): string
    {
        return $this->run(function (PDO $db) use ($code, $deleteResults): string {
            $db->beginTransaction();
            try {
                $find = $db->prepare('SELECT 1 FROM schools WHERE school = ? FOR UPDATE');
                $find->execute([$code]);
                if ($find->fetchColumn() === false) {
                    throw new RuntimeException("there is no school $code on this server");
                }
                if ($deleteResults) {
                    $db->prepare('DELETE FROM schools WHERE school = ?')->execute([$code]);
                    $where = '';
                } else {
                    // Kept under a name that no school code can have, out of reach of the web.
                    $kept = $code . '.removed-' . gmdate('Ymd-His');
                    $db->prepare('INSERT INTO schools (school, name, generation, length, changed)
                        SELECT ?, name, generation, length, changed FROM schools WHERE school = ?')->execute([$kept, $code]);
                    $db->prepare('UPDATE records SET school = ? WHERE school = ?')->execute([$kept, $code]);
                    $db->prepare('DELETE FROM schools WHERE school = ?')->execute([$code]);
                    $where = "PostgreSQL {$this->where()}, school \"$kept\" of the table records";
                }
                $db->commit();
                return $where;
            } catch (Throwable $e) {
                if ($db->inTransaction()) {
                    $db->rollBack();
                }
                throw $e;
            }
        });
    }

    public function listSchools(): array
    {
        return $this->run(function (PDO $db): array {
            $list = [];
            $rows = $db->query("SELECT s.school, s.name, (SELECT count(*) FROM records r WHERE r.school = s.school)
                FROM schools s WHERE s.school <> '' AND s.school NOT LIKE '%.removed-%' ORDER BY s.school");
            foreach ($rows as [$code, $name, $count]) {
                $list[$code] = ['name' => $name, 'records' => (int) $count];
            }
            return $list;
        });
    }

    /** Makes the tables and the function (again: changes nothing). */
    public function init(): void
    {
        $sql = file_get_contents(KORVEX_PGSQL_SCHEMA);
        if ($sql === false) {
            throw new RuntimeException('cannot read ' . KORVEX_PGSQL_SCHEMA);
        }
        $this->run(function (PDO $db) use ($sql): void {
            $db->beginTransaction();
            // Two inits at once: one waits for the other.
            $db->exec('SELECT pg_advisory_xact_lock(7031975)');
            $db->exec('SET LOCAL statement_timeout = 0');
            $db->exec($sql);
            $db->commit();
        });
    }

    /**
     * Loads a korvex.dob into the school, in file order, $batch lines per
     * transaction; reports each refused line to $refused(line number, reason).
     * Returns [lines read, stored, already there, refused]. Run again (also
     * after an interruption) it stores only what is missing.
     *
     * @param callable(int, string): void $refused
     * @return array{int, int, int, int}
     */
    public function import(string $school, $fh, callable $refused, int $batch = 1000): array
    {
        $db = $this->db();
        $insert = $db->prepare('INSERT INTO records (school, hash, line) VALUES (?, ?, ?)
            ON CONFLICT (school, hash) DO NOTHING');
        $sequence = $db->prepare('SELECT length FROM korvex_sequence(?)');
        $read = $stored = $there = $bad = 0;
        $pending = [];
        $flush = function () use ($db, $insert, $sequence, $school, &$pending, &$stored, &$there): void {
            if ($pending === []) {
                return;
            }
            $db->beginTransaction();
            foreach ($pending as $line) {
                $insert->bindValue(1, $school);
                $insert->bindValue(2, hash('sha256', $line, true), PDO::PARAM_LOB);
                $insert->bindValue(3, $line);
                $insert->execute();
                $insert->rowCount() === 1 ? $stored++ : $there++;
            }
            // Placed in the same transaction: the file's order, whatever posts do meanwhile.
            $sequence->execute([$school]);
            $sequence->fetchAll();
            $db->commit();
            $pending = [];
        };
        try {
            while (($line = fgets($fh)) !== false) {
                $read++;
                $text = $line;
                if (str_ends_with($text, "\n")) {
                    $text = substr($text, 0, str_ends_with($text, "\r\n") ? -2 : -1);
                }
                $problem = korvex_record_problem($text);
                if ($problem !== null) {
                    $bad++;
                    $refused($read, $problem);
                    continue;
                }
                $pending[] = $text;
                if (count($pending) >= $batch) {
                    $flush();
                }
            }
            $flush();
        } catch (PDOException $e) {
            if ($db->inTransaction()) {
                $db->rollBack();
            }
            throw new RuntimeException('PostgreSQL ' . $this->where() . ': ' . $this->clean($e), 0, $e);
        }
        return [$read, $stored, $there, $bad];
    }
}

