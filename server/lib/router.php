<?php
// KORVEX central server under PHP's built-in web server (serve.sh): which
// requests korvex.php answers. The schools of a server of many
// (/iskola/<code>/korvex.php and korvex.dob) and the one school's /korvex.dob
// go to korvex.php; every other request is served as the built-in server
// always does (return false).

declare(strict_types=1);

if (PHP_SAPI !== 'cli-server') {
    http_response_code(404);
    exit;
}

$korvexPath = explode('?', (string) ($_SERVER['REQUEST_URI'] ?? ''), 2)[0];
$korvexRoot = dirname(__DIR__);
if (preg_match('~/iskola/[^/]*/[^/]*$~D', $korvexPath) === 1) {
    require $korvexRoot . '/korvex.php';
    exit;
}
if ($korvexPath === '/korvex.dob') {
    require $korvexRoot . '/korvex.php';
    exit;
}
return false;
