<?php
// KORVEX central server: answers and the system log.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

/**
 * Tells the system log (tagged korvex-server) what the server did on its own,
 * at the priority given: LOG_NOTICE or LOG_WARNING. Not error_log(): behind
 * PHP-FPM that goes to the web server's error log as an error ("FastCGI sent
 * in stderr"). Errors that answer 500 do go there, with error_log().
 */
function korvex_log(int $priority, string $text): void
{
    openlog('korvex-server', LOG_PID, LOG_USER);
    syslog($priority, $text);
    closelog();
}

/** Sends a plain-text answer and ends the request. */
function korvex_answer(int $status, string $text, array $headers = []): never
{
    http_response_code($status);
    header('Content-Type: text/plain; charset=utf-8');
    header('X-Content-Type-Options: nosniff');
    header('Cache-Control: no-store');
    foreach ($headers as $h) {
        header($h);
    }
    echo $text, "\n";
    exit;
}
