<?php
// KORVEX central server.
//
// The program posts one result record per exam as the form field "korvex"
// (application/x-www-form-urlencoded). A valid record is appended as one line
// (UTF-8, CR LF) to "korvex.dob" beside this script; the web server hands that
// file out unchanged when the program downloads the database.
//
// Answers (plain text, one line):
//   200  stored, or already stored (a re-send of a record that is in the file)
//   400  missing or malformed record; nothing is written
//   405  any method but POST
//   500  the database cannot be written; nothing is left half-written

declare(strict_types=1);

ini_set('display_errors', '0');
header_remove('X-Powered-By');

const KORVEX_DATABASE = __DIR__ . '/korvex.dob';
const KORVEX_MAX_RECORD_BYTES = 1024;
const KORVEX_FIELD_COUNT = 16;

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

/**
 * Appends the record to the database unless the file already holds it as a
 * whole line. Returns true when appended, false when it was there already.
 * Throws RuntimeException when the database cannot be read or written; the
 * file is then left as it was.
 */
function korvex_store(string $record): bool
{
    // PHP keeps resolved paths per process; forget them, so that a database
    // the administrator has moved, replaced or re-linked is opened afresh.
    clearstatcache(true, KORVEX_DATABASE);
    $fh = @fopen(KORVEX_DATABASE, 'c+b');
    if ($fh === false) {
        throw new RuntimeException('cannot open: ' . (error_get_last()['message'] ?? '?'));
    }
    try {
        $st = fstat($fh);
        if ($st === false || ($st['mode'] & 0170000) !== 0100000) {
            throw new RuntimeException('not a regular file');
        }
        if (!flock($fh, LOCK_EX)) {
            throw new RuntimeException('cannot lock');
        }

        // Look for the same record under the lock; every writer holds it, so
        // the file cannot change between this search and the append below.
        $size = 0;
        $lastByte = '';
        if (!rewind($fh)) {
            throw new RuntimeException('cannot seek');
        }
        while (($line = fgets($fh)) !== false) {
            $size += strlen($line);
            $lastByte = substr($line, -1);
            $text = $line;
            if (str_ends_with($text, "\n")) {
                $text = substr($text, 0, -1);
                if (str_ends_with($text, "\r")) {
                    $text = substr($text, 0, -1);
                }
            }
            if ($text === $record) {
                return false;
            }
        }
        if (!feof($fh)) {
            throw new RuntimeException('read error');
        }

        $out = $record . "\r\n";
        // A last line without a line end (edited by hand) keeps its own line.
        if ($size > 0 && $lastByte !== "\n") {
            $out = "\r\n" . $out;
        }
        if (fseek($fh, $size) !== 0) {
            throw new RuntimeException('cannot seek to end');
        }
        $written = @fwrite($fh, $out);
        if ($written !== strlen($out) || !fflush($fh) || !fsync($fh)) {
            // Take back whatever part reached the file.
            @ftruncate($fh, $size);
            @fsync($fh);
            throw new RuntimeException('write failed: ' . (error_get_last()['message'] ?? 'short write'));
        }
        return true;
    } finally {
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
    error_log('korvex.php: database ' . KORVEX_DATABASE . ': ' . $e->getMessage());
    korvex_answer(500, 'the database cannot be written');
}
korvex_answer(200, $appended ? 'stored' : 'already stored');
