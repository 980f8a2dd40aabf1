<?php
// KORVEX central server.
//
// The program posts one result record per exam as the form field "korvex"
// (application/x-www-form-urlencoded) to "korvex.php" at its ServerURL, and
// downloads "korvex.dob" from there. One server keeps the results of one
// school (ServerURL https://server/) or of many, each at a place of its own
// (ServerURL https://server/iskola/<code>/), every school's records apart from
// every other's. A valid record is stored once at the school it was posted
// to; where and how is the store's (lib/store.php): by default korvex.dob
// beside this script, or the school's folder. The one school's korvex.dob the
// web server hands out unchanged; a school of many gets its korvex.dob from
// here, only with a login of that school's teachers (lib/logins.php).
//
// Answers (plain text, one line):
//   200  stored, or already stored (a re-send of a record that the school has)
//   400  missing or malformed record; nothing is written
//   401  the download without a login of the school's teachers
//   403  the download over plain HTTP; an address outside the school's ranges
//   404  no such school, or a path that is not the school's korvex.php or korvex.dob
//   405  any method but POST (korvex.php), GET or HEAD (korvex.dob)
//   500  the database cannot be written, or the configuration is wrong;
//        nothing is left half-written (the reason in the error log)

declare(strict_types=1);

ini_set('display_errors', '0');
header_remove('X-Powered-By');

require_once __DIR__ . '/lib/http.php';
require_once __DIR__ . '/lib/validate.php';
require_once __DIR__ . '/lib/config.php';
require_once __DIR__ . '/lib/store.php';
require_once __DIR__ . '/lib/logins.php';

/**
 * Which school and which of its two files the request is for, read from the
 * path exactly as it came (not decoded, not tidied by the web server):
 * ".../iskola/<code>/korvex.php" or "korvex.dob" is the school <code>, any
 * other path ending in "/korvex.php" or "/korvex.dob" is the one school ('').
 * A code that is not well-formed, or a path with escapes or dot segments,
 * answers 404.
 *
 * @return array{string, string}
 */
function korvex_route(): array
{
    $path = explode('?', (string) ($_SERVER['REQUEST_URI'] ?? ''), 2)[0];
    if (preg_match('~/iskola/([^/]*)/([^/]*)$~D', $path, $m) === 1) {
        if (!korvex_school_code_ok($m[1]) || !in_array($m[2], ['korvex.php', 'korvex.dob'], true)) {
            korvex_answer(404, 'no such school on this server');
        }
        [$school, $file] = [$m[1], $m[2]];
    } elseif (preg_match('~/(korvex\.php|korvex\.dob)$~D', $path, $m) === 1) {
        [$school, $file] = ['', $m[1]];
    } else {
        korvex_answer(404, 'not found');
    }
    if (str_contains($path, '%') || str_contains($path, '//') || preg_match('~/\.\.?(/|$)~', $path) === 1) {
        korvex_answer(404, 'not found');
    }
    return [$school, $file];
}

/** Answers 403 when the school has ranges of its own and the request comes from outside them. */
function korvex_check_address(KorvexConfig $config, string $school): void
{
    if ($school === '') {
        return;
    }
    $allowed = korvex_address_allowed($config->loginsDir($school) . '/allow', (string) ($_SERVER['REMOTE_ADDR'] ?? ''));
    if ($allowed === false) {
        korvex_answer(403, 'this address may not reach this school');
    }
}

/** Answers 403 over plain HTTP and 401 without a login of the school's teachers. */
function korvex_check_teacher(KorvexConfig $config, string $school): void
{
    $https = (string) ($_SERVER['HTTPS'] ?? '');
    if ($https === '' || strtolower($https) === 'off') {
        // No password may travel unencrypted: no challenge either.
        korvex_answer(403, 'the database is handed out over HTTPS only');
    }
    $file = $school === '' ? $config->get('teachers_file') : $config->loginsDir($school) . '/teachers.htpasswd';
    $login = korvex_request_login();
    if ($login === null || !korvex_login_ok($file, $login[0], $login[1])) {
        korvex_answer(401, 'a login of this school\'s teachers is needed',
            ['WWW-Authenticate: Basic realm="' . KORVEX_REALM . '"']);
    }
}

[$school, $file] = korvex_route();
try {
    $config = KorvexConfig::load();
    $store = korvex_open_store($config, __DIR__);
    $known = $store->hasSchool($school);
} catch (RuntimeException $e) {
    error_log('korvex.php: ' . $e->getMessage());
    korvex_answer(500, 'the server is not configured correctly');
}
if (!$known) {
    korvex_answer(404, 'no such school on this server');
}
korvex_check_address($config, $school);

$method = $_SERVER['REQUEST_METHOD'] ?? '';
if ($file === 'korvex.dob') {
    if (!$store->servesDownload($school)) {
        korvex_answer(404, 'not found'); // the web server hands it out
    }
    if ($method !== 'GET' && $method !== 'HEAD') {
        korvex_answer(405, 'only GET and HEAD are accepted', ['Allow: GET, HEAD']);
    }
    // The built-in server of serve.sh (one machine, on 127.0.0.1) asks no login for the one
    // school's database, as it hands out the file store's file without one.
    $loopback = preg_match('/^(127\.|::1$)/', (string) ($_SERVER['REMOTE_ADDR'] ?? '')) === 1;
    if (!($school === '' && PHP_SAPI === 'cli-server' && $loopback)) {
        korvex_check_teacher($config, $school);
    }
    $store->sendDownload($school);
}

if ($method !== 'POST') {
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
    $appended = $store->add($school, $record);
} catch (RuntimeException $e) {
    error_log('korvex.php: ' . $e->getMessage());
    korvex_answer(500, 'the database cannot be written');
}
korvex_answer(200, $appended ? 'stored' : 'already stored');
