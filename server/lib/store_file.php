<?php
// KORVEX central server: the file store.
//
// Each school's records are one file, korvex.dob: one record per line (UTF-8,
// CR LF), in the order they were stored, the same bytes that the program
// downloads. The one school of a server with one school keeps its korvex.dob
// beside korvex.php, as always, where the web server hands it out as a static
// file. A school of a server of many has a folder of its own in the schools'
// folder (schools_dir): <code>/korvex.dob, <code>/korvex-index and <code>/name
// (the school's name, one line); korvex.php hands its korvex.dob out after the
// school's teacher has logged in.
//
// An index of each file's lines (SQLite, in the folder "korvex-index" beside
// the file) tells whether a record is there already, so that a post costs the
// same on a large database as on a small one.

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

// The index of the database's lines (SQLite), in a folder of its own that
// PHP can write to. "korvex.sqlite" there is a link to the index file in use,
// which has a name of its own ("korvex-" and 16 hex digits), with its
// write-ahead log and shared memory ("-wal", "-shm") beside it. The link can
// be deleted at any time: the next post makes a new index from the file.
const KORVEX_INDEX_FILE = '/^korvex-[0-9a-f]{16}\\.sqlite$/D';
// Every file an index leaves in the folder, also those of the earlier plain
// "korvex.sqlite" with its rollback journal.
const KORVEX_INDEX_FILES = '/^korvex(-[0-9a-f]{16})?\\.sqlite(-wal|-shm|-journal)?$/D';
// How much of the file's end the index keeps a hash of, to notice a replaced file.
const KORVEX_TAIL_BYTES = 4096;

/** Where one school's file and its index are. */
final class KorvexFileDatabase
{
    public readonly string $index;

    public function __construct(public readonly string $database, public readonly string $indexDir)
    {
        $this->index = $indexDir . '/korvex.sqlite';
    }

    /** The database and index beside each other in the folder. */
    public static function in(string $dir): self
    {
        return new self($dir . '/korvex.dob', $dir . '/korvex-index');
    }

    /** Where the database's file really is (the package's korvex.dob is a link to it). */
    public function realDatabase(): string
    {
        clearstatcache(true, $this->database);
        $real = realpath($this->database);
        return $real === false ? $this->database : $real;
    }

    /** The fingerprints of erased records: a line of 64 hex digits each, beside the real file. */
    public function erasedFile(): string
    {
        return dirname($this->realDatabase()) . '/korvex-erased';
    }
}

/** The text of one line of the database: without its LF and a CR before it. */
function korvex_line_text(string $line): string
{
    if (str_ends_with($line, "\n")) {
        $line = substr($line, 0, -1);
        if (str_ends_with($line, "\r")) {
            $line = substr($line, 0, -1);
        }
    }
    return $line;
}

/** The index key of a line's text. */
function korvex_key(string $text): string
{
    return hash('sha256', $text, true);
}

/** SHA-256 of the last bytes (at most KORVEX_TAIL_BYTES) of the first $size bytes of the file. */
function korvex_tail_hash($fh, int $size): string
{
    $from = max(0, $size - KORVEX_TAIL_BYTES);
    $bytes = $size > $from ? stream_get_contents($fh, $size - $from, $from) : '';
    if ($bytes === false || strlen($bytes) !== $size - $from) {
        throw new RuntimeException('cannot read the database');
    }
    return hash('sha256', $bytes, true);
}

/**
 * Connects to an index file. The connection stays open in this PHP process
 * from one post to the next (one per index file): its commits then cost one
 * flush of the write-ahead log, and no post pays for closing the index.
 */
function korvex_connect(string $path): PDO
{
    $index = new PDO('sqlite:' . $path, null, null, [
        PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
        PDO::ATTR_TIMEOUT => 10, // an administrator's sqlite3 may hold it for a moment
        PDO::ATTR_PERSISTENT => true,
    ]);
    // A commit returns when the write-ahead log has reached the disk.
    $index->exec('PRAGMA synchronous = FULL');
    // Once copied into the index file, the log is cut back to this size
    // (it grows to the whole index during a rebuild).
    $index->exec('PRAGMA journal_size_limit = 4194304');
    // Enough for a rebuild of a million lines without going to the disk.
    $index->exec('PRAGMA cache_size = -65536');
    return $index;
}

/**
 * Makes a new, empty index file under a name never used before, and points
 * the link "korvex.sqlite" at it. Other PHP processes may still hold
 * connections to an index file deleted or replaced by the administrator; as
 * the new file has a name of its own, what they do with their files when they
 * close cannot touch it.
 */
