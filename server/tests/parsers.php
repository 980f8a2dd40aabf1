<?php
// The server's readers of outside text, in this process, by tables of cases: the Range header
// (and the download's answer to it), the paths of a request, a school's address ranges, the
// password files' lines and hash formats.
//   php parsers.php
// Prints a line for each mismatch and "N passed, M failed" last; exits 1 when anything failed.

declare(strict_types=1);

require_once __DIR__ . '/../lib/handler.php';

$passed = 0;
$failed = 0;
function same(string $what, mixed $want, mixed $got): void
{
    global $passed, $failed;
    if ($want === $got) {
        $passed++;
    } else {
        $failed++;
        echo "FAIL: $what: expected ", var_export($want, true), ', got ', var_export($got, true), "\n";
    }
}

// --- Range: [header, size, expected] ---------------------------------------------------------
$ranges = [
    [null, 100, null],
    ['bytes=0-9', 100, [0, 9]],
    ['bytes=90-', 100, [90, 99]],
    ['bytes=99-', 100, [99, 99]],
    ['bytes=100-', 100, false],          // begins at the end
    ['bytes=150-200', 100, false],
    ['bytes=90-500', 100, [90, 99]],     // last beyond the end: cut to it
    ['bytes=-7', 100, [93, 99]],
    ['bytes=-500', 100, [0, 99]],        // a suffix longer than the body: all of it
    ['bytes=-0', 100, false],
    ['bytes=-1', 0, false],              // nothing to send from an empty body
    ['bytes=0-', 0, false],
    ['bytes=9-0', 100, null],            // last before first: not a range
    ['bytes=0-9,20-29', 100, null],      // several: the whole body
    ['items=0-9', 100, null],
    ['bytes = 0-9', 100, null],
    ['bytes=a-9', 100, null],
    ['bytes=-', 100, null],
    ['  bytes=5-6  ', 100, [5, 6]],
    ['bytes=1234567890123456789-', 100, null], // 19 digits: not read as a number
    ['bytes=123456789012345678-', 100, false],
];
foreach ($ranges as [$header, $size, $want]) {
    same('Range ' . var_export($header, true) . " of $size", $want, korvex_parse_range($header, $size));
}

// The download's answer: [method, headers, expected status, Content-Range, body]
$body = "e,1\r\nv,22\r\n";
$download = new KorvexDownload(strlen($body), 'a1', 0, function (int $offset, int $length) use ($body): iterable {
    yield substr($body, $offset, $length);
});
$answers = [
    ['GET', [], 200, null, $body],
    ['HEAD', [], 200, null, ''],
    ['GET', ['range' => 'bytes=5-'], 206, 'bytes 5-10/11', "v,22\r\n"],
    ['GET', ['range' => 'bytes=5-', 'if-range' => '"a1-11"'], 206, 'bytes 5-10/11', "v,22\r\n"],
    ['GET', ['range' => 'bytes=5-', 'if-range' => '"a1-5"'], 200, null, $body],
    ['GET', ['range' => 'bytes=11-'], 416, 'bytes */11', ''],
    ['GET', ['if-none-match' => '"a1-11"'], 304, null, ''],
    ['GET', ['if-none-match' => '"x", "a1-11"'], 304, null, ''],
    ['GET', ['if-none-match' => '"a1-5"'], 200, null, $body],
    // A refresh: the copy's validator with the range past it. The same generation: the range;
    // another generation, a longer copy or a tag of another kind: the whole file.
    ['GET', ['range' => 'bytes=5-', 'if-none-match' => '"a1-5"'], 206, 'bytes 5-10/11', "v,22\r\n"],
    ['GET', ['range' => 'bytes=5-', 'if-none-match' => '"x", "a1-5"'], 206, 'bytes 5-10/11', "v,22\r\n"],
    ['GET', ['range' => 'bytes=5-', 'if-none-match' => '"b2-5"'], 200, null, $body],
    ['GET', ['range' => 'bytes=5-', 'if-none-match' => '"a1-12"'], 200, null, $body],
    ['GET', ['range' => 'bytes=5-', 'if-none-match' => '"5f3a-1b"'], 200, null, $body],
    ['GET', ['range' => 'bytes=5-', 'if-none-match' => 'W/"a1-5"'], 200, null, $body],
];
foreach ($answers as [$method, $headers, $status, $contentRange, $bytes]) {
    $r = korvex_download_response($download, new KorvexRequest($method, '/korvex.dob', '127.0.0.1', true, $headers));
    $what = "$method with " . json_encode($headers);
    same("$what: status", $status, $r->status);
    same("$what: Content-Range", $contentRange, $r->headers['Content-Range'] ?? null);
    same("$what: body", $bytes, $r->bodyBytes());
    if ($status === 200 || $status === 206) {
        same("$what: Content-Length", (string) strlen($method === 'HEAD' ? $body : $bytes), $r->headers['Content-Length']);
    }
    same("$what: ETag", '"a1-11"', $r->headers['ETag']);
    // A refresh answered whole tells the program that its copy was rewritten.
    $refreshed = isset($headers['range'], $headers['if-none-match']) && $status === 200;
    same("$what: Korvex-Refresh", $refreshed ? 'whole' : null, $r->headers['Korvex-Refresh'] ?? null);
}

