<?php
// KORVEX central server.
//
// The program posts one result record per exam as the form field "korvex"
// (application/x-www-form-urlencoded). A valid record is appended as one line
// (UTF-8, CR LF) to "korvex.dob" beside this script; the web server hands that
// file out unchanged when the program downloads the database. An index of the
// file's lines (SQLite, in "korvex-index") tells whether a record is there
// already, so that a post costs the same on a large database as on a small one.
//
// Answers (plain text, one line):
//   200  stored, or already stored (a re-send of a record that is in the file)
//   400  missing or malformed record; nothing is written
//   405  any method but POST
//   500  the database or its index cannot be written; nothing is left half-written

declare(strict_types=1);

ini_set('display_errors', '0');
header_remove('X-Powered-By');

const KORVEX_DATABASE = __DIR__ . '/korvex.dob';
const KORVEX_MAX_RECORD_BYTES = 1024;
const KORVEX_FIELD_COUNT = 16;
// The index of the database's lines (SQLite), in a folder of its own that
// PHP can write to. "korvex.sqlite" there is a link to the index file in use,
// which has a name of its own ("korvex-" and 16 hex digits), with its
// write-ahead log and shared memory ("-wal", "-shm") beside it. The link can
// be deleted at any time: the next post makes a new index from the file.
const KORVEX_INDEX_DIR = __DIR__ . '/korvex-index';
const KORVEX_INDEX = KORVEX_INDEX_DIR . '/korvex.sqlite';
const KORVEX_INDEX_FILE = '/^korvex-[0-9a-f]{16}\\.sqlite$/D';
// Every file an index leaves in the folder, also those of the earlier plain
// "korvex.sqlite" with its rollback journal.
const KORVEX_INDEX_FILES = '/^korvex(-[0-9a-f]{16})?\\.sqlite(-wal|-shm|-journal)?$/D';
// How much of the file's end the index keeps a hash of, to notice a replaced file.
const KORVEX_TAIL_BYTES = 4096;

/**
 * Tells the system log (tagged korvex-server) what the server did on its own,
 * at the priority given: LOG_NOTICE or LOG_WARNING. Not error_log(): behind
 * PHP-FPM that goes to the web server's error log as an error ("FastCGI sent
 * in stderr"). Errors that answer 500 do go there, with error_log().
 */
function korvex_log(int $priority, string $text): void
{
    openlog('korvex-server', LOG_PID, LOG_USER);
    syslog($priority, $text);
    closelog();
}

/** Sends a plain-text answer and ends the request. */
function korvex_answer(int $status, string $text, array $headers = []): never
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('X-Content-Type-Options: nosniff');
    header('Cache-Control: no-store');
    foreach ($headers as $h) {
        header($h);
    }
    echo $text, "\n";
    exit;
}

/**
 * Checks a record against the layout the program writes. Returns null for a
 * good record, otherwise a short reason (never containing the record itself).
 *
 *  0 assessment "e" or "v"     1 school year (any text, also empty)
 *  2 class 1 to 8              3 name (not empty)
 *  4 birth date yyyy.mm.dd.    5 education identifier (not empty)
 *  6..15 reached/correct counts of the five operations, 0 to 255, plain decimal
 */
