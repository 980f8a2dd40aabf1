<?php
// KORVEX central server: what korvex.php answers to a request.
//
// korvex_respond() is the whole of it: a function from the request to the
// answer, with one place that turns any failure into a plain-text 500 naming
// its reason (the details, never a password, go to the error log).

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

require_once __DIR__ . '/http.php';
require_once __DIR__ . '/download.php';
require_once __DIR__ . '/validate.php';
require_once __DIR__ . '/config.php';
require_once __DIR__ . '/store.php';
require_once __DIR__ . '/logins.php';
require_once __DIR__ . '/limit.php';

/**
 * The answer to the request, whatever happens. $scriptDir: the folder of
 * korvex.php (where the file store keeps the one school's korvex.dob).
 */
function korvex_respond(KorvexRequest $request, string $scriptDir): KorvexResponse
{
    try {
        return korvex_handle($request, $scriptDir);
    } catch (Throwable $e) {
        return korvex_failure_response($e);
    }
}

/** The 500 of a failure, and its details in the error log. */
function korvex_failure_response(Throwable $e): KorvexResponse
{
    if ($e instanceof KorvexFailure) {
        $reason = $e->reason;
    } elseif ($e instanceof KorvexConfigError) {
        $reason = 'the server is not configured correctly';
    } else {
        $reason = 'the server failed';
    }
    $details = korvex_one_line($e->getMessage());
    if (!$e instanceof RuntimeException) {
        $details = get_class($e) . ': ' . $details . ' (' . basename($e->getFile()) . ':' . $e->getLine() . ')';
    }
    error_log('korvex.php: ' . $details);
    if ($e instanceof KorvexUnavailable) {
        return KorvexResponse::text(503, $reason, ['Retry-After' => '30']);
    }
    return KorvexResponse::text(500, $reason);
}

/** Runs $work; a failure of its own (not already a KorvexFailure) becomes one with $reason. */
function korvex_attempt(string $reason, callable $work): mixed
{
    try {
        return $work();
    } catch (KorvexFailure | KorvexConfigError $e) {
        throw $e;
    } catch (RuntimeException $e) {
        throw new KorvexFailure($reason, $e->getMessage(), $e);
    }
}

/**
 * The answer to a post, by what became of the record (KORVEX_STORED,
 * KORVEX_DUPLICATE): 200, one line, and the receipt header Korvex-Receipt
 * ("stored", "duplicate"), without which the program keeps the record waiting
 * and sends it again (a 200 alone may come from a web server that hands out
 * this script's source instead of running it).
 */
function korvex_post_answer(string $outcome): KorvexResponse
{
    return match ($outcome) {
        KORVEX_STORED => KorvexResponse::text(200, 'stored', ['Korvex-Receipt' => 'stored']),
        KORVEX_DUPLICATE => KorvexResponse::text(200, 'already stored', ['Korvex-Receipt' => 'duplicate']),
        // Handled, so that the exam PC stops sending it again; not stored.
        KORVEX_ERASED => KorvexResponse::text(200, 'erased on request, not stored again', ['Korvex-Receipt' => 'erased']),
    };
}

/**
 * Which school and which of its two files the request is for, read from the
 * path exactly as it came (not decoded, not tidied by the web server):
 * ".../iskola/<code>/korvex.php" or "korvex.dob" is the school <code>, any
 * other path ending in "/korvex.php" or "/korvex.dob" is the one school ('').
 * A code that is not well-formed, or a path with escapes or dot segments,
 * answers 404 (the answer instead of the route).
 *
 * @return array{string, string}|KorvexResponse
 */
function korvex_route(string $uri): array|KorvexResponse
{
    $path = explode('?', $uri, 2)[0];
    if (preg_match('~/iskola/([^/]*)/([^/]*)$~D', $path, $m) === 1) {
        if (!korvex_school_code_ok($m[1]) || !in_array($m[2], ['korvex.php', 'korvex.dob'], true)) {
            return KorvexResponse::text(404, 'no such school on this server');
        }
        [$school, $file] = [$m[1], $m[2]];
    } elseif (preg_match('~/(korvex\.php|korvex\.dob)$~D', $path, $m) === 1) {
        [$school, $file] = ['', $m[1]];
    } else {
        return KorvexResponse::text(404, 'not found');
    }
    if (str_contains($path, '%') || str_contains($path, '//') || preg_match('~/\.\.?(/|$)~', $path) === 1) {
        return KorvexResponse::text(404, 'not found');
    }
    return [$school, $file];
}

/** 403 when the school has ranges of its own and the request comes from outside them. */
function korvex_check_address(KorvexConfig $config, string $school, KorvexRequest $request): ?KorvexResponse
{
    if ($school === '') {
        return null;
    }
    $allowed = korvex_address_allowed($config->loginsDir($school) . '/allow', $request->remoteAddress);
    return $allowed === false ? KorvexResponse::text(403, 'this address may not reach this school') : null;
}

/**
 * 403 when the school has a posting key and the post does not carry it
 * (header Korvex-Key). The refusal is one line in the error log naming the
 * school and the address, never the record nor a key.
 */