function korvex_new_index(KorvexFileDatabase $d): PDO
{
    if (!is_dir($d->indexDir)) {
        @mkdir($d->indexDir, 0700);
    }
    $name = 'korvex-' . bin2hex(random_bytes(8)) . '.sqlite';
    $path = $d->indexDir . '/' . $name;
    $index = korvex_connect($path);
    $index->exec('PRAGMA journal_mode = WAL');
    // records: the key of every whole line of korvex.dob.
    // covered: the part of korvex.dob those lines make up (its first "size"
    // bytes), with the file's inode and the hash of that part's tail, so that
    // a replaced or shortened file is noticed. It is missing until the first
    // catch-up has read the file.
    // made: the device and inode of this index file, to notice a file put in
    // its place.
    $st = stat($path);
    if ($st === false) {
        throw new RuntimeException('cannot find the new index file ' . $path);
    }
    $index->exec('BEGIN IMMEDIATE');
    $index->exec('CREATE TABLE records (hash BLOB PRIMARY KEY) WITHOUT ROWID');
    $index->exec('CREATE TABLE covered (
        one INTEGER PRIMARY KEY CHECK (one = 1),
        inode INTEGER NOT NULL, size INTEGER NOT NULL, tail BLOB NOT NULL)');
    $index->exec('CREATE TABLE made (
        one INTEGER PRIMARY KEY CHECK (one = 1), dev INTEGER NOT NULL, inode INTEGER NOT NULL)');
    $index->prepare('INSERT INTO made (one, dev, inode) VALUES (1, ?, ?)')->execute([$st['dev'], $st['ino']]);
    korvex_index_tables($index);
    $index->exec('COMMIT');

    $link = $d->indexDir . '/.korvex.sqlite.new';
    @unlink($link);
    if (!@symlink($name, $link) || !@rename($link, $d->index)) {
        throw new RuntimeException('cannot link ' . $d->index . ' to ' . $name);
    }
    // The files of earlier index files go; a connection to one of them that
    // is still open elsewhere is never used again.
    foreach (scandir($d->indexDir) ?: [] as $entry) {
        if (preg_match(KORVEX_INDEX_FILES, $entry) === 1
            && $entry !== 'korvex.sqlite' && !str_starts_with($entry, $name)) {
            @unlink($d->indexDir . '/' . $entry);
        }
    }
    return $index;
}

/**
 * The index's tables that came later, made in an index file that lacks them:
 *   stored      when each record was stored and the address it was posted from (records
 *               of a rebuilt index have none: they were there before);
 *   erased      the fingerprints of erased records, as read from the file korvex-erased
 *               beside the database (the lines of its first "erased_size" bytes);
 *   generation  a new value whenever the database was changed other than by growing at its
 *               end: part of the download's validator.
 */
function korvex_index_tables(PDO $index): void
{
    if ((int) $index->query('PRAGMA user_version')->fetchColumn() >= 2) {
        return;
    }
    $index->exec('CREATE TABLE IF NOT EXISTS stored (
        hash BLOB PRIMARY KEY, at INTEGER NOT NULL, address TEXT NOT NULL) WITHOUT ROWID');
    $index->exec('CREATE TABLE IF NOT EXISTS erased (fingerprint BLOB PRIMARY KEY) WITHOUT ROWID');
    $index->exec('CREATE TABLE IF NOT EXISTS generation (
        one INTEGER PRIMARY KEY CHECK (one = 1), value TEXT NOT NULL, erased_size INTEGER NOT NULL)');
    $index->exec('INSERT OR IGNORE INTO generation (one, value, erased_size) VALUES (1, '
        . $index->quote(bin2hex(random_bytes(8))) . ', 0)');
    // The file's time of change after the index's last look at it: a file written anew in
    // place at the same size (an editor's save) has another.
    $columns = $index->query('PRAGMA table_info(covered)')->fetchAll(PDO::FETCH_COLUMN, 1);
    if (!in_array('mtime', $columns, true)) {
        $index->exec('ALTER TABLE covered ADD COLUMN mtime INTEGER NOT NULL DEFAULT -1');
    }
    $index->exec('PRAGMA user_version = 2');
}

/** A new generation of the database: it was changed other than at its end. */
function korvex_new_generation(PDO $index): string
{
    $value = bin2hex(random_bytes(8));
    $index->prepare('UPDATE generation SET value = ?')->execute([$value]);
    return $value;
}

/**
 * Opens the index of the database's lines: the file the link names, when it
 * is there and is the file that index was made as; otherwise a new one,
 * which the catch-up then fills from the database. Call it only while holding
 * the lock on the database: every change of the index happens under that
 * lock.
 */