function korvex_record_problem(string $record): ?string
{
    if ($record === '') {
        return 'empty record';
    }
    if (strlen($record) > KORVEX_MAX_RECORD_BYTES) {
        return 'record longer than ' . KORVEX_MAX_RECORD_BYTES . ' bytes';
    }
    // The empty pattern with /u fails on any byte sequence that is not UTF-8
    // (stray bytes, overlong forms, surrogates).
    if (preg_match('//u', $record) !== 1) {
        return 'record is not valid UTF-8';
    }
    // Line breaks of any kind would split the record in the database.
    if (preg_match('/[\p{Cc}\x{2028}\x{2029}]/u', $record) !== 0) {
        return 'record contains a line break or control character';
    }

    $fields = explode(',', $record);
    if (count($fields) !== KORVEX_FIELD_COUNT) {
        return 'record must have ' . KORVEX_FIELD_COUNT . ' comma-separated fields, not ' . count($fields);
    }
    foreach ($fields as $i => $field) {
        // The statistics reader takes a field that opens with a double quote
        // as quoted text, which would shift every field after it.
        if (str_starts_with($field, '"')) {
            return "field $i starts with a double quote";
        }
    }
    if ($fields[0] !== 'e' && $fields[0] !== 'v') {
        return 'field 0 (assessment) must be e or v';
    }
    if (preg_match('/^[1-8]$/D', $fields[2]) !== 1) {
        return 'field 2 (class) must be a number from 1 to 8';
    }
    if ($fields[3] === '') {
        return 'field 3 (name) is empty';
    }
    if (preg_match('/^([0-9]{4})\.([0-9]{2})\.([0-9]{2})\.$/D', $fields[4], $m) !== 1
        || !checkdate((int) $m[2], (int) $m[3], (int) $m[1])) {
        return 'field 4 (birth date) must be a date written yyyy.mm.dd.';
    }
    if ($fields[5] === '') {
        return 'field 5 (education identifier) is empty';
    }
    for ($i = 6; $i < KORVEX_FIELD_COUNT; $i++) {
        // Plain decimal as the program writes it: no sign, no leading zeros,
        // so that a re-sent record always matches its stored line exactly.
        if (preg_match('/^(0|[1-9][0-9]{0,2})$/D', $fields[$i]) !== 1 || (int) $fields[$i] > 255) {
            return "field $i (count) must be a number from 0 to 255";
        }
    }
    return null;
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
function korvex_new_index(): PDO
{
    if (!is_dir(KORVEX_INDEX_DIR)) {
        @mkdir(KORVEX_INDEX_DIR, 0700);
    }
    $name = 'korvex-' . bin2hex(random_bytes(8)) . '.sqlite';
    $path = KORVEX_INDEX_DIR . '/' . $name;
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
    $index->exec('COMMIT');

    $link = KORVEX_INDEX_DIR . '/.korvex.sqlite.new';
    @unlink($link);
    if (!@symlink($name, $link) || !@rename($link, KORVEX_INDEX)) {
        throw new RuntimeException('cannot link ' . KORVEX_INDEX . ' to ' . $name);
    }
    // The files of earlier index files go; a connection to one of them that
    // is still open elsewhere is never used again.
    foreach (scandir(KORVEX_INDEX_DIR) ?: [] as $entry) {
        if (preg_match(KORVEX_INDEX_FILES, $entry) === 1
            && $entry !== 'korvex.sqlite' && !str_starts_with($entry, $name)) {
            @unlink(KORVEX_INDEX_DIR . '/' . $entry);
        }
    }
    return $index;
}

/**
 * Opens the index of the database's lines: the file the link names, when it
 * is there and is the file that index was made as; otherwise a new one,
 * which the catch-up then fills from the database. Call it only while holding
 * the lock on the database: every change of the index happens under that
 * lock.
 */
function korvex_open_index(): PDO
{
    clearstatcache(true);
    $name = @readlink(KORVEX_INDEX);
    if (is_string($name) && preg_match(KORVEX_INDEX_FILE, $name) === 1) {
        $path = KORVEX_INDEX_DIR . '/' . $name;
        $st = @stat($path);
        if ($st !== false) {
            $index = korvex_connect($path);
            try {
                $made = $index->query('SELECT dev, inode FROM made')->fetch(PDO::FETCH_NUM);
            } catch (PDOException) {
                $made = false; // not an index file, or a damaged one
            }
            if ($made !== false && (int) $made[0] === $st['dev'] && (int) $made[1] === $st['ino']) {
                return $index;
            }
            korvex_log(LOG_WARNING, $path . ' is not the index file made there; making a new one');
        }
    }
    return korvex_new_index();
}

/** Records that the index holds the whole lines of the file's first $size bytes. */
function korvex_set_covered(PDO $index, $fh, int $size): void
{
    $st = fstat($fh);
    if ($st === false) {
        throw new RuntimeException('cannot read the database');
    }
    $index->prepare('REPLACE INTO covered (one, inode, size, tail) VALUES (1, ?, ?, ?)')
        ->execute([$st['ino'], $size, korvex_tail_hash($fh, $size)]);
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
function korvex_catch_up(PDO $index, $fh): array
{
    $st = fstat($fh);
    if ($st === false) {
        throw new RuntimeException('cannot read the database');
    }
    $row = $index->query('SELECT inode, size, tail FROM covered')->fetch(PDO::FETCH_NUM);
    if ($row !== false && (int) $row[0] === $st['ino'] && (int) $row[1] <= $st['size']
        && korvex_tail_hash($fh, (int) $row[1]) === $row[2]) {
        $from = (int) $row[1];
    } else {
        $from = 0;
        $index->exec('DELETE FROM records');
        if ($st['size'] > 0) {
            // Some seconds for a million records; it has to finish once, or
            // every following post would start it again.
            set_time_limit(0);
            korvex_log(LOG_NOTICE, 'building the index ' . KORVEX_INDEX . ' from ' . KORVEX_DATABASE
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
    return [$size, $partial];
}

/**
 * Opens the database and takes its lock. Every writer holds this lock until
 * it is done, so neither the file nor the index can change between a post's
 * search and its append. A database renamed into place while this post
 * waited for the lock is opened again: posts go to the file that is there.
 *
 * @return resource
 */
function korvex_open_locked()
{
    for ($attempt = 1; ; $attempt++) {
        // PHP keeps resolved paths per process; forget them, so that a database
        // the administrator has moved, replaced or re-linked is opened afresh.
        clearstatcache(true, KORVEX_DATABASE);
        $fh = @fopen(KORVEX_DATABASE, 'c+b');
        if ($fh === false) {
            throw new RuntimeException('cannot open: ' . (error_get_last()['message'] ?? '?'));
        }
        $st = fstat($fh);
        if ($st === false || ($st['mode'] & 0170000) !== 0100000) {
            fclose($fh);
            throw new RuntimeException('not a regular file');
        }
        if (!flock($fh, LOCK_EX)) {
            fclose($fh);
            throw new RuntimeException('cannot lock');
        }
        clearstatcache(true, KORVEX_DATABASE);
        $now = @stat(KORVEX_DATABASE);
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
 * whole line. Returns true when appended, false when it was there already.
 * Throws RuntimeException when the database or its index cannot be read or
 * written; the file is then left as it was.
 *
 * The index answers whether the record is there, so a post does not read the
 * file; the file stays the only record of what was stored, and the index is
 * brought up to date from it whenever the two differ.
 */
function korvex_store(string $record): bool
{
    $fh = korvex_open_locked();
    $index = null;
    $size = null; // the file's size before the append, once something was written
    try {
        $index = korvex_open_index();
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

        [$covered, $partial] = korvex_catch_up($index, $fh);
        $find = $index->prepare('SELECT 1 FROM records WHERE hash = ?');
        $find->execute([korvex_key($record)]);
        if ($find->fetchColumn() !== false || $partial === $record) {
            $index->exec('COMMIT');
            return false;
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
        return true;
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
            throw new RuntimeException('index ' . KORVEX_INDEX . ': ' . $e->getMessage(), 0, $e);
        }
        throw $e instanceof RuntimeException ? $e : new RuntimeException($e->getMessage(), 0, $e);
    } finally {
        $index = null;
        @flock($fh, LOCK_UN);
        @fclose($fh);
    }
}

if (($_SERVER['REQUEST_METHOD'] ?? '') !== 'POST') {
    korvex_answer(405, 'only POST is accepted', ['Allow: POST']);
}

$record = $_POST['korvex'] ?? null;
if ($record === null) {
    korvex_answer(400, 'missing form field korvex');
}
if (!is_string($record)) {
    korvex_answer(400, 'form field korvex must be a single text');
}
$problem = korvex_record_problem($record);
if ($problem !== null) {
    korvex_answer(400, $problem);
}

try {
    $appended = korvex_store($record);
} catch (RuntimeException $e) {
    error_log('korvex.php: ' . KORVEX_DATABASE . ': ' . $e->getMessage());
    korvex_answer(500, 'the database cannot be written');
}
korvex_answer(200, $appended ? 'stored' : 'already stored');
