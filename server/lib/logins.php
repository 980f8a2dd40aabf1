<?php
// KORVEX central server: who may read a school's records, and from where it may post.
//
// Each school of a server of many has a folder of its own in logins_dir
// (default /etc/korvex-server/iskola/<code>/), written by the technician and
// read by PHP, the same for every store:
//
//   teachers.htpasswd  the school's teachers: "name:hash" lines as htpasswd -B
//                      (bcrypt), htpasswd -m (apr1) or openssl passwd -5/-6 write
//                      them. Only they download the school's korvex.dob.
//   posting.key        optional: the school's posting key (korvex-server add-school,
//                      posting-key), 32 letters and digits. With it, the school takes
//                      a post only with that key in the header Korvex-Key; without
//                      it, every post as before.
//   allow              optional: the school's address ranges (192.0.2.0/24,
//                      2001:db8::/48, or single addresses; one a line, # for
//                      comments). With entries in it, the school's posts and
//                      downloads come from these ranges only; without it, from
//                      every address the web server lets in.
//
// The one school of a server with one school keeps teachers_file
// (/etc/korvex-server/teachers.htpasswd), used by korvex.php only when its
// store hands out that school's download.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

/** The realm of the login, as the program and the web servers' examples know it. */
const KORVEX_REALM = 'KORVEX';

/** A posting key: its letters and its length, as the program checks it in its settings file. */
const KORVEX_KEY_LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789';
const KORVEX_KEY_LENGTH = 32;

/** Where the school's posting key is kept: beside its teachers, root's, readable by PHP's group. */
function korvex_posting_key_file(KorvexConfig $config, string $school): string
{
    return $config->loginsDir($school) . '/posting.key';
}

/**
 * The school's posting key, or null when it has none (no file). A file that
 * cannot be read or holds no key is a fault of the configuration: the school
 * then takes no post at all rather than every post.
 */
function korvex_posting_key(KorvexConfig $config, string $school): ?string
{
    if ($school === '') {
        return null;
    }
    $file = korvex_posting_key_file($config, $school);
    clearstatcache(true, $file);
    if (!file_exists($file)) {
        return null;
    }
    $text = @file_get_contents($file);
    if ($text === false) {
        throw new KorvexConfigError("$file: cannot be read");
    }
    $key = trim($text);
    if (!korvex_is_posting_key($key)) {
        throw new KorvexConfigError("$file: not a posting key (make one anew: korvex-server posting-key $school --new)");
    }
    return $key;
}

function korvex_is_posting_key(string $key): bool
{
    return preg_match('/^[A-Za-z0-9]{' . KORVEX_KEY_LENGTH . '}$/D', $key) === 1;
}

/**
 * Whether the key sent is the school's, in a time that tells nothing of
 * either: the hashes of both, of one length, compared with hash_equals().
 */
function korvex_posting_key_matches(string $key, ?string $sent): bool
{
    return hash_equals(hash('sha256', $key, true), hash('sha256', (string) $sent, true)) && $sent !== null;
}

/** The user name and password the request carries (HTTP basic authentication), or null. */
function korvex_request_login(KorvexRequest $request): ?array
{
    $header = $request->header('authorization');
    if ($header !== null) {
        if (preg_match('/^Basic +([A-Za-z0-9+\/]+=*) *$/Di', $header, $m) === 1) {
            $decoded = base64_decode($m[1], true);
            if ($decoded !== false && str_contains($decoded, ':')) {
                [$user, $password] = explode(':', $decoded, 2);
                return [$user, $password];
            }
        }
        return null;
    }
    return $request->login;
}

/**
 * Whether the password file holds the name with this password. The bytes are
 * compared as they came (UTF-8 from the program), as nginx and Apache do.
 */
function korvex_login_ok(string $passwordFile, string $user, string $password): bool
{
    $text = @file_get_contents($passwordFile);
    $hash = $text === false ? null : korvex_password_file_hash($text, $user);
    if ($hash === null) {
        // As long as for a name that is there, so that the answer's time does not tell names:
        // the password is checked against the hash of another line of the file, which has the
        // form and cost that htpasswd or openssl used for the file (htpasswd -B writes cost 5, a
        // fixed hash of PHP's cost 10 took thirty times longer). A file without a line of a known
        // form tells no names anyway.
        korvex_password_matches(korvex_dummy_hash($text === false ? '' : $text), $password);
        return false;
    }
    return korvex_password_matches($hash, $password);
}

/** The hash of the file's first line of a form that korvex_password_matches() checks; a bcrypt one of cost 5 when none. */
function korvex_dummy_hash(string $text): string
{
    foreach (explode("\n", $text) as $line) {
        $colon = strpos($line, ':');
        if ($colon === false || $colon === 0) {
            continue;
        }
        $hash = rtrim(substr($line, $colon + 1), "\r");
        if (preg_match('/^\$(2[aby]|[156]|apr1)\$/', $hash) === 1) {
            return $hash;
        }
    }
    return '$2y$05$WmB9AZFaBSxnpQf.pDuLJOso2Cj3iCSO4ReJXiev./.Z46dA8SsGW';
}

