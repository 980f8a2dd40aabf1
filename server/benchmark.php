<?php
// Benchmark of the central server: posts to korvex.php behind PHP's built-in
// web server on 127.0.0.1 (eight workers) against databases of 10,000,
// 100,000 and 1,000,000 records, and prints per size:
//   - the first post, which builds the index from the whole file;
//   - median and 95th percentile of single new records posted one after another;
//   - the same for re-sends (answered "already stored");
//   - the wall time of 200 posts sent at the same time.
// Times are also given as a ratio to two floors measured in the same run,
// before each size: a request that runs korvex.php without touching any file
// (a GET, answered 405), and one append with fsync to a file in the same folder.
//
//   php server/benchmark.php [SIZES] [POSTS] [SCHOOLS]   (default 10000,100000,1000000 200 0)
//
// With SCHOOLS (e.g. 1000), each size is measured a second time on a server of
// that many schools (…/iskola/<code>/korvex.php): the school posted to has the
// same database as the one school had, every other school 20 records, and
// every school has been posted to twice before the measurement, so that the
// workers hold their connections to many schools' indexes, as on a district's
// server after a while. Printed as the ratio to the one school's figures.
//
// With KORVEX_BENCH_FLUSH_DELAY_US set (e.g. 4000), the server runs under
// strace, which holds every fsync and fdatasync of the server for that many
// microseconds longer: a disk that flushes slowly, as some virtual machines'
// disks do on some days. The floors stay those of the machine.
//
// Last, at the largest size: the data-protection officer's erasure of one pupil (100 records)
// and a retention run (a fifth of the records in an old school year), each timed, with the
// posts of one exam PC after another during it: their median, p99 and slowest, beside those of
// the same posts without a command; then the same records, commands and posts on the PostgreSQL
// store when PostgreSQL 15 and PHP's driver for it are installed (a cluster of its own,
// tests/pg_cluster.sh; otherwise the reason it was skipped). (Bursts on it: benchmark_nodes.sh.)
//
// Needs php-cli and php-sqlite3 (and strace for the delay; postgresql-15 and php-pgsql for the
// PostgreSQL store); works in a
// temporary folder (about 200 MB for the million records) that it removes at
// the end.

declare(strict_types=1);

$sizes = array_map('intval', explode(',', $argv[1] ?? '10000,100000,1000000'));
$posts = (int) ($argv[2] ?? 200);
$schools = (int) ($argv[3] ?? 0);
const CONCURRENT = 200;

$work = sys_get_temp_dir() . '/korvex-bench-' . getmypid();
$docroot = "$work/www";
mkdir($docroot, 0700, true);
copy(__DIR__ . '/korvex.php', "$docroot/korvex.php");
mkdir("$docroot/lib");
foreach (glob(__DIR__ . '/lib/*.php') as $lib) {
    copy($lib, "$docroot/lib/" . basename($lib));
}
// Every request through korvex.php (the built-in server's router), as nginx sends the schools'
// paths to it; the schools' folders and logins in the temporary folder.
file_put_contents("$docroot/router.php", "<?php\nrequire __DIR__ . '/korvex.php';\n");
mkdir("$work/iskola", 0700);
mkdir("$work/logins", 0700);
file_put_contents("$work/server.ini", "schools_dir = $work/iskola\nlogins_dir = $work/logins\n"
    . "audit_log = $work/audit.log\nerasure_key = $work/erasure.key\n");

$probe = stream_socket_server('tcp://127.0.0.1:0');
$name = stream_socket_get_name($probe, false);
$port = (int) substr($name, strrpos($name, ':') + 1);
fclose($probe);

// In a session of its own, so that the workers end with it.
$delay = (int) getenv('KORVEX_BENCH_FLUSH_DELAY_US');
$slowDisk = $delay > 0
    ? ['strace', '-f', '-qq', '-o', '/dev/null', '--seccomp-bpf', '-e', 'trace=fsync,fdatasync',
        '-e', "inject=fsync,fdatasync:delay_exit=$delay"]
    : [];
