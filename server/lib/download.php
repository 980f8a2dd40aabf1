<?php
// KORVEX central server: a school's korvex.dob handed out by PHP.

declare(strict_types=1);

// A library of korvex.php and korvex-server: nothing to run on its own (the built-in server
// hands out every file of its folder).
if (get_included_files()[0] === __FILE__) {
    http_response_code(404);
    exit;
}

/**
 * Answers a GET or HEAD with a database of $size bytes, whose bytes $emit
 * writes ($emit(int $offset, int $length)): text/plain in UTF-8, with
 * Content-Length, Last-Modified and ETag. A single byte range ("Range:
 * bytes=A-B", "A-", "-N") is answered with 206 and those bytes, or 416 when it
 * begins beyond the end; other or several ranges, or an If-Range that is not
 * the ETag, get the whole file. If-None-Match with the ETag answers 304.
 * Ends the request.
 */
function korvex_send_download(int $size, string $etag, int $mtime, callable $emit): never
{
    while (ob_get_level() > 0) {
        ob_end_clean();
    }
    header_remove('Cache-Control');
    header('Content-Type: text/plain; charset=utf-8');
    header('X-Content-Type-Options: nosniff');
    // Personal data: kept by nobody between the server and the teacher.
    header('Cache-Control: private, no-cache');
    header('ETag: ' . $etag);
    header('Last-Modified: ' . gmdate('D, d M Y H:i:s', $mtime) . ' GMT');
    header('Accept-Ranges: bytes');

    $noneMatch = $_SERVER['HTTP_IF_NONE_MATCH'] ?? null;
    if (is_string($noneMatch) && in_array($etag, array_map('trim', explode(',', $noneMatch)), true)) {
        http_response_code(304);
        exit;
    }

    [$offset, $length] = [0, $size];
    $range = $_SERVER['HTTP_RANGE'] ?? null;
    $ifRange = $_SERVER['HTTP_IF_RANGE'] ?? null;
    if (is_string($range) && ($ifRange === null || $ifRange === $etag)
        && preg_match('/^bytes=(?:([0-9]{1,18})-([0-9]{0,18})|-([0-9]{1,18}))$/D', trim($range), $m) === 1) {
        $first = $m[1];
        $last = $m[2] ?? '';
        $suffix = $m[3] ?? '';
        if ($suffix !== '') {
            if ((int) $suffix === 0 || $size === 0) {
                korvex_range_not_satisfiable($size);
            }
            $offset = max(0, $size - (int) $suffix);
            $end = $size - 1;
        } elseif ($last === '' || (int) $last >= (int) $first) {
            if ((int) $first >= $size) {
                korvex_range_not_satisfiable($size);
            }
            $offset = (int) $first;
            $end = $last === '' ? $size - 1 : min((int) $last, $size - 1);
        } else {
            $end = null; // last before first: no valid range, the whole file
        }
        if ($end !== null) {
            $length = $end - $offset + 1;
            http_response_code(206);
            header(sprintf('Content-Range: bytes %d-%d/%d', $offset, $end, $size));
        }
    }
    header('Content-Length: ' . $length);
    if (($_SERVER['REQUEST_METHOD'] ?? 'GET') !== 'HEAD' && $length > 0) {
        $emit($offset, $length);
    }
    exit;
}

function korvex_range_not_satisfiable(int $size): never
{
    http_response_code(416);
    header('Content-Range: bytes */' . $size);
    header('Content-Length: 0');
    exit;
}