function korvex_open_index(KorvexFileDatabase $d): PDO
{
    clearstatcache(true);
    $name = @readlink($d->index);
    if (is_string($name) && preg_match(KORVEX_INDEX_FILE, $name) === 1) {
        $path = $d->indexDir . '/' . $name;
        $st = @stat($path);
        if ($st !== false) {
            $index = korvex_connect($path);
            try {
                $made = $index->query('SELECT dev, inode FROM made')->fetch(PDO::FETCH_NUM);
            } catch (PDOException) {
                $made = false; // not an index file, or a damaged one
            }
            if ($made !== false && (int) $made[0] === $st['dev'] && (int) $made[1] === $st['ino']) {
                korvex_index_tables($index);
                return $index;
            }
            korvex_log(LOG_WARNING, $path . ' is not the index file made there; making a new one');
        }
    }
    return korvex_new_index($d);
}

/** Records that the index holds the whole lines of the file's first $size bytes. */
function korvex_set_covered(PDO $index, $fh, int $size): void
{
    $st = fstat($fh);
    if ($st === false) {
        throw new RuntimeException('cannot read the database');
    }
    $index->prepare('REPLACE INTO covered (one, inode, size, tail, mtime) VALUES (1, ?, ?, ?, ?)')
        ->execute([$st['ino'], $size, korvex_tail_hash($fh, $size), $st['mtime']]);
}

/**
 * Brings the index up to date with the file: reads only the lines added
 * after the covered part, or the whole file when that part is no longer its
 * beginning (replaced, restored from a backup, edited, shortened, or no
 * index yet). Returns the covered size and the last line when it has no line
 * end yet; such a line is kept out of the index until it is whole.
 *
 * @return array{int, string}
 */
function korvex_catch_up(KorvexFileDatabase $d, PDO $index, $fh): array
{
    $st = fstat($fh);
    if ($st === false) {
        throw new RuntimeException('cannot read the database');
    }
    $row = $index->query('SELECT inode, size, tail, mtime FROM covered')->fetch(PDO::FETCH_NUM);
    $rewrittenInPlace = $row !== false && (int) $row[3] !== -1 && (int) $row[3] !== $st['mtime']
        && (int) $row[1] === $st['size'];
    if ($row !== false && (int) $row[0] === $st['ino'] && (int) $row[1] <= $st['size'] && !$rewrittenInPlace
        && korvex_tail_hash($fh, (int) $row[1]) === $row[2]) {
        $from = (int) $row[1];
    } else {
        $from = 0;
        $index->exec('DELETE FROM records');
        korvex_new_generation($index);
        if ($st['size'] > 0) {
            // Some seconds for a million records; it has to finish once, or
            // every following post would start it again.
            set_time_limit(0);
            korvex_log(LOG_NOTICE, 'building the index ' . $d->index . ' from ' . $d->database
                . ($row === false ? '' : ', which is not the file the index was made of'));
        }
    }
    if (fseek($fh, $from) !== 0) {
        throw new RuntimeException('cannot seek');
    }
    $insert = $index->prepare('INSERT OR IGNORE INTO records (hash) VALUES (?)');
    $size = $from;
    $partial = '';
    while (($line = fgets($fh)) !== false) {
        if (!str_ends_with($line, "\n")) {
            $partial = $line;
            break;
        }
        $size += strlen($line);
        $insert->execute([korvex_key(korvex_line_text($line))]);
    }
    if (!feof($fh)) {
        throw new RuntimeException('read error');
    }
    if ($row === false || $size !== (int) $row[1] || $from === 0) {
        korvex_set_covered($index, $fh, $size);
    }
    korvex_catch_up_erased($d, $index);
    return [$size, $partial];
}

/** Brings the index's fingerprints of erased records up to date with the file korvex-erased. */
function korvex_catch_up_erased(KorvexFileDatabase $d, PDO $index): void
{
    $file = $d->erasedFile();
    clearstatcache(true, $file);
    $size = @filesize($file);
    $size = $size === false ? 0 : $size;
    $known = (int) $index->query('SELECT erased_size FROM generation')->fetchColumn();
    if ($size === $known) {
        return;
    }
    if ($size < $known) {
        $index->exec('DELETE FROM erased');
        $known = 0;
    }
    $bytes = @file_get_contents($file, false, null, $known, $size - $known);
    if ($bytes === false) {
        throw new RuntimeException("$file: cannot read the erased records' fingerprints");
    }
    $insert = $index->prepare('INSERT OR IGNORE INTO erased (fingerprint) VALUES (?)');
    foreach (explode("\n", $bytes) as $line) {
        if (preg_match('/^[0-9a-f]{64}$/D', $line) === 1) {
            $insert->execute([hex2bin($line)]);
        }
    }
    $whole = strrpos($bytes, "\n");
    $index->prepare('UPDATE generation SET erased_size = ?')->execute([$known + ($whole === false ? 0 : $whole + 1)]);
}

