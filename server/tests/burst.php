<?php
// An exam morning's burst of posts: CLIENTS exam PCs at once, each posting its
// next record as soon as its last one is answered, until RECORDS records are
// stored. A post that gets no answer or another answer than 200 is sent again
// later, as the program's upload list would, until it is answered 200.
//
//   php burst.php URL RECORDS CLIENTS [options]
//     --schools=N      the records go to N schools (URL/iskola/sNNN/korvex.php);
//                      without it, to URL/korvex.php
//     --tag=TEXT       makes the records differ from those of another run
//     --at=K:COMMAND   starts the shell command once K posts have been answered
//     --out=FILE       writes every record with its answers: "school TAB first answer
//                      TAB final answer TAB record", first answer as "stored", "already",
//                      "error NNN" or "none", and whether "stored" came before --at
//     --deadline=S     gives up after S seconds (default 120)
//     --retry=S        waits S seconds before sending a failed post again (default 0.2)
//     --log=FILE       writes every answer as it came: "sent TAB answered TAB answer", the
//                      times as Unix time with microseconds, the answer as in --out
//
// Prints one line: posts a second, the answer's p50/p95/p99 (ms) over all posts, how many
// were re-sent, and whether every record was answered 200.

declare(strict_types=1);

$args = [];
$opts = ['schools' => '0', 'tag' => 'b', 'at' => '', 'out' => '', 'deadline' => '120', 'log' => '', 'retry' => '0.2'];
foreach (array_slice($argv, 1) as $a) {
    if (preg_match('/^--([a-z]+)=(.*)$/sD', $a, $m) === 1 && array_key_exists($m[1], $opts)) {
        $opts[$m[1]] = $m[2];
    } else {
        $args[] = $a;
    }
}
if (count($args) !== 3) {
    fwrite(STDERR, "usage: burst.php URL RECORDS CLIENTS [--schools=N] [--tag=T] [--at=K:CMD] [--out=FILE]\n");
    exit(2);
}
[$url, $total, $clients] = [rtrim($args[0], '/'), (int) $args[1], (int) $args[2]];
$parts = parse_url($url);
$host = $parts['host'];
$port = (int) $parts['port'];
$base = $parts['path'] ?? '';
$schools = (int) $opts['schools'];
$deadline = microtime(true) + (float) $opts['deadline'];
[$atCount, $atCommand] = $opts['at'] !== '' ? explode(':', $opts['at'], 2) : [0, ''];
$atCount = (int) $atCount;
$retryPause = (float) $opts['retry'];

/** The record number $n: a record the program could send. */
function burst_record(int $n, string $tag): string
{
    return sprintf('e,2024/2025,%d,Tanuló %s%07d,2015.%02d.%02d.,7%010d,%d,35,38,30,33,30,25,20,22,18',
        $n % 8 + 1, $tag, $n, $n % 12 + 1, $n % 28 + 1, $n, $n % 200);
}

$records = [];   // n => [school, record]
for ($n = 0; $n < $total; $n++) {
    $school = $schools > 0 ? sprintf('s%03d', $n % $schools) : '';
    $records[$n] = [$school, burst_record($n, $opts['tag'])];
}
$first = array_fill(0, $total, null);   // the first answer of each record
$final = array_fill(0, $total, null);
$beforeAt = array_fill(0, $total, false);
$queue = range(0, $total - 1);          // records still to be sent, in order
$retry = [];                             // [time, n] to send again
$latency = [];
$answered = 0;
$resent = 0;
$atDone = $atCount <= 0;
$atProcess = null;
$open = [];                              // id => [socket, n, started, request, reply]
$nextId = 0;
$start = microtime(true);
$log = $opts['log'] !== '' ? fopen($opts['log'], 'wb') : null;

function burst_request(string $school, string $record): string
{
    global $host, $port, $base;
    $path = $base . ($school === '' ? '' : "/iskola/$school") . '/korvex.php';
    $body = 'korvex=' . urlencode($record);
    return "POST $path HTTP/1.0\r\nHost: $host:$port\r\n"
        . "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " . strlen($body) . "\r\n\r\n" . $body;
}