// --- Paths: [REQUEST_URI, expected school and file, or the status of the answer] -------------
$paths = [
    ['/korvex.php', ['', 'korvex.php']],
    ['/korvex/korvex.dob?x=1', ['', 'korvex.dob']],
    ['/iskola/031234/korvex.php', ['031234', 'korvex.php']],
    ['/korvex/iskola/a-b/korvex.dob', ['a-b', 'korvex.dob']],
    ['/iskola/ABC/korvex.php', 404],
    ['/iskola/-a/korvex.php', 404],
    ['/iskola/a/other.php', 404],
    ['/iskola/a/korvex.dob/', 404],
    ['/other.php', 404],
    ['/x/%2e%2e/korvex.dob', 404],
    ['/x//korvex.dob', 404],
    ['/x/../korvex.dob', 404],
    ['/./korvex.php', 404],
];
foreach ($paths as [$uri, $want]) {
    $got = korvex_route($uri);
    same("path $uri", $want, $got instanceof KorvexResponse ? $got->status : $got);
}

// --- Address ranges: [the file's text, address, expected] ------------------------------------
$addresses = [
    ['', '192.0.2.7', null],
    ["# only a comment\n\n", '192.0.2.7', null],
    ["192.0.2.0/24\n", '192.0.2.7', true],
    ["192.0.2.0/24\n", '192.0.3.7', false],
    ["192.0.2.0/24\n", '::ffff:192.0.2.7', true],      // IPv4 written as IPv6
    ["192.0.2.7\n", '192.0.2.7', true],
    ["192.0.2.7\n", '192.0.2.8', false],
    ["192.0.2.128/25\n", '192.0.2.127', false],
    ["192.0.2.128/25\n", '192.0.2.200', true],
    ["10.0.0.0/8 # the district\r\n192.0.2.0/24\r\n", '10.200.1.1', true],
    ["0.0.0.0/0\n", '203.0.113.9', true],
    ["2001:db8::/48\n", '2001:db8:0:ffff::1', true],
    ["2001:db8::/48\n", '2001:db9::1', false],
    ["2001:db8::/48\n", '192.0.2.7', false],             // other family
    ["192.0.2.0/24\n", '', false],
    ["192.0.2.0/24\n", 'not an address', false],
    ["192.0.2.0/33\n", '192.0.2.7', false],              // not a range: nobody
    ["192.0.2.0/24\nschool.example\n", '192.0.2.7', false],
    ["192.0.2.0/2x\n", '192.0.2.7', false],
];
foreach ($addresses as [$text, $address, $want]) {
    same('ranges ' . json_encode($text) . " for $address", $want, korvex_address_in_ranges($text, $address));
}
korvex_address_in_ranges("192.0.2.0/24\n 10.1.1.1/99 # typo\n", '192.0.2.7', $bad);
same('the line that is not a range', '10.1.1.1/99', $bad);

// --- Password files: [the file's text, user, expected hash] ----------------------------------
$files = [
    ["anna:h1\nbela:h2\n", 'bela', 'h2'],
    ["anna:h1\r\nbela:h2\r\n", 'bela', 'h2'],
    ["anna:h1\nbela:h2", 'bela', 'h2'],
    ["anna:h1\n", 'Anna', null],
    ["anna:h1\n", 'ann', null],
    ["anna:h1\n", '', null],
    [":h0\n", '', null],
    ["# anna:h1\n", 'anna', null],
    ["kovács éva:h3\n", 'kovács éva', 'h3'],
    ["anna:h1\nanna:h9\n", 'anna', 'h1'],            // the first line of the name
    ["anna:a:b\n", 'anna', 'a:b'],
];
foreach ($files as [$text, $user, $want]) {
    same('password file ' . json_encode($text) . " for $user", $want, korvex_password_file_hash($text, $user));
}

// --- Hash formats: [hash, password, expected] (made by openssl passwd and htpasswd) ----------
$password = 'tanár jelszó';
$formats = [
    ['$apr1$Qx7.pw9Z$fIEt1qhlTasT4Nkx1H0q6.', $password, true],
    ['$apr1$Qx7.pw9Z$fIEt1qhlTasT4Nkx1H0q6.', 'tanar jelszo', false],
    ['$apr1$ab$eIePjsejfBGR8ITtu2z0U1', 'x', true],
    ['$apr1$ab$eIePjsejfBGR8ITtu2z0U1$', 'x', false],
    ['$1$Qx7.pw9Z$ZF4trwy1mbH1d.7Wkwd30.', $password, true],
    ['$5$Qx7.pw9Z$RWam0JHVMS.2UzKN7GhK/A2Q4oFPScIQ8FB5wKaDDi8', $password, true],
    ['$6$Qx7.pw9Z$aYr58.xBrEVxwrfMVNWUr.XpBfBhGfg6OOdpgoQb/SV6wFW6nt0Z8.cGGyCPFeZND1dKobGNFVJrVcKgATosY.', $password, true],
    ['$6$Qx7.pw9Z$aYr58.xBrEVxwrfMVNWUr.XpBfBhGfg6OOdpgoQb/SV6wFW6nt0Z8.cGGyCPFeZND1dKobGNFVJrVcKgATosY.', '', false],
    ['$2y$04$bIHRHOAk5sCZepUIHi3sAOZc.VUrniJ5e7SXk8pyhWEy5Ww.YjGoq', $password, true],
    ['$2y$04$bIHRHOAk5sCZepUIHi3sAOZc.VUrniJ5e7SXk8pyhWEy5Ww.YjGoq', $password . ' ', false],
    ['{SHA}vrLhcjY6RiqW1vL/8WwcV3sQPJc=', $password, false],        // unsalted: refused
    [crypt($password, 'ab'), $password, false],                     // crypt's DES: refused
    [$password, $password, false],                                  // in the clear: refused
    ['', '', false],
];
foreach ($formats as [$hash, $try, $want]) {
    same('hash ' . substr($hash, 0, 12) . '... with ' . json_encode($try), $want, korvex_password_matches($hash, $try));
}

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