/**
 * Opens the database and takes its lock. Every writer holds this lock until
 * it is done, so neither the file nor the index can change between a post's
 * search and its append. A database renamed into place while this post
 * waited for the lock is opened again: posts go to the file that is there.
 *
 * @return resource
 */
function korvex_open_locked(KorvexFileDatabase $d, ?float $wait = null)
{
    for ($attempt = 1; ; $attempt++) {
        // PHP keeps resolved paths per process; forget them, so that a database
        // the administrator has moved, replaced or re-linked is opened afresh.
        clearstatcache(true, $d->database);
        $fh = @fopen($d->database, 'c+b');
        if ($fh === false) {
            throw new RuntimeException('cannot open: ' . (error_get_last()['message'] ?? '?'));
        }
        $st = fstat($fh);
        if ($st === false || ($st['mode'] & 0170000) !== 0100000) {
            fclose($fh);
            throw new RuntimeException('not a regular file');
        }
        if ($wait === null) {
            $locked = flock($fh, LOCK_EX);
        } else {
            // A command waits only so long for the posts and downloads before it.
            $until = microtime(true) + $wait;
            while (!($locked = flock($fh, LOCK_EX | LOCK_NB)) && microtime(true) < $until) {
                usleep(20000);
            }
            if (!$locked) {
                fclose($fh);
                throw new RuntimeException(sprintf('locked by another program for more than %g s; nothing was changed', $wait));
            }
        }
        if (!$locked) {
            fclose($fh);
            throw new RuntimeException('cannot lock');
        }
        clearstatcache(true, $d->database);
        $now = @stat($d->database);
        if ($now !== false && $now['ino'] === $st['ino'] && $now['dev'] === $st['dev']) {
            return $fh;
        }
        fclose($fh);
        if ($attempt === 10) {
            throw new RuntimeException('the database is being replaced again and again');
        }
    }
}

/**
 * Appends the record to the database unless the file already holds it as a
 * whole line. Returns KORVEX_STORED when appended, KORVEX_DUPLICATE when it
 * was there already.
 * Throws RuntimeException when the database or its index cannot be read or
 * written; the file is then left as it was.
 *
 * The index answers whether the record is there, so a post does not read the
 * file; the file stays the only record of what was stored, and the index is
 * brought up to date from it whenever the two differ.
 */
function korvex_store(KorvexFileDatabase $d, string $record, string $address = '', ?string $fingerprint = null): string
{
    $fh = korvex_open_locked($d);
    $index = null;
    $size = null; // the file's size before the append, once something was written
    try {
        $index = korvex_open_index($d);
        $index->exec('BEGIN IMMEDIATE');
        // The connection outlives this request: a request ended by a fatal
        // error must not leave its transaction open for the next one.
        register_shutdown_function(function () use ($index) {
            try {
                $index->exec('ROLLBACK');
            } catch (Throwable) {
                // Committed or rolled back already, as it should be.
            }
        });

        [$covered, $partial] = korvex_catch_up($d, $index, $fh);
        $find = $index->prepare('SELECT 1 FROM records WHERE hash = ?');
        $find->execute([korvex_key($record)]);
        if ($find->fetchColumn() !== false || $partial === $record) {
            $index->exec('COMMIT');
            return KORVEX_DUPLICATE;
        }
        if ($fingerprint !== null) {
            $erased = $index->prepare('SELECT 1 FROM erased WHERE fingerprint = ?');
            $erased->execute([$fingerprint]);
            if ($erased->fetchColumn() !== false) {
                $index->exec('COMMIT');
                return KORVEX_ERASED;
            }
        }

        // Into the index first: an index that cannot be written stops the
        // post before the file is touched.
        $out = $record . "\r\n";
        $insert = $index->prepare('INSERT OR IGNORE INTO records (hash) VALUES (?)');
        if ($partial !== '') {
            // A last line without a line end (edited by hand) keeps its own line.
            $out = "\r\n" . $out;
            $insert->execute([korvex_key(korvex_line_text($partial . "\r\n"))]);
        }
        $insert->execute([korvex_key($record)]);
        $index->prepare('REPLACE INTO stored (hash, at, address) VALUES (?, ?, ?)')
            ->execute([korvex_key($record), time(), $address]);

        $end = $covered + strlen($partial);
        if (fseek($fh, $end) !== 0) {
            throw new RuntimeException('cannot seek to end');
        }
        $size = $end;
        $written = @fwrite($fh, $out);
        if ($written !== strlen($out) || !fflush($fh) || !fsync($fh)) {
            throw new RuntimeException('write failed: ' . (error_get_last()['message'] ?? 'short write'));
        }
        korvex_set_covered($index, $fh, $end + strlen($out));
        $index->exec('COMMIT');
        return KORVEX_STORED;
    } catch (Throwable $e) {
        if ($size !== null) {
            // Take back whatever part reached the file.
            @ftruncate($fh, $size);
            @fsync($fh);
        }
        try {
            $index?->exec('ROLLBACK');
        } catch (Throwable) {
            // No transaction left to take back.
        }
        if ($e instanceof PDOException) {
            throw new RuntimeException('index ' . $d->index . ': ' . $e->getMessage(), 0, $e);
        }
        throw $e instanceof RuntimeException ? $e : new RuntimeException($e->getMessage(), 0, $e);
    } finally {
        $index = null;
        @flock($fh, LOCK_UN);
        @fclose($fh);
    }
}