function korvex_check_posting_key(KorvexConfig $config, string $school, KorvexRequest $request): ?KorvexResponse
{
    $key = korvex_posting_key($config, $school);
    if ($key === null) {
        return null;
    }
    $sent = $request->header('korvex-key');
    if (korvex_posting_key_matches($key, $sent)) {
        return null;
    }
    error_log('korvex.php: school ' . $school . ': a post from ' . korvex_one_line($request->remoteAddress)
        . ' refused: ' . ($sent === null || $sent === '' ? 'without the posting key' : 'with a wrong posting key'));
    return KorvexResponse::text(403, 'this school takes posts only with its posting key');
}

/** 403 over plain HTTP and 401 without a login of the school's teachers. */
function korvex_check_teacher(KorvexConfig $config, string $school, KorvexRequest $request): ?KorvexResponse
{
    if (!$request->https) {
        // No password may travel unencrypted: no challenge either.
        return KorvexResponse::text(403, 'the database is handed out over HTTPS only');
    }
    $file = $school === '' ? $config->get('teachers_file') : $config->loginsDir($school) . '/teachers.htpasswd';
    $login = korvex_request_login($request);
    if ($login === null || !korvex_login_ok($file, $login[0], $login[1])) {
        return KorvexResponse::text(401, 'a login of this school\'s teachers is needed',
            ['WWW-Authenticate' => 'Basic realm="' . KORVEX_REALM . '"']);
    }
    return null;
}

function korvex_handle(KorvexRequest $request, string $scriptDir): KorvexResponse
{
    $route = korvex_route($request->uri);
    if ($route instanceof KorvexResponse) {
        return $route;
    }
    [$school, $file] = $route;
    [$config, $store] = korvex_attempt('the server is not configured correctly', function () use ($scriptDir): array {
        $config = KorvexConfig::load();
        return [$config, korvex_open_store($config, $scriptDir)];
    });
    // The balancer's check: whether this node can store a post now (one light query of the
    // store; nothing of any school in the answer).
    if ($file === 'korvex.php' && $school === '' && $request->method === 'GET'
        && (explode('?', $request->uri, 2)[1] ?? null) === 'health') {
        korvex_attempt('the database cannot be written', fn() => $store->checkWritable());
        return KorvexResponse::text(200, 'ok');
    }
    if (!korvex_attempt('the database cannot be reached', fn() => $store->hasSchool($school))) {
        return KorvexResponse::text(404, 'no such school on this server');
    }
    $refused = korvex_check_address($config, $school, $request);
    if ($refused !== null) {
        return $refused;
    }

    $method = $request->method;
    if ($file === 'korvex.dob') {
        if (!$store->servesDownload($school)) {
            return KorvexResponse::text(404, 'not found'); // the web server hands it out
        }
        if ($method !== 'GET' && $method !== 'HEAD') {
            return KorvexResponse::text(405, 'only GET and HEAD are accepted', ['Allow' => 'GET, HEAD']);
        }
        // The built-in server of serve.sh (one machine, on 127.0.0.1) asks no login for the one
        // school's database, as it hands out the file store's file without one.
        $loopback = preg_match('/^(127\.|::1$)/', $request->remoteAddress) === 1;
        if (!($school === '' && $request->builtInServer && $loopback)) {
            $refused = korvex_check_teacher($config, $school, $request);
            if ($refused !== null) {
                return $refused;
            }
        }
        $download = korvex_attempt('the database cannot be read', fn() => $store->download($school));
        $response = korvex_download_response($download, $request);
        // Who read what: before a byte is sent. A download that cannot be logged is not sent.
        korvex_attempt('the audit log cannot be written', fn() => korvex_audit($config, 'download', [
            'school' => $school === '' ? '-' : $school,
            'login' => korvex_request_login($request)[0] ?? '-',
            'address' => $request->remoteAddress,
            'status' => $response->status,
            'part' => match ($response->status) {
                206 => 'range ' . ($response->headers['Content-Range'] ?? ''),
                200 => $request->method === 'HEAD' ? 'head' : 'whole',
                default => 'none',
            },
            'bytes' => $request->method === 'HEAD' || $response->status === 304 ? 0
                : (int) ($response->headers['Content-Length'] ?? 0),
        ]));
        return $response;
    }

    if ($method !== 'POST') {
        return KorvexResponse::text(405, 'only POST is accepted', ['Allow' => 'POST']);
    }
    if (!korvex_post_allowed($config, $request->remoteAddress)) {
        return KorvexResponse::text(429, 'too many posts from this address; try again in a minute', ['Retry-After' => '60']);
    }
    $refused = korvex_check_posting_key($config, $school, $request);
    if ($refused !== null) {
        return $refused;
    }
    $record = $request->form['korvex'] ?? null;
    if ($record === null) {
        return KorvexResponse::text(400, 'missing form field korvex');
    }
    if (!is_string($record)) {
        return KorvexResponse::text(400, 'form field korvex must be a single text');
    }
    $problem = korvex_record_problem($record);
    if ($problem !== null) {
        return KorvexResponse::text(400, $problem);
    }
    $outcome = korvex_attempt('the database cannot be written',
        fn() => $store->add($school, $record, $request->remoteAddress));
    return korvex_post_answer($outcome);
}