// Open files: a worker keeps three per school it has posted for (see the README).
$server = proc_open(
    ['setsid', 'sh', '-c', 'ulimit -n 16384 2>/dev/null || ulimit -n "$(ulimit -Hn)"; exec "$@"', 'sh',
        ...$slowDisk, 'php', '-S', "127.0.0.1:$port", '-t', $docroot, "$docroot/router.php"],
    [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$work/server.log", 'a'], 2 => ['file', "$work/server.log", 'a']],
    $pipes,
    null,
    ['PHP_CLI_SERVER_WORKERS' => '8', 'PATH' => getenv('PATH'), 'KORVEX_SERVER_CONFIG' => "$work/server.ini"]
);
register_shutdown_function(function () use ($server, $work) {
    posix_kill(-proc_get_status($server)['pid'], SIGTERM);
    proc_close($server);
    exec('rm -rf ' . escapeshellarg($work));
});
for ($i = 0; $i < 100 && !@fsockopen('127.0.0.1', $port); $i++) {
    usleep(100000);
}

/** A record the program could send; $n makes it unique. */
function record(int $n, string $name = 'Tanuló'): string
{
    return sprintf('e,2023/2024,%d,%s Szám%07d,2014.%02d.%02d.,7%010d,40,35,38,30,33,30,25,20,22,18',
        $n % 8 + 1, $name, $n, $n % 12 + 1, $n % 28 + 1, $n);
}

function request(string $method, string $body, string $path = '/'): string
{
    global $port;
    return "$method {$path}korvex.php HTTP/1.1\r\nHost: 127.0.0.1:$port\r\nConnection: close\r\n"
        . "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " . strlen($body) . "\r\n\r\n" . $body;
}

/** Sends one request and returns [status, milliseconds]. */
function send(string $request): array
{
    global $port;
    $t = hrtime(true);
    $s = stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 30);
    if ($s === false) {
        return [0, (hrtime(true) - $t) / 1e6];
    }
    fwrite($s, $request);
    $reply = stream_get_contents($s);
    fclose($s);
    $ms = (hrtime(true) - $t) / 1e6;
    return [(int) substr($reply, 9, 3), $ms];
}

function post(string $record, string $path = '/'): array
{
    return send(request('POST', 'korvex=' . urlencode($record), $path));
}

/** Median and 95th percentile of a list of times. */
function spread(array $ms): array
{
    sort($ms);
    return [$ms[intdiv(count($ms), 2)], $ms[min(count($ms) - 1, (int) ceil(count($ms) * 0.95) - 1)]];
}

/** Sends all requests at the same time; returns [statuses, wall milliseconds]. */
function send_together(array $requests): array
{
    global $port;
    $t = hrtime(true);
    $open = [];
    foreach ($requests as $i => $r) {
        $s = stream_socket_client("tcp://127.0.0.1:$port", $errno, $errstr, 30);
        fwrite($s, $r);
        stream_set_blocking($s, false);
        $open[$i] = $s;
    }
    $replies = array_fill_keys(array_keys($open), '');
    while ($open) {
        $read = array_values($open);
        $w = $e = null;
        stream_select($read, $w, $e, 30);
        foreach ($read as $s) {
            $i = array_search($s, $open, true);
            $chunk = fread($s, 8192);
            $replies[$i] .= $chunk;
            if ($chunk === '' && feof($s)) {
                fclose($s);
                unset($open[$i]);
            }
        }
    }
    $ms = (hrtime(true) - $t) / 1e6;
    return [array_map(fn($r) => (int) substr($r, 9, 3), $replies), $ms];
}

/** A time with its ratios to the two floors. */
function fmt(float $ms): string
{
    global $floorPhp, $floorSync;
    return sprintf('%8.2f ms (%6.1f req, %5.2f fsync)', $ms, $ms / $floorPhp, $ms / $floorSync);
}

/**
 * Measures the two floors (medians): a request that runs korvex.php without
 * touching a file, and an append with fsync to a file in the same folder.
 */
function measure_floors(): void
{
    global $floorPhp, $floorSync, $posts, $work;
    $get = [];
    for ($i = 0; $i < $posts; $i++) {
        $get[] = send(request('GET', ''))[1];
    }
    [$floorPhp] = spread($get);
    $fh = fopen("$work/fsync.test", 'wb');
    $sync = [];
    for ($i = 0; $i < 50; $i++) {
        $t = hrtime(true);
        fwrite($fh, record($i) . "\r\n");
        fflush($fh);
        fsync($fh);
        $sync[] = (hrtime(true) - $t) / 1e6;
    }
    fclose($fh);
    [$floorSync] = spread($sync);
}

// A few requests that start the workers.
for ($i = 0; $i < 20; $i++) {
    send(request('GET', ''));
}
printf("In brackets: the time in request floors and in fsync floors, measured before each size.\n");
if ($delay > 0) {
    printf("Every flush of the server is held %.1f ms longer (strace).\n", $delay / 1000);
}
printf("\n");

/** Bytes of the index: its files, with their write-ahead logs. */
function index_bytes(string $docroot): int
{
    return array_sum(array_map('filesize', glob("$docroot/korvex-index/korvex-*.sqlite*") ?: []));
}