final class KorvexFileStore implements KorvexStore
{
    /**
     * $oneSchoolDir: the folder of the one school's korvex.dob (beside korvex.php);
     * $schoolsDir: the folder of the schools' folders.
     */
    public function __construct(
        private readonly string $oneSchoolDir,
        private readonly string $schoolsDir,
        private readonly KorvexErasure $erasure,
    ) {
    }

    public function database(string $school): KorvexFileDatabase
    {
        return KorvexFileDatabase::in($school === '' ? $this->oneSchoolDir : $this->schoolsDir . '/' . $school);
    }

    /**
     * A node of the PostgreSQL store that lost its configuration (a purge, a server.ini
     * deleted) would otherwise store into an empty file store beside the real results: the
     * package leaves the note moved-to-postgresql in the data folder (the folder of the one
     * school's korvex.dob, where its link leads), and while it is there this store takes nothing.
     */
    private function refuseIfMoved(): void
    {
        $file = $this->database('')->database;
        $target = is_link($file) ? readlink($file) : $file;
        $note = dirname($target === false ? $file : $target) . '/moved-to-postgresql';
        clearstatcache(true, $note);
        if (file_exists($note)) {
            throw new KorvexConfigError("$note: this server's results are in PostgreSQL, but its configuration "
                . 'says store = file: put its server.ini back (README: "Coming back after a purge"), '
                . 'or delete the note to use the file store');
        }
    }

    public function add(string $school, string $record, string $address = ''): string
    {
        $this->refuseIfMoved();
        $d = $this->database($school);
        try {
            return korvex_store($d, $record, $address, $this->erasure->fingerprint($record));
        } catch (RuntimeException $e) {
            throw new RuntimeException($d->database . ': ' . $e->getMessage(), 0, $e);
        }
    }

    public function checkWritable(): void
    {
        $this->refuseIfMoved();
        $file = $this->database('')->database;
        clearstatcache(true, $file);
        // The one school's korvex.dob (or its folder before the first post), or on a server of
        // many schools whose one school is not used there, the schools' folder.
        $ok = file_exists($file) ? is_file($file) && is_writable($file)
            : !is_link($file) && is_writable(dirname($file));
        if (!$ok && !(is_dir($this->schoolsDir) && is_writable($this->schoolsDir))) {
            throw new RuntimeException("$file: cannot be written, nor the schools' folder {$this->schoolsDir}");
        }
    }

    public function hasSchool(string $school): bool
    {
        if ($school === '') {
            return true;
        }
        if (!korvex_school_code_ok($school)) {
            return false;
        }
        $file = $this->database($school)->database;
        clearstatcache(true, $file);
        return is_file($file);
    }

    public function servesDownload(string $school): bool
    {
        // Every download through korvex.php: logged, and with the server's validator.
        return true;
    }

    public function download(string $school): KorvexDownload
    {
        $d = $this->database($school);
        // Under the lock, the index brought up to date with the file (which notices a file
        // changed by hand, and then gives it a new generation); then the whole lines that are
        // there now are the download. A post appends under the lock, so what is appended later is
        // not sent, and the bytes sent never change: a rewrite renames a new file into place,
        // and this one stays open.
        $index = null;
        try {
            $fh = korvex_open_locked($d);
            try {
                $index = korvex_open_index($d);
                $index->exec('BEGIN IMMEDIATE');
                [$size] = korvex_catch_up($d, $index, $fh);
                $generation = (string) $index->query('SELECT value FROM generation')->fetchColumn();
                $index->exec('COMMIT');
            } catch (Throwable $e) {
                try {
                    $index?->exec('ROLLBACK');
                } catch (Throwable) {
                }
                fclose($fh);
                throw $e;
            } finally {
                $index = null;
                @flock($fh, LOCK_UN);
            }
        } catch (RuntimeException $e) {
            throw new KorvexFailure('the database cannot be read', $d->database . ': ' . $e->getMessage(), $e);
        }
        $st = fstat($fh);
        $path = $d->database;
        return new KorvexDownload($size, $generation, (int) ($st['mtime'] ?? time()),
            function (int $offset, int $length) use ($fh, $path): iterable {
                if (fseek($fh, $offset) !== 0) {
                    throw new RuntimeException("$path: cannot seek to $offset");
                }
                while ($length > 0) {
                    $bytes = fread($fh, min($length, 1 << 16));
                    if ($bytes === false || $bytes === '') {
                        throw new RuntimeException("$path: shortened while it was sent");
                    }
                    yield $bytes;
                    $length -= strlen($bytes);
                }
            });
    }