/** The answer of a reply: "stored", "already", "error NNN" or "none". */
function burst_answer(string $reply): string
{
    if (preg_match('/^HTTP\/1\.[01] (\d{3})/', $reply, $m) !== 1) {
        return 'none';
    }
    if ($m[1] !== '200') {
        return 'error ' . $m[1];
    }
    $body = trim(substr($reply, (int) strpos($reply, "\r\n\r\n") + 4));
    return $body === 'stored' ? 'stored' : ($body === 'already stored' ? 'already' : 'error 200:' . $body);
}

while (true) {
    $now = microtime(true);
    if ($now > $deadline) {
        break;
    }
    // Re-sends whose pause is over go first.
    foreach ($retry as $i => [$when, $n]) {
        if ($when <= $now) {
            array_unshift($queue, $n);
            unset($retry[$i]);
        }
    }
    while (count($open) < $clients && $queue !== []) {
        $n = array_shift($queue);
        $s = @stream_socket_client("tcp://$host:$port", $errno, $errstr, 5, STREAM_CLIENT_CONNECT | STREAM_CLIENT_ASYNC_CONNECT);
        if ($s === false) {
            $first[$n] ??= 'none';
            $retry[] = [$now + $retryPause, $n];
            $resent++;
            continue;
        }
        stream_set_blocking($s, false);
        $open[$nextId++] = [$s, $n, $now, burst_request(...$records[$n]), ''];
    }
    if ($open === [] && $queue === [] && $retry === []) {
        break;
    }
    if ($open === []) {
        usleep(20000);
        continue;
    }
    $read = $write = [];
    foreach ($open as $id => $c) {
        $read[] = $c[0];
        if ($c[3] !== '') {
            $write[] = $c[0];
        }
    }
    $e = null;
    if (@stream_select($read, $write, $e, 0, 200000) === false) {
        continue;
    }
    foreach ($open as $id => &$c) {
        if ($c[3] !== '' && in_array($c[0], $write, true)) {
            $sent = @fwrite($c[0], $c[3]);
            // A refused connection: nothing can be written, the post got no answer.
            $c[3] = $sent === false || $sent === 0 ? '' : substr($c[3], $sent);
        }
        $finished = microtime(true) - $c[2] > 30;
        if (in_array($c[0], $read, true)) {
            $chunk = @fread($c[0], 65536);
            if (is_string($chunk) && $chunk !== '') {
                $c[4] .= $chunk;
            } elseif ($chunk === false || feof($c[0])) {
                $finished = true;
            }
        }
        if (!$finished) {
            continue;
        }
        // Answered, closed or timed out.
        fclose($c[0]);
        $n = $c[1];
        $answer = burst_answer($c[4]);
        $latency[] = (microtime(true) - $c[2]) * 1000;
        if ($log !== null) {
            fwrite($log, sprintf("%.6f\t%.6f\t%s\n", $c[2], microtime(true), $answer));
        }
        $answered++;
        $first[$n] ??= $answer;
        if ($answer === 'stored' || $answer === 'already') {
            $final[$n] = $answer;
            if ($answer === 'stored' && !$atDone) {
                $beforeAt[$n] = true;
            }
        } else {
            $retry[] = [microtime(true) + $retryPause, $n];
            $resent++;
        }
        unset($open[$id]);
        if (!$atDone && $answered >= $atCount) {
            $atDone = true;
            $atProcess = proc_open(['sh', '-c', $atCommand], [], $pipes);
        }
    }
    unset($c);
}
$wall = microtime(true) - $start;
if ($atProcess !== null) {
    proc_close($atProcess);
}

sort($latency);
$pct = fn(float $p) => $latency === [] ? 0 : $latency[min(count($latency) - 1, (int) ceil(count($latency) * $p) - 1)];
$done = count(array_filter($final, fn($f) => $f !== null));
printf("%d records, %d clients: %.0f posts/s, p50 %.1f ms, p95 %.1f ms, p99 %.1f ms, %d re-sent, %d of %d answered 200\n",
    $total, $clients, $answered / max($wall, 1e-6), $pct(0.5), $pct(0.95), $pct(0.99), $resent, $done, $total);
if ($opts['out'] !== '') {
    $out = fopen($opts['out'], 'wb');
    foreach ($records as $n => [$school, $record]) {
        fwrite($out, sprintf("%s\t%s\t%s\t%s\t%s\n", $school, $first[$n] ?? 'none', $final[$n] ?? 'none',
            $beforeAt[$n] ? 'before' : 'after', $record));
    }
    fclose($out);
}
exit($done === $total ? 0 : 1);