$next = 100000000; // records posted by the benchmark, beyond those of the database
foreach ($sizes as $size) {
    // A fresh database of $size distinct records, and no index yet.
    exec('rm -rf ' . escapeshellarg("$docroot/korvex-index"));
    $fh = fopen("$docroot/korvex.dob", 'wb');
    $chunk = '';
    for ($n = 1; $n <= $size; $n++) {
        $chunk .= record($n, 'Kitölt') . "\r\n";
        if (strlen($chunk) > 1 << 20) {
            fwrite($fh, $chunk);
            $chunk = '';
        }
    }
    fwrite($fh, $chunk);
    fclose($fh);
    $bytes = filesize("$docroot/korvex.dob");
    measure_floors();

    [$status, $build] = post(record($next++));
    $fail = $status === 200 ? 0 : 1;

    $new = [];
    for ($i = 0; $i < $posts; $i++) {
        [$status, $new[]] = post(record($next++));
        $fail += $status === 200 ? 0 : 1;
    }
    $again = [];
    for ($i = 0; $i < $posts; $i++) {
        [$status, $again[]] = post(record(intdiv($size * $i, $posts) + 1, 'Kitölt'));
        $fail += $status === 200 ? 0 : 1;
    }
    $requests = [];
    $expected = 0;
    for ($i = 0; $i < CONCURRENT; $i++) {
        $record = record($next++);
        $requests[] = request('POST', 'korvex=' . urlencode($record));
        $expected += strlen($record) + 2;
    }
    clearstatcache();
    $before = filesize("$docroot/korvex.dob");
    [$statuses, $together] = send_together($requests);
    $fail += count(array_filter($statuses, fn($s) => $s !== 200));
    clearstatcache();
    $grown = filesize("$docroot/korvex.dob") - $before;

    [$newMedian, $newP95] = spread($new);
    [$againMedian, $againP95] = spread($again);
    clearstatcache();
    printf("%d records (%.1f MB, index %.1f MB); floors: request %.2f ms, fsync %.2f ms\n",
        $size, $bytes / 1e6, index_bytes($docroot) / 1e6, $floorPhp, $floorSync);
    printf("  first post, builds the index   %s\n", fmt($build));
    printf("  new record         median      %s   p95 %s\n", fmt($newMedian), fmt($newP95));
    printf("  re-send            median      %s   p95 %s\n", fmt($againMedian), fmt($againP95));
    printf("  %d posts at once, all answered %s   (%.2f ms per post)\n", CONCURRENT, fmt($together), $together / CONCURRENT);
    if ($fail !== 0) {
        printf("  %d posts were not answered 200\n", $fail);
    }
    if ($grown !== $expected) {
        printf("  the posts at once added %d bytes to the database, not %d\n", $grown, $expected);
    }
    if ($schools > 0) {
        // The same database at the school measured, 20 records at every other school.
        exec('rm -rf ' . escapeshellarg("$work/iskola") . ' && mkdir -m 700 ' . escapeshellarg("$work/iskola"));
        $codes = [];
        for ($i = 0; $i < $schools; $i++) {
            $code = sprintf('%06d', 100000 + $i);
            $codes[] = $code;
            mkdir("$work/iskola/$code/korvex-index", 0700, true);
            file_put_contents("$work/iskola/$code/name", "Iskola $i\n");
            $lines = '';
            for ($n = 1; $n <= 20; $n++) {
                $lines .= record($i * 100 + $n, 'Iskolai') . "\r\n";
            }
            file_put_contents("$work/iskola/$code/korvex.dob", $lines);
        }
        $measured = $codes[intdiv($schools, 2)];
        copy("$docroot/korvex.dob", "$work/iskola/$measured/korvex.dob");
        measure_floors();
        $t = hrtime(true);
        [$status, $buildSchool] = post(record($next++), "/iskola/$measured/");
        $fail = $status === 200 ? 0 : 1;
        for ($pass = 0; $pass < 2; $pass++) {
            foreach ($codes as $code) {
                $fail += post(record($next++), "/iskola/$code/")[0] === 200 ? 0 : 1;
            }
        }
        $warm = (hrtime(true) - $t) / 1e9;
        $newSchool = [];
        for ($i = 0; $i < $posts; $i++) {
            [$status, $newSchool[]] = post(record($next++), "/iskola/$measured/");
            $fail += $status === 200 ? 0 : 1;
        }
        $spreadSchools = [];
        for ($i = 0; $i < $posts; $i++) {
            [$status, $spreadSchools[]] = post(record($next++), '/iskola/' . $codes[($i * 7919) % $schools] . '/');
            $fail += $status === 200 ? 0 : 1;
        }
        $againSchool = [];
        for ($i = 0; $i < $posts; $i++) {
            [$status, $againSchool[]] = post(record(intdiv($size * $i, $posts) + 1, 'Kitölt'), "/iskola/$measured/");
            $fail += $status === 200 ? 0 : 1;
        }
        [$m1, $p1] = spread($newSchool);
        [$m2, $p2] = spread($spreadSchools);
        [$m3] = spread($againSchool);
        printf("  %d schools on the server (%.0f s to post twice to each), the school of %d records:\n", $schools, $warm, $size);
        printf("    new record         median    %s   p95 %s   %.2f times one school's\n", fmt($m1), fmt($p1), $m1 / $newMedian);
        printf("    new record, any school median %s   p95 %s   %.2f times\n", fmt($m2), fmt($p2), $m2 / $newMedian);
        printf("    re-send            median    %s   %.2f times\n", fmt($m3), $m3 / $againMedian);
        if ($fail !== 0) {
            printf("    %d posts were not answered 200\n", $fail);
        }
    }
}