    public function records(string $school): iterable
    {
        $d = $this->database($school);
        $fh = korvex_open_locked($d, korvex_command_wait());
        try {
            $index = korvex_open_index($d);
            $index->exec('BEGIN IMMEDIATE');
            korvex_catch_up($d, $index, $fh);
            $index->exec('COMMIT');
            $when = $index->prepare('SELECT at, address FROM stored WHERE hash = ?');
            fseek($fh, 0);
            while (($line = fgets($fh)) !== false) {
                if (!str_ends_with($line, "\n")) {
                    break;
                }
                $text = korvex_line_text($line);
                $when->execute([korvex_key($text)]);
                $row = $when->fetch(PDO::FETCH_NUM);
                yield ['line' => $text, 'stored' => $row === false ? null : (int) $row[0],
                    'address' => $row === false ? null : (string) $row[1]];
            }
        } finally {
            $index = null;
            $when = null;
            korvex_index_to_owner($d);
            @flock($fh, LOCK_UN);
            @fclose($fh);
        }
    }

    public function rewrite(string $school, callable $change, bool $dryRun): array
    {
        $d = $this->database($school);
        try {
            return korvex_rewrite($d, $change, $this->erasure, $dryRun);
        } catch (RuntimeException $e) {
            throw new RuntimeException($d->database . ': ' . $e->getMessage(), 0, $e);
        }
    }

    public function addSchool(string $code, string $name): void
    {
        if (!korvex_school_code_ok($code)) {
            throw new RuntimeException("\"$code\" is not a school code");
        }
        if (!is_dir($this->schoolsDir)) {
            throw new RuntimeException($this->schoolsDir . ': the schools\' folder is missing');
        }
        $dir = $this->schoolsDir . '/' . $code;
        if (file_exists($dir)) {
            throw new RuntimeException("$dir: the school is there already");
        }
        // The school's files belong to PHP, as the schools' folder does.
        $owner = @stat($this->schoolsDir);
        $made = [];
        try {
            if (!@mkdir($dir . '.new', 0700)) {
                throw new RuntimeException("$dir.new: cannot make the folder");
            }
            $made[] = $dir . '.new';
            if (file_put_contents($dir . '.new/name', $name . "\n") === false
                || !@touch($dir . '.new/korvex.dob') || !@mkdir($dir . '.new/korvex-index', 0700)) {
                throw new RuntimeException("$dir.new: cannot fill the folder");
            }
            chmod($dir . '.new/name', 0600);
            chmod($dir . '.new/korvex.dob', 0600);
            if (function_exists('posix_geteuid') && posix_geteuid() === 0 && $owner !== false) {
                foreach (['', '/name', '/korvex.dob', '/korvex-index'] as $f) {
                    chown($dir . '.new' . $f, $owner['uid']);
                    chgrp($dir . '.new' . $f, $owner['gid']);
                }
            }
            // The school appears whole, or not at all.
            if (!@rename($dir . '.new', $dir)) {
                throw new RuntimeException("$dir: cannot put the school's folder in place");
            }
        } catch (RuntimeException $e) {
            if ($made !== []) {
                korvex_remove_tree($dir . '.new');
            }
            throw $e;
        }
    }

    public function removeSchool(string $code, bool $deleteResults): string
    {
        if (!$this->hasSchool($code) || $code === '') {
            throw new RuntimeException("no school \"$code\" on this server");
        }
        $dir = $this->schoolsDir . '/' . $code;
        if ($deleteResults) {
            // Out of the way first, so that no post stores into a folder half deleted.
            $gone = $this->schoolsDir . '/.removed-' . $code . '-' . bin2hex(random_bytes(4));
            if (!@rename($dir, $gone)) {
                throw new RuntimeException("$dir: cannot remove");
            }
            korvex_remove_tree($gone);
            return '';
        }
        // The records stay, out of the server's reach (no code begins with a dot);
        // the index goes, as a purge of the package deletes it.
        $kept = $this->schoolsDir . '/.removed/' . $code . '-' . gmdate('Ymd-His');
        if (!is_dir($this->schoolsDir . '/.removed') && !@mkdir($this->schoolsDir . '/.removed', 0700)) {
            throw new RuntimeException($this->schoolsDir . '/.removed: cannot make the folder');
        }
        if (!@rename($dir, $kept)) {
            throw new RuntimeException("$dir: cannot move to $kept");
        }
        korvex_remove_tree($kept . '/korvex-index');
        return $kept . '/korvex.dob';
    }

