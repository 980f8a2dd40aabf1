<?php
// KORVEX central server: requests, answers and the system log.
//
// A request's handling is a function from a KorvexRequest to a KorvexResponse
// (lib/handler.php); only korvex_emit() writes HTTP, and only korvex.php calls
// it. Nothing below the handler sends a header or ends the request.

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

/**
 * A failure the server answers with 500: $reason is the short text of the
 * answer (no path, no address, no secret); the message, with the details, goes
 * to the error log only.
 */
class KorvexFailure extends RuntimeException
{
    public function __construct(public readonly string $reason, string $details, ?Throwable $previous = null)
    {
        parent::__construct($details, 0, $previous);
    }
}

/**
 * The database cannot be reached now (down, paused, a failover under way, a standby that takes
 * no writes): answered 503, to be tried again later, never with the configuration's 500.
 */
final class KorvexUnavailable extends KorvexFailure
{
    public const REASON = 'the database is unavailable; try again later';

    public function __construct(string $details, ?Throwable $previous = null)
    {
        parent::__construct(self::REASON, $details, $previous);
    }
}

/** What korvex.php needs of a request, taken once from PHP's globals (or made by a test). */
final class KorvexRequest
{
    /**
     * @param array<string, string> $headers  lower-case names: range, if-range, if-none-match,
     *                                        authorization, korvex-key
     * @param array<string, mixed>  $form     the posted form (PHP's $_POST)
     */
    public function __construct(
        public readonly string $method,
        public readonly string $uri,
        public readonly string $remoteAddress,
        public readonly bool $https,
        public readonly array $headers = [],
        public readonly array $form = [],
        public readonly ?array $login = null,
        public readonly bool $builtInServer = false,
    ) {
    }

    public static function fromGlobals(): self
    {
        $s = $_SERVER;
        $headers = [];
        foreach (['range' => 'HTTP_RANGE', 'if-range' => 'HTTP_IF_RANGE', 'if-none-match' => 'HTTP_IF_NONE_MATCH',
            'authorization' => 'HTTP_AUTHORIZATION', 'korvex-key' => 'HTTP_KORVEX_KEY'] as $name => $key) {
            $value = $s[$key] ?? ($name === 'authorization' ? ($s['REDIRECT_HTTP_AUTHORIZATION'] ?? null) : null);
            if (is_string($value)) {
                $headers[$name] = $value;
            }
        }
        $login = null;
        if (!isset($headers['authorization']) && isset($s['PHP_AUTH_USER'], $s['PHP_AUTH_PW'])) {
            $login = [(string) $s['PHP_AUTH_USER'], (string) $s['PHP_AUTH_PW']];
        }
        $https = (string) ($s['HTTPS'] ?? '');
        return new self(
            (string) ($s['REQUEST_METHOD'] ?? ''),
            (string) ($s['REQUEST_URI'] ?? ''),
            (string) ($s['REMOTE_ADDR'] ?? ''),
            $https !== '' && strtolower($https) !== 'off',
            $headers,
            $_POST,
            $login,
            PHP_SAPI === 'cli-server',
        );
    }

    public function header(string $name): ?string
    {
        return $this->headers[$name] ?? null;
    }
}

/**
 * An answer: its status, its headers (name => value, in order) and its body:
 * a text, or a function that gives the body's bytes piece by piece (a
 * download), called only when the body is sent.
 */
final class KorvexResponse
{
    /**
     * @param array<string, string>                  $headers
     * @param string|(Closure(): iterable<string>)   $body
     */
    public function __construct(
        public readonly int $status,
        public readonly array $headers,
        public readonly string|Closure $body = '',
    ) {
    }

    /** A plain-text answer of one line. */
    public static function text(int $status, string $text, array $headers = []): self
    {
        return new self($status, [
            'Content-Type' => 'text/plain; charset=utf-8',
            'X-Content-Type-Options' => 'nosniff',
            'Cache-Control' => 'no-store',
        ] + $headers, $text . "\n");
    }

    public function withHeader(string $name, string $value): self
    {
        return new self($this->status, [$name => $value] + $this->headers, $this->body);
    }

    /** The body's bytes, all of them (for tests and small answers). */
    public function bodyBytes(): string
    {
        if (is_string($this->body)) {
            return $this->body;
        }
        $bytes = '';
        foreach (($this->body)() as $piece) {
            $bytes .= $piece;
        }
        return $bytes;
    }
}

/**
 * Sends the answer. A body's function that fails once the headers are out
 * ends the answer short of its Content-Length, so the client sees it fail;
 * the reason goes to the error log.
 */
function korvex_emit(KorvexResponse $response, bool $head = false): void
{
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    http_response_code($response->status);
    header_remove('X-Powered-By');
    foreach ($response->headers as $name => $value) {
        header($name . ': ' . $value);
    }
    if ($head) {
        return;
    }
    if (is_string($response->body)) {
        echo $response->body;
        return;
    }
    try {
        foreach (($response->body)() as $piece) {
            echo $piece;
        }
    } catch (Throwable $e) {
        error_log('korvex.php: the answer was cut short: ' . korvex_one_line($e->getMessage()));
    }
}

/** A message on one line. */
function korvex_one_line(string $text): string
{
    return trim(preg_replace('/\s+/', ' ', $text) ?? '');
}
