<?php
// A teacher's login against the password file, as htpasswd and openssl write it:
//   - every form the README tells the technician to use (htpasswd -B, of its default cost and of
//     a higher one, htpasswd -m, openssl passwd -5 and -6) is checked against the tools' own
//     output, made here: the right password (also with accents) gets in, a wrong one does not;
//     the forms the README says are refused ({SHA}, DES crypt, the password in the clear) are;
//   - an unknown name costs as long as a known name with a wrong password, whatever form and
//     cost the file's lines have (medians of interleaved tries, within 1.5 times);
//   - a PostgreSQL DSN without dbname (an unquoted DSN cut at its first ";") is refused with a
//     line that says so, before any connection.
//   php logins.php
// Prints a line for each mismatch and "N passed, M failed" last; exits 1 when anything failed.
// Needs htpasswd (apache2-utils) and openssl.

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

/** A command's standard output (its input from $input), or a failure. */
function run(array $command, string $input = ''): string
{
    $process = proc_open($command, [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes);
    if (!is_resource($process)) {
        throw new RuntimeException('cannot run ' . $command[0]);
    }
    fwrite($pipes[0], $input);
    fclose($pipes[0]);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    if (proc_close($process) !== 0) {
        throw new RuntimeException(implode(' ', $command) . ": $err");
    }
    return $out;
}

/** The line "name:hash" that the tool writes for the password. */
function line_of(string $form, string $user, string $password): string
{
    return match ($form) {
        'htpasswd -B' => trim(run(['htpasswd', '-nbB', $user, $password])),
        'htpasswd -B -C 10' => trim(run(['htpasswd', '-nbB', '-C', '10', $user, $password])),
        'htpasswd -m' => trim(run(['htpasswd', '-nbm', $user, $password])),
        'htpasswd -s' => trim(run(['htpasswd', '-nbs', $user, $password])),
        'htpasswd -d' => trim(run(['htpasswd', '-nbd', $user, substr($password, 0, 8)])),
        'htpasswd -p' => trim(run(['htpasswd', '-nbp', $user, $password])),
        'openssl passwd -5' => $user . ':' . trim(run(['openssl', 'passwd', '-5', '-stdin'], "$password\n")),
        'openssl passwd -6' => $user . ':' . trim(run(['openssl', 'passwd', '-6', '-stdin'], "$password\n")),
    };
}

$folder = sys_get_temp_dir() . '/korvex-logins-' . getmypid();
@mkdir($folder, 0700);
register_shutdown_function(function () use ($folder): void {
    foreach (glob("$folder/*") ?: [] as $file) {
        unlink($file);
    }
    @rmdir($folder);
});

// --- Known answers: [form, whether the README's forms take it] ------------------------------------
$forms = [
    ['htpasswd -B', true],
    ['htpasswd -B -C 10', true],
    ['htpasswd -m', true],
    ['openssl passwd -5', true],
    ['openssl passwd -6', true],
    ['htpasswd -s', false],   // {SHA}: unsalted
    ['htpasswd -d', false],   // crypt's old DES
    ['htpasswd -p', false],   // the password in the clear
];
$passwords = ['Titok-2026', 'tükörfúrógép árvíztűrő', 'a:b c'];
foreach ($forms as [$form, $taken]) {
    foreach ($passwords as $password) {
        if ($form === 'htpasswd -d' && $password !== 'Titok-2026') {
            continue; // DES takes eight bytes of ASCII; once is enough to see it refused
        }
        $file = "$folder/" . strtr($form, ' ', '_');
        $line = line_of($form, 'Kovács Éva', $password);
        file_put_contents($file, "mas.tanar:" . substr(line_of('htpasswd -B', 'x', 'other'), 2) . "\n$line\n");
        $used = $form === 'htpasswd -d' ? substr($password, 0, 8) : $password;
        same("$form, the right password \"$password\"", $taken, korvex_login_ok($file, 'Kovács Éva', $used));
        same("$form, a wrong password", false, korvex_login_ok($file, 'Kovács Éva', $used . 'x'));
        same("$form, the name in other letter case", false, korvex_login_ok($file, 'kovács éva', $used));
        same("$form, the name in Latin-2 bytes", false, korvex_login_ok($file, "Kov\xe1cs \xc9va", $used));
    }
}

// --- Timing: an unknown name as long as a known name with a wrong password ------------------------
/** Seconds of one login. */
function login_time(string $file, string $user, string $password): float
{
    $start = hrtime(true);
    korvex_login_ok($file, $user, $password);
    return (hrtime(true) - $start) / 1e9;
}
function median(array $values): float
{
    sort($values);
    return $values[intdiv(count($values), 2)];
}
foreach (['htpasswd -B', 'htpasswd -B -C 10', 'htpasswd -m', 'openssl passwd -6'] as $form) {
    $file = "$folder/timing";
    $lines = [];
    foreach (['anna', 'bela', 'cili'] as $user) {
        $lines[] = line_of($form, $user, "$user jelszava");
    }
    file_put_contents($file, implode("\n", $lines) . "\n");
    // Interleaved, so that a busy moment of the machine falls on both; at least 11 pairs, and
    // more while they take less than half a second in all.
    $unknown = [];
    $known = [];
    $spent = 0.0;
    for ($i = 0; $i < 11 || ($spent < 0.5 && $i < 201); $i++) {
        $u = login_time($file, 'nincs.ilyen', 'rossz jelszo');
        $k = login_time($file, 'bela', 'rossz jelszo');
        $unknown[] = $u;
        $known[] = $k;
        $spent += $u + $k;
    }
    $ratio = median($unknown) / median($known);
    printf("%s: unknown name %.3f ms, known name with a wrong password %.3f ms (ratio %.2f, %d pairs)\n",
        $form, 1000 * median($unknown), 1000 * median($known), $ratio, count($known));
    same("$form: an unknown name costs as long as a known one (within 1.5 times)", true, $ratio <= 1.5 && $ratio >= 1 / 1.5);
}

// --- A DSN without dbname --------------------------------------------------------------------------
file_put_contents("$folder/password", "titok\n");
// label => [the dsn line as written in server.ini, refused]
$dsns = [
    'quoted, with dbname' => ['dsn = "pgsql:host=db1;port=5432;dbname=korvex"', false],
    'dbname first' => ['dsn = "pgsql:dbname=korvex;host=db1"', false],
    'unquoted, cut at its first ";"' => ['dsn = pgsql:host=db1;port=5432;dbname=korvex', true],
    'no dbname' => ['dsn = "pgsql:host=db1;port=5432"', true],
    'an empty dbname' => ['dsn = "pgsql:host=db1;dbname=;port=5432"', true],
    'dbname only inside another value' => ['dsn = "pgsql:host=db1;options=-cdbname=x"', true],
];
foreach ($dsns as $label => [$line, $refused]) {
    file_put_contents("$folder/server.ini", "store = postgresql\n$line\nuser = korvex\npassword_file = $folder/password\n");
    $message = '';
    try {
        // Opening the store checks the configuration; it connects only at the first query.
        korvex_open_store(KorvexConfig::fromFile("$folder/server.ini", true), __DIR__);
    } catch (KorvexConfigError $e) {
        $message = $e->getMessage();
    }
    same("DSN $label: refused", $refused, str_contains($message, 'dsn names no dbname'));
}

echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