/**
 * Runs a korvex-server command on the one school while posts are sent one after another;
 * returns [seconds of the command, its last line, the posts' times, failed posts].
 */
function during_command(array $arguments, ?string $config = null): array
{
    global $docroot, $work, $next;
    $t = hrtime(true);
    // The file store's one school is that of --docroot; the PostgreSQL store's is in its database.
    $where = $config === null ? ['--docroot', $docroot] : [];
    $command = proc_open(['php', __DIR__ . '/korvex-server', ...$where, ...$arguments],
        [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['file', "$work/command.err", 'w']], $pipes,
        null, ['KORVEX_SERVER_CONFIG' => $config ?? "$work/server.ini", 'PATH' => getenv('PATH')]);
    $times = [];
    $fail = 0;
    while (proc_get_status($command)['running']) {
        [$status, $times[]] = post(record($next++));
        $fail += $status === 200 ? 0 : 1;
    }
    $seconds = (hrtime(true) - $t) / 1e9;
    $out = trim((string) stream_get_contents($pipes[1]));
    fclose($pipes[1]);
    proc_close($command);
    $lines = explode("\n", $out);
    return [$seconds, end($lines), $times, $fail];
}

/** Median, 99th percentile and the slowest of a list of times. */
function tail_spread(array $ms): array
{
    sort($ms);
    return [$ms[intdiv(count($ms), 2)], $ms[min(count($ms) - 1, (int) ceil(count($ms) * 0.99) - 1)], end($ms)];
}

$size = max($sizes);
exec('rm -rf ' . escapeshellarg("$docroot/korvex-index") . ' ' . escapeshellarg("$docroot/korvex-erased"));
$fh = fopen("$docroot/korvex.dob", 'wb');
$chunk = '';
for ($n = 1; $n <= $size; $n++) {
    $line = record($n, 'Kitölt');
    if ($n % intdiv($size, 100) === 0) {
        $line = str_replace(sprintf(',7%010d,', $n), ',79999999999,', $line); // the pupil to erase
    } elseif ($n % 5 === 0) {
        $line = str_replace(',2023/2024,', ',2015/2016,', $line);           // an old school year
    }
    $chunk .= $line . "\r\n";
    if (strlen($chunk) > 1 << 20) {
        fwrite($fh, $chunk);
        $chunk = '';
    }
}
fwrite($fh, $chunk);
fclose($fh);
post(record($next++)); // builds the index
$quiet = [];
for ($i = 0; $i < max(200, $posts); $i++) {
    $quiet[] = post(record($next++))[1];
}
[$q50, $q99, $qMax] = tail_spread($quiet);
printf("\nLifecycle commands on %d records (posts of one exam PC after another meanwhile):\n", $size);
printf("  posts without a command       median %7.2f ms   p99 %7.2f ms   slowest %7.2f ms  (%d posts)\n",
    $q50, $q99, $qMax, count($quiet));
/** The erasure and the retention run, each with the posts meanwhile, printed. */
function lifecycle_commands(?string $config = null): void
{
    foreach ([['erase-pupil', '79999999999'], ['retain', '--school-years', '5']] as $arguments) {
        [$seconds, $said, $times, $fail] = during_command($arguments, $config);
        [$m50, $m99, $mMax] = tail_spread($times === [] ? [0.0] : $times);
        printf("  %-14s %6.2f s          median %7.2f ms   p99 %7.2f ms   slowest %7.2f ms  (%d posts, %d not 200)\n",
            $arguments[0], $seconds, $m50, $m99, $mMax, count($times), $fail);
        printf("    %s\n", $said);
    }
}
lifecycle_commands();

