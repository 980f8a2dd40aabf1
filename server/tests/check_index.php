<?php
// Compares the index of korvex.php with its database:
//   php check_index.php DOCROOT
// Prints what differs and exits 1; prints nothing and exits 0 when the index
// holds exactly the whole lines of DOCROOT/korvex.dob and covers all of them.

declare(strict_types=1);

$dir = $argv[1];
$file = file_get_contents("$dir/korvex.dob");
$index = new PDO("sqlite:$dir/korvex-index/korvex.sqlite", null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$problems = [];

// The whole lines: everything up to the last line end.
$end = strrpos($file, "\n");
$whole = $end === false ? '' : substr($file, 0, $end + 1);
$lines = [];
foreach (explode("\n", substr($whole, 0, -1)) as $line) {
    $lines[hash('sha256', str_ends_with($line, "\r") ? substr($line, 0, -1) : $line, true)] = true;
}
if ($whole === '') {
    $lines = [];
}
$indexed = array_fill_keys($index->query('SELECT hash FROM records')->fetchAll(PDO::FETCH_COLUMN), true);
if (count(array_diff_key($lines, $indexed)) > 0) {
    $problems[] = count(array_diff_key($lines, $indexed)) . ' lines of the file are missing from the index';
}
if (count(array_diff_key($indexed, $lines)) > 0) {
    $problems[] = count(array_diff_key($indexed, $lines)) . ' index entries are not lines of the file';
}

$covered = $index->query('SELECT inode, size, tail FROM covered')->fetch(PDO::FETCH_NUM);
if ($covered === false) {
    $problems[] = 'the index does not say what it covers';
} else {
    if ((int) $covered[0] !== fileinode("$dir/korvex.dob")) {
        $problems[] = 'the index names another inode';
    }
    if ((int) $covered[1] !== strlen($whole)) {
        $problems[] = "the index covers $covered[1] bytes, the whole lines are " . strlen($whole);
    }
    if ($covered[2] !== hash('sha256', substr($whole, -4096), true)) {
        $problems[] = 'the hash of the covered tail differs';
    }
}

if ($problems) {
    echo implode('; ', $problems), "\n";
    exit(1);
}