    public function listSchools(): array
    {
        $schools = [];
        foreach (@scandir($this->schoolsDir) ?: [] as $code) {
            if (!$this->hasSchool($code) || $code === '') {
                continue;
            }
            $name = @file_get_contents($this->schoolsDir . "/$code/name");
            $records = 0;
            $fh = @fopen($this->schoolsDir . "/$code/korvex.dob", 'rb');
            if ($fh !== false) {
                while (!feof($fh)) {
                    $records += substr_count((string) fread($fh, 1 << 20), "\n");
                }
                fclose($fh);
            }
            $schools[$code] = ['name' => $name === false ? '' : rtrim($name, "\r\n"), 'records' => $records];
        }
        ksort($schools, SORT_STRING);
        return $schools;
    }
}

/**
 * Rewrites the database under its lock: each whole line goes through $change (null: kept as it
 * is; false: erased; a text: the corrected line). The new file is written beside the old one and
 * renamed over it, so the database is at every moment the old file or the new one, whatever
 * stops the rewrite; posts wait for the lock and then go to the new file. The fingerprints of
 * erased lines and of the old text of corrected ones go to korvex-erased first. A corrected line
 * equal to a line that is there already is not written twice (it counts as merged). Nothing
 * is written on $dryRun. Returns the counts: records, erased, corrected, merged.
 *
 * @return array{records: int, erased: int, corrected: int, merged: int}
 */
