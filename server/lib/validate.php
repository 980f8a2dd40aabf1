<?php
// KORVEX central server: the rule for records and for school codes.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

const KORVEX_MAX_RECORD_BYTES = 1024;
const KORVEX_FIELD_COUNT = 16;

// A school's code: its place on a server of many schools (…/iskola/<code>/), the
// name of its folders and its key in a database. Lower-case letters a-z, digits
// and hyphens, 1 to 32 of them, beginning with a letter or a digit: nothing
// that a path, a URL or a shell could read in another way.
const KORVEX_SCHOOL_CODE = '/^[a-z0-9][a-z0-9-]{0,31}$/D';

/** Whether the text is a well-formed school code. */
function korvex_school_code_ok(string $code): bool
{
    return preg_match(KORVEX_SCHOOL_CODE, $code) === 1;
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
