<?php
// Posts every record of the shared table (tests/fixtures/records/records.json) to korvex.php at
// BASE and checks the answer: 200 for a record the table accepts, 400 with the table's reason
// for one it refuses.
//   php record_table.php BASE TABLE
// Prints a line for each mismatch and "N passed, M failed" last; exits 1 when anything failed.

declare(strict_types=1);

[$_, $base, $tablePath] = $argv;
$table = json_decode(file_get_contents($tablePath), true, 16, JSON_THROW_ON_ERROR);
$passed = 0;
$failed = 0;
foreach ($table['cases'] as $case) {
    $context = stream_context_create(['http' => [
        'method' => 'POST',
        'header' => "Content-Type: application/x-www-form-urlencoded\r\n",
        'content' => 'korvex=' . rawurlencode($case['record']),
        'ignore_errors' => true,
        'timeout' => 10,
    ]]);
    $body = @file_get_contents($base . '/korvex.php', false, $context);
    $status = preg_match('{^HTTP/\S+ (\d{3})}', $http_response_header[0] ?? '', $m) ? (int) $m[1] : 0;
    $reason = rtrim((string) $body, "\n");
    $want = $case['refused'] === null ? [200, null] : [400, $case['refused']];
    $got = [$status, $status === 200 ? null : $reason];
    if ($got === $want) {
        $passed++;
    } else {
        $failed++;
        fwrite(STDERR, sprintf("FAIL: %s: expected %d '%s', got %d '%s'\n", $case['case'], $want[0],
            $want[1] ?? '', $got[0], $reason));
    }
}
echo "$passed passed, $failed failed\n";
exit($failed === 0 ? 0 : 1);