/** The hash of the name's line ("name:hash") in a password file's text, or null. */
function korvex_password_file_hash(string $text, string $user): ?string
{
    if ($user === '') {
        return null;
    }
    foreach (explode("\n", $text) as $line) {
        $line = rtrim($line, "\r");
        $colon = strpos($line, ':');
        if ($colon !== false && substr($line, 0, $colon) === $user) {
            return substr($line, $colon + 1);
        }
    }
    return null;
}

/**
 * Whether the password gives the hash: bcrypt ($2y$, htpasswd -B), Apache's
 * MD5 ($apr1$, htpasswd -m), SHA-512 and SHA-256 crypt ($6$, $5$, openssl
 * passwd -6/-5), MD5 crypt ($1$). Not the unsalted {SHA} or crypt's old DES
 * forms, nor a password in the clear, which are too weak for children's data.
 */
function korvex_password_matches(string $hash, string $password): bool
{
    if (str_starts_with($hash, '$apr1$')) {
        $parts = explode('$', $hash);
        return count($parts) === 4 && hash_equals($hash, korvex_apr1($password, $parts[2]));
    }
    if (preg_match('/^\$(2[aby]|[156])\$/', $hash) !== 1) {
        return false;
    }
    return password_verify($password, $hash);
}

/** Apache's MD5 password hash ("$apr1$salt$hash", htpasswd -m). */
function korvex_apr1(string $password, string $salt): string
{
    $salt = substr($salt, 0, 8);
    $context = $password . '$apr1$' . $salt;
    $final = md5($password . $salt . $password, true);
    for ($left = strlen($password); $left > 0; $left -= 16) {
        $context .= substr($final, 0, min(16, $left));
    }
    for ($i = strlen($password); $i > 0; $i >>= 1) {
        $context .= ($i & 1) ? "\0" : $password[0];
    }
    $final = md5($context, true);
    for ($i = 0; $i < 1000; $i++) {
        $round = ($i & 1) ? $password : $final;
        if ($i % 3 !== 0) {
            $round .= $salt;
        }
        if ($i % 7 !== 0) {
            $round .= $password;
        }
        $round .= ($i & 1) ? $final : $password;
        $final = md5($round, true);
    }
    $letters = './0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
    $out = '';
    foreach ([[0, 6, 12], [1, 7, 13], [2, 8, 14], [3, 9, 15], [4, 10, 5]] as [$a, $b, $c]) {
        $v = (ord($final[$a]) << 16) | (ord($final[$b]) << 8) | ord($final[$c]);
        for ($k = 0; $k < 4; $k++, $v >>= 6) {
            $out .= $letters[$v & 0x3f];
        }
    }
    $v = ord($final[11]);
    for ($k = 0; $k < 2; $k++, $v >>= 6) {
        $out .= $letters[$v & 0x3f];
    }
    return '$apr1$' . $salt . '$' . $out;
}

/**
 * Whether the address is in one of the ranges of the file (an address, or
 * address/prefix, one a line). Null when the file has no entries: no
 * ranges of its own. A line that is not a range makes the file refuse every
 * address (and is noted in the error log), rather than let in more than meant.
 */
function korvex_address_allowed(string $rangesFile, string $address): ?bool
{
    $text = @file_get_contents($rangesFile);
    if ($text === false) {
        return null;
    }
    $allowed = korvex_address_in_ranges($text, $address, $bad);
    if ($bad !== null) {
        error_log("korvex.php: $rangesFile: \"$bad\" is not an address range; the school's ranges let nobody in");
    }
    return $allowed;
}

/**
 * Whether the address is in one of the ranges of the text (one a line, # for
 * comments): null when the text has none, false for an address outside them
 * or when a line is not a range (then $bad is that line).
 */
function korvex_address_in_ranges(string $text, string $address, ?string &$bad = null): ?bool
{
    $bad = null;
    $ip = @inet_pton($address);
    if ($ip !== false && strlen($ip) === 16 && str_starts_with($ip, str_repeat("\0", 10) . "\xff\xff")) {
        $ip = substr($ip, 12); // an IPv4 address written as IPv6
    }
    $entries = 0;
    $allowed = false;
    foreach (preg_split('/\R/', $text) as $line) {
        $line = trim(preg_replace('/#.*/', '', $line));
        if ($line === '') {
            continue;
        }
        $entries++;
        [$net, $bits] = str_contains($line, '/') ? explode('/', $line, 2) : [$line, null];
        $n = @inet_pton($net);
        $max = $n === false ? 0 : strlen($n) * 8;
        if ($n === false || ($bits !== null && (preg_match('/^[0-9]{1,3}$/D', $bits) !== 1 || (int) $bits > $max))) {
            $bad = $line;
            return false;
        }
        $bits = $bits === null ? $max : (int) $bits;
        if ($ip !== false && strlen($ip) === strlen($n)) {
            $whole = intdiv($bits, 8);
            $rest = $bits % 8;
            $mask = $rest === 0 ? 0 : (0xff << (8 - $rest)) & 0xff;
            if (substr($ip, 0, $whole) === substr($n, 0, $whole)
                && ($rest === 0 || (ord($ip[$whole]) & $mask) === (ord($n[$whole]) & $mask))) {
                $allowed = true;
            }
        }
    }
    return $entries === 0 ? null : $allowed;
}
