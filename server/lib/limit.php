<?php
// KORVEX central server: how many posts one address may make.
//
// A computer room posts a result per pupil when an exam ends: some dozens in a
// minute from as many machines, each machine a handful. An address that posts
// far more is a program gone wrong or someone trying the server; its posts
// beyond the limit are answered 429 and stored nowhere, while every other
// address goes on as before. The limit is server.ini's posts_per_minute
// (the package's new server.ini: 120; without the setting, or 0: no limit), counted as a bucket of that many posts that
// fills again at that rate: a burst of up to the limit at once, then one post
// every 60 / limit seconds. A flood is one line in the error log (its first
// refused post), not one line a post: the line is written again only after
// the address has had a post accepted.
//
// Why here and not in the web server: nginx's limit_req writes a line for
// every refused request, Apache has no such module of its own, and a server
// runs behind either or behind PHP's built-in server; here the limit is one
// setting for all of them, sees the machine's real address behind the
// balancer (REMOTE_ADDR, see nginx-node.conf), and can log a flood once.
//
// The counts are this machine's: a SQLite file in a folder of PHP's own user
// in the temporary folder (behind PHP-FPM under systemd, the service's private
// one), kept without flushes to disk (a count lost in a crash costs nothing).
// Behind the balancer each node counts the posts it takes. When the counts
// cannot be kept, the post goes through and the reason is in the error log.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

/** The limit of the configuration: posts a minute from one address, 0 for none. */
function korvex_posts_per_minute(KorvexConfig $config): int
{
    $value = $config->get('posts_per_minute');
    if (preg_match('/^[0-9]{1,9}$/D', $value) !== 1) {
        throw new KorvexConfigError($config->source . ": posts_per_minute must be a whole number (0: no limit), not \"$value\"");
    }
    return (int) $value;
}

/** The folder of the counts: PHP's user's own, in the temporary folder; null when it cannot be had. */
function korvex_limit_dir(): ?string
{
    $uid = function_exists('posix_geteuid') ? posix_geteuid() : getmyuid();
    $dir = rtrim(sys_get_temp_dir(), '/') . '/korvex-server-' . $uid;
    if (!is_dir($dir)) {
        @mkdir($dir, 0700);
    }
    clearstatcache(true, $dir);
    $st = @lstat($dir);
    // Another user's folder, or a link put there, is not used.
    if ($st === false || ($st['mode'] & 0170000) !== 0040000 || $st['uid'] !== $uid || ($st['mode'] & 0077) !== 0) {
        return null;
    }
    return $dir;
}

/**
 * Counts a post from the address; false when it is beyond the limit (the
 * caller answers 429).
 */
function korvex_post_allowed(KorvexConfig $config, string $address): bool
{
    $limit = korvex_posts_per_minute($config);
    if ($limit === 0 || $address === '') {
        return true;
    }
    $dir = korvex_limit_dir();
    if ($dir === null) {
        error_log('korvex.php: the posts a minute are not counted: no folder of its own in ' . sys_get_temp_dir());
        return true;
    }
    try {
        $db = new PDO('sqlite:' . $dir . '/posts.sqlite', null, null, [
            PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION,
            PDO::ATTR_PERSISTENT => true,
            PDO::ATTR_TIMEOUT => 5,
        ]);
        $db->exec('PRAGMA journal_mode = WAL');
        $db->exec('PRAGMA synchronous = OFF');
        $db->exec('CREATE TABLE IF NOT EXISTS posts (address TEXT PRIMARY KEY, left REAL NOT NULL,
            at REAL NOT NULL, told INTEGER NOT NULL)');
        $now = microtime(true);
        $db->exec('BEGIN IMMEDIATE');
        try {
            $read = $db->prepare('SELECT left, at, told FROM posts WHERE address = ?');
            $read->execute([$address]);
            $row = $read->fetch(PDO::FETCH_NUM);
            [$left, $at, $told] = $row === false ? [(float) $limit, $now, 0] : [(float) $row[0], (float) $row[1], (int) $row[2]];
            $left = min((float) $limit, $left + max(0.0, $now - $at) * $limit / 60.0);
            $allowed = $left >= 1.0;
            if ($allowed) {
                $left -= 1.0;
            }
            $tell = !$allowed && $told === 0;
            $db->prepare('INSERT OR REPLACE INTO posts (address, left, at, told) VALUES (?, ?, ?, ?)')
                ->execute([$address, $left, $now, $allowed ? 0 : 1]);
            // Now and then the addresses whose buckets are full again are forgotten.
            if (random_int(0, 199) === 0) {
                $db->prepare('DELETE FROM posts WHERE at < ?')->execute([$now - 120]);
            }
            $db->exec('COMMIT');
        } catch (Throwable $e) {
            $db->exec('ROLLBACK');
            throw $e;
        }
    } catch (PDOException $e) {
        error_log('korvex.php: the posts a minute cannot be counted: ' . korvex_one_line($e->getMessage()));
        return true;
    }
    if ($tell) {
        error_log('korvex.php: posts from ' . korvex_one_line($address) . " refused: more than $limit a minute"
            . ' (this line once, until a post of that address is taken again)');
    }
    return $allowed;
}
