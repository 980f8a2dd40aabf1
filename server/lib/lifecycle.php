<?php
// KORVEX central server: what the data-protection officer's commands share with korvex.php:
// the fingerprints of erased records, the school year of a record, the audit log.
//
// Fingerprints. An erased record (or the old text of a corrected one) is kept only as
// HMAC-SHA256 of its line under the server's erasure key, so that the same record posted again
// from an exam PC's upload list is answered as handled and not stored, while no name or
// identifier can be read back from what is kept. The key is the file the setting erasure_key
// names (default /var/lib/korvex-server/erasure.key, beside the records: 64 hex digits, root's, readable by the group
// www-data), made by the first erasure; every web node needs the same file. Without it
// nothing was ever erased, and a post looks for no fingerprint.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

require_once __DIR__ . '/http.php';

final class KorvexErasure
{
    private function __construct(public readonly string $keyFile, private ?string $key)
    {
    }

    /** The key of the configuration's erasure_key, when the file is there. */
    public static function fromConfig(KorvexConfig $config): self
    {
        $file = $config->get('erasure_key');
        clearstatcache(true, $file);
        if (!file_exists($file)) {
            return new self($file, null);
        }
        $text = @file_get_contents($file);
        if ($text === false || preg_match('/^([0-9a-f]{64})\s*$/D', $text, $m) !== 1) {
            throw new KorvexFailure('the server is not configured correctly',
                "$file: the erasure key cannot be read (64 hex digits expected)");
        }
        return new self($file, hex2bin($m[1]));
    }

    /** Whether there is a key (something may have been erased). */
    public function hasKey(): bool
    {
        return $this->key !== null;
    }

    /**
     * Makes the key when there is none (the first erasure): 32 random bytes, written
     * atomically, mode 0640, the group of its folder.
     */
    public function ensureKey(): void
    {
        if ($this->key !== null) {
            return;
        }
        $key = random_bytes(32);
        $dir = dirname($this->keyFile);
        if (!is_dir($dir) && !@mkdir($dir, 0755, true)) {
            throw new RuntimeException("$dir: cannot make the folder of the erasure key");
        }
        $new = $this->keyFile . '.new';
        if (@file_put_contents($new, bin2hex($key) . "\n") === false || !@chmod($new, 0640)) {
            throw new RuntimeException("$new: cannot write the erasure key");
        }
        // Readable by the web server's group, which checks every post against the fingerprints.
        if (function_exists('posix_geteuid') && posix_geteuid() === 0) {
            $group = function_exists('posix_getgrnam') && posix_getgrnam('www-data') !== false ? 'www-data' : @filegroup($dir);
            if ($group !== false) {
                @chgrp($new, $group);
            }
        }
        if (!@link($new, $this->keyFile)) {
            // Made meanwhile by another command: that one counts.
            @unlink($new);
            $other = self::fromKeyFile($this->keyFile);
            $this->key = $other;
            return;
        }
        @unlink($new);
        $this->key = $key;
    }

    private static function fromKeyFile(string $file): string
    {
        $text = @file_get_contents($file);
        if ($text === false || preg_match('/^([0-9a-f]{64})\s*$/D', $text, $m) !== 1) {
            throw new RuntimeException("$file: the erasure key cannot be read");
        }
        return hex2bin($m[1]);
    }

    /** The fingerprint of a record's line (32 bytes), or null without a key. */
    public function fingerprint(string $record): ?string
    {
        return $this->key === null ? null : hash_hmac('sha256', "record\n" . $record, $this->key, true);
    }

    /** How the audit log names an identifier: 16 hex digits of its keyed fingerprint. */
    public function identifierMark(string $identifier): string
    {
        return $this->key === null ? '-' : substr(hash_hmac('sha256', "identifier\n" . $identifier, $this->key), 0, 16);
    }
}

/** The fields of a record's line. */
function korvex_fields(string $record): array
{
    return explode(',', $record);
}

/** The identifier (field 5) of a record's line, or '' when it has none. */
function korvex_identifier_of(string $record): string
{
    return korvex_fields($record)[5] ?? '';
}

/** An identifier as typed by hand, compared loosely: without spaces and dashes, lower case. */
function korvex_loose_identifier(string $identifier): string
{
    return strtolower(preg_replace('/[\s\-\x{2010}-\x{2015}]+/u', '', $identifier) ?? $identifier);
}

/**
 * The first calendar year of a record's school year ("2021/2022" gives 2021), or null when it
 * is not written YYYY/YYYY+1.
 */
function korvex_school_year_of(string $record): ?int
{
    $year = korvex_fields($record)[1] ?? '';
    if (preg_match('/^([0-9]{4})\/([0-9]{4})$/D', $year, $m) !== 1 || (int) $m[2] !== (int) $m[1] + 1) {
        return null;
    }
    return (int) $m[1];
}

/** The first calendar year of the school year of the moment: it turns on 1 July. */
function korvex_current_school_year(?int $now = null): int
{
    $now ??= time();
    $year = (int) date('Y', $now);
    return (int) date('n', $now) >= 7 ? $year : $year - 1;
}

/**
 * Appends a line to the audit log (the setting audit_log): the time (UTC), then the fields as
 * name=value, values without spaces or quoted. Never a name, a birth date or a password: the
 * callers pass codes, counts and fingerprints only. The log is made readable by root and the
 * group adm only (0640). Throws RuntimeException when it cannot be written.
 *
 * @param array<string, string|int> $fields
 */
function korvex_audit(KorvexConfig $config, string $event, array $fields): void
{
    $path = $config->get('audit_log');
    clearstatcache(true, dirname($path));
    if ($path === '' || !is_dir(dirname($path))) {
        return;
    }
    $line = gmdate('Y-m-d\TH:i:s\Z') . ' ' . $event;
    foreach ($fields as $name => $value) {
        $value = (string) $value;
        if ($value === '' || preg_match('/[\s"\\\\=]|[^\x21-\x7e]/', $value) === 1) {
            $value = '"' . addcslashes(preg_replace('/[\x00-\x1f\x7f]/', '?', $value) ?? '', '"\\') . '"';
        }
        $line .= ' ' . $name . '=' . $value;
    }
    $fresh = !file_exists($path);
    $fh = @fopen($path, 'ab');
    if ($fh === false) {
        throw new RuntimeException("$path: the audit log cannot be written: " . (error_get_last()['message'] ?? '?'));
    }
    if ($fresh) {
        @chmod($path, 0640);
        if (function_exists('posix_geteuid') && posix_geteuid() === 0) {
            // The web server appends to it too: the folder's owner's, as the package makes it.
            $owner = @fileowner(dirname($path));
            if ($owner !== false) {
                @chown($path, $owner);
            }
            @chgrp($path, 'adm');
        }
    }
    // One write of a whole line: lines of processes writing at the same time never mix.
    $ok = flock($fh, LOCK_EX) && fwrite($fh, $line . "\n") === strlen($line) + 1 && fflush($fh);
    flock($fh, LOCK_UN);
    fclose($fh);
    if (!$ok) {
        throw new RuntimeException("$path: the audit log cannot be written");
    }
}

/** How long a lifecycle command waits for the lock: KORVEX_LOCK_WAIT seconds, 30 by default. */
function korvex_command_wait(): float
{
    $wait = getenv('KORVEX_LOCK_WAIT');
    return is_string($wait) && is_numeric($wait) ? max(0.0, (float) $wait) : 30.0;
}