function korvex_rewrite(KorvexFileDatabase $d, callable $change, KorvexErasure $erasure, bool $dryRun): array
{
    $counts = ['records' => 0, 'erased' => 0, 'corrected' => 0, 'merged' => 0];
    $fh = korvex_open_locked($d, korvex_command_wait());
    $index = null;
    $new = null;
    $out = null;
    try {
        $index = korvex_open_index($d);
        $index->exec('BEGIN IMMEDIATE');
        [$covered, $partial] = korvex_catch_up($d, $index, $fh);
        if ($partial !== '') {
            throw new RuntimeException('its last line has no line end (edited by hand); mend it first');
        }
        $real = $d->realDatabase();
        $kept = [];         // key => true, of the lines written
        $gone = [];         // fingerprints of erased and replaced lines
        $removedKeys = [];  // index keys of lines no longer there
        $moved = [];        // old key => new key, of corrected lines
        if (!$dryRun) {
            $new = dirname($real) . '/.korvex.dob.new-' . bin2hex(random_bytes(4));
            $out = @fopen($new, 'x+b');
            if ($out === false) {
                throw new RuntimeException("$new: cannot make the new file: " . (error_get_last()['message'] ?? '?'));
            }
            $st = fstat($fh);
            @chmod($new, $st['mode'] & 0777);
            if (function_exists('posix_geteuid') && posix_geteuid() === 0) {
                @chown($new, $st['uid']);
                @chgrp($new, $st['gid']);
            }
        }
        fseek($fh, 0);
        $read = 0;
        $buffer = '';
        while ($read < $covered && ($line = fgets($fh)) !== false) {
            $read += strlen($line);
            $text = korvex_line_text($line);
            $counts['records']++;
            $result = $change($text);
            $key = korvex_key($text);
            if ($result === null || $result === $text) {
                if (isset($kept[$key])) {
                    $counts['merged']++; // a corrected line before it became this line
                    continue;
                }
                $kept[$key] = true;
                $buffer .= $text . "\r\n";
            } elseif ($result === false) {
                $counts['erased']++;
                $gone[] = $text;
                $removedKeys[] = $key;
            } else {
                $newKey = korvex_key($result);
                $gone[] = $text;
                $removedKeys[] = $key;
                if (isset($kept[$newKey])) {
                    $counts['merged']++;
                } else {
                    $counts['corrected']++;
                    $kept[$newKey] = true;
                    $moved[$key] = $newKey;
                    $buffer .= $result . "\r\n";
                }
            }
            if ($out !== null && strlen($buffer) >= 1 << 20) {
                if (fwrite($out, $buffer) !== strlen($buffer)) {
                    throw new RuntimeException("$new: write failed");
                }
                $buffer = '';
            }
        }
        if ($dryRun || $gone === []) {
            $index->exec('COMMIT');
            if ($out !== null) {
                fclose($out);
                $out = null;
                @unlink($new);
                $new = null;
            }
            return $counts;
        }
        if (fwrite($out, $buffer) !== strlen($buffer) || !fflush($out) || !fsync($out)) {
            throw new RuntimeException("$new: write failed");
        }
        $erasure->ensureKey();
        $fingerprints = '';
        foreach ($gone as $text) {
            $fingerprints .= bin2hex((string) $erasure->fingerprint($text)) . "\n";
        }
        $erasedFile = $d->erasedFile();
        $ef = @fopen($erasedFile, 'ab');
        if ($ef === false || fwrite($ef, $fingerprints) !== strlen($fingerprints) || !fflush($ef) || !fsync($ef)) {
            throw new RuntimeException("$erasedFile: cannot keep the fingerprints of the erased records");
        }
        fclose($ef);
        @chmod($erasedFile, 0600);
        $st = fstat($fh);
        if (function_exists('posix_geteuid') && posix_geteuid() === 0) {
            @chown($erasedFile, $st['uid']);
            @chgrp($erasedFile, $st['gid']);
        }

        // The index as it is to be with the new file, committed once the new file is in place.
        $deleteRecord = $index->prepare('DELETE FROM records WHERE hash = ?');
        $deleteStored = $index->prepare('DELETE FROM stored WHERE hash = ?');
        $when = $index->prepare('SELECT at, address FROM stored WHERE hash = ?');
        $insertRecord = $index->prepare('INSERT OR IGNORE INTO records (hash) VALUES (?)');
        $insertStored = $index->prepare('REPLACE INTO stored (hash, at, address) VALUES (?, ?, ?)');
        foreach ($removedKeys as $key) {
            $carried = null;
            if (isset($moved[$key])) {
                $when->execute([$key]);
                $carried = $when->fetch(PDO::FETCH_NUM) ?: null;
            }
            $deleteRecord->execute([$key]);
            $deleteStored->execute([$key]);
            if (isset($moved[$key])) {
                $insertRecord->execute([$moved[$key]]);
                if ($carried !== null) {
                    $insertStored->execute([$moved[$key], $carried[0], $carried[1]]);
                }
            }
        }
        korvex_catch_up_erased($d, $index);
        korvex_new_generation($index);
        korvex_set_covered($index, $out, (int) fstat($out)['size']);
        fclose($out);
        $out = null;
        if (!@rename($new, $real)) {
            throw new RuntimeException("$real: cannot put the new file in place: " . (error_get_last()['message'] ?? '?'));
        }
        $new = null;
        $index->exec('COMMIT');
        return $counts;
    } catch (Throwable $e) {
        try {
            $index?->exec('ROLLBACK');
        } catch (Throwable) {
        }
        if ($out !== null) {
            @fclose($out);
        }
        if ($new !== null) {
            @unlink($new);
        }
        if ($e instanceof PDOException) {
            throw new RuntimeException('index ' . $d->index . ': ' . $e->getMessage(), 0, $e);
        }
        throw $e instanceof RuntimeException ? $e : new RuntimeException($e->getMessage(), 0, $e);
    } finally {
        $index = null;
        korvex_index_to_owner($d);
        @flock($fh, LOCK_UN);
        @fclose($fh);
    }
}

/**
 * After a command run by root: the index's files it made belong to the owner of the database,
 * as those the web server makes, so that the next post can write them.
 */
function korvex_index_to_owner(KorvexFileDatabase $d): void
{
    if (!function_exists('posix_geteuid') || posix_geteuid() !== 0) {
        return;
    }
    clearstatcache();
    $owner = @stat($d->realDatabase());
    if ($owner === false) {
        return;
    }
    foreach (array_merge([$d->indexDir], array_map(fn($e) => $d->indexDir . '/' . $e, scandir($d->indexDir) ?: [])) as $path) {
        if (basename($path) !== '.' && basename($path) !== '..' && !is_link($path)) {
            @chown($path, $owner['uid']);
            @chgrp($path, $owner['gid']);
        }
    }
    @lchown($d->index, $owner['uid']);
    @lchgrp($d->index, $owner['gid']);
}

/** Deletes a folder with everything in it (no links followed). */
function korvex_remove_tree(string $path): void
{
    if (is_link($path) || !is_dir($path)) {
        @unlink($path);
        return;
    }
    foreach (scandir($path) ?: [] as $entry) {
        if ($entry !== '.' && $entry !== '..') {
            korvex_remove_tree("$path/$entry");
        }
    }
    @rmdir($path);
}