/**
 * The same on the PostgreSQL store: a cluster of its own (tests/pg_cluster.sh), the same records
 * put in by SQL, its posts through PHP's built-in server (eight workers) on another port.
 * Skipped, with the reason, when PostgreSQL 15 or PHP's driver for it is not installed.
 */
function pg_lifecycle(int $size): void
{
    global $work, $port, $posts, $next;
    printf("\nThe same on the PostgreSQL store (one cluster on this machine):\n");
    $cluster = proc_open(['bash', __DIR__ . '/tests/pg_cluster.sh'],
        [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['file', "$work/pg_cluster.log", 'a']], $pipes);
    $ready = (string) fgets($pipes[1]);
    $server = null;
    $filePort = $port;
    try {
        if (!str_starts_with($ready, 'READY ')) {
            $why = str_starts_with($ready, 'SKIP: ') ? substr($ready, 6)
                : 'the cluster did not start: ' . @file_get_contents("$work/pg_cluster.log");
            printf("  skipped: %s\n", trim($why));
            return;
        }
        $config = "$work/pg-server.ini";
        $pg = file_get_contents(trim(substr($ready, 6)));
        file_put_contents($config, $pg . "audit_log = $work/audit.log\nerasure_key = $work/erasure-pg.key\n");
        exec('KORVEX_SERVER_CONFIG=' . escapeshellarg($config) . ' php ' . escapeshellarg(__DIR__ . '/korvex-server')
            . ' init 2>&1', $said, $status);
        if ($status !== 0) {
            printf("  skipped: korvex-server init failed: %s\n", implode(' ', $said));
            return;
        }
        $settings = parse_ini_string($pg);
        $db = new PDO($settings['dsn'], $settings['user'], rtrim((string) file_get_contents($settings['password_file'])),
            [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
        // The file store's records (record(), the pupil to erase, the old school years).
        $t = hrtime(true);
        $db->exec("INSERT INTO records (school, hash, line)
            SELECT '', sha256(convert_to(line, 'UTF8')), line FROM (
                SELECT n, format('e,%s,%s,Kitölt Szám%s,2014.%s.%s.,%s,40,35,38,30,33,30,25,20,22,18',
                    CASE WHEN n % ($size / 100) <> 0 AND n % 5 = 0 THEN '2015/2016' ELSE '2023/2024' END,
                    n % 8 + 1, lpad(n::text, 7, '0'), lpad((n % 12 + 1)::text, 2, '0'), lpad((n % 28 + 1)::text, 2, '0'),
                    CASE WHEN n % ($size / 100) = 0 THEN '79999999999' ELSE '7' || lpad(n::text, 10, '0') END) AS line
                FROM generate_series(1, $size) AS n) AS lines ORDER BY n");
        $db->query("SELECT korvex_sequence('')")->fetchAll();
        $db->exec('VACUUM ANALYZE records');
        printf("  %d records put in and placed in %.1f s\n", $size, (hrtime(true) - $t) / 1e9);
        $db = null;

        $probe = stream_socket_server('tcp://127.0.0.1:0');
        $name = stream_socket_get_name($probe, false);
        $port = (int) substr($name, strrpos($name, ':') + 1);
        fclose($probe);
        $server = proc_open(['setsid', 'php', '-S', "127.0.0.1:$port", '-t', "$work/www", "$work/www/router.php"],
            [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$work/pg-server.log", 'a'], 2 => ['file', "$work/pg-server.log", 'a']],
            $pipesServer, null,
            ['PHP_CLI_SERVER_WORKERS' => '8', 'PATH' => getenv('PATH'), 'KORVEX_SERVER_CONFIG' => $config]);
        for ($i = 0; $i < 100 && !@fsockopen('127.0.0.1', $port); $i++) {
            usleep(100000);
        }
        for ($i = 0; $i < 20; $i++) {
            post(record($next++));
        }
        $quiet = [];
        for ($i = 0; $i < max(200, $posts); $i++) {
            $quiet[] = post(record($next++))[1];
        }
        [$q50, $q99, $qMax] = tail_spread($quiet);
        printf("  posts without a command       median %7.2f ms   p99 %7.2f ms   slowest %7.2f ms  (%d posts)\n",
            $q50, $q99, $qMax, count($quiet));
        lifecycle_commands($config);
    } finally {
        $port = $filePort;
        if ($server !== null) {
            posix_kill(-proc_get_status($server)['pid'], SIGTERM);
            proc_close($server);
        }
        fclose($pipes[0]);
        proc_close($cluster);
    }
}
pg_lifecycle($size);
