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
 * What a school's download is, as a store gives it: its length in bytes, its
 * generation (hex digits; a new one whenever the download changed other than
 * by growing at its end), when it last changed (Unix time), and a function
 * that gives the bytes [offset, offset + length) piece by piece. The bytes are
 * fixed when the value is made: what is stored later is not in them.
 *
 * Its validator (the ETag) is "GENERATION-LENGTH": two downloads of the same
 * generation are one the beginning of the other.
 */
final class KorvexDownload
{
    public readonly string $validator;

    /** @param Closure(int, int): iterable<string> $bytes */
    public function __construct(
        public readonly int $length,
        public readonly string $generation,
        public readonly int $changed,
        private readonly Closure $bytes,
    ) {
        $this->validator = '"' . $generation . '-' . $length . '"';
    }

    /**
     * Whether a copy that came with the validator $etag is the beginning of this download:
     * the same generation, and not longer.
     */
    public function continues(string $etag): bool
    {
        return preg_match('/^"([0-9a-f]+)-([0-9]{1,18})"$/D', trim($etag), $m) === 1
            && $m[1] === $this->generation && (int) $m[2] <= $this->length;
    }

    /** @return iterable<string> */
    public function bytes(int $offset, int $length): iterable
    {
        return ($this->bytes)($offset, $length);
    }
}

/**
 * Reads a Range header against a body of $size bytes. Only one byte range is
 * taken ("bytes=A-B", "A-", "-N"):
 *   [first, last]  the bytes to send (206);
 *   false          the range is not satisfiable (416): it begins at or beyond the end,
 *                  or is a suffix of none, or the body is empty;
 *   null           no range to honour: the whole body (no header, another unit,
 *                  several ranges, a malformed one, or last before first).
 *
 * @return array{int, int}|false|null
 */
function korvex_parse_range(?string $range, int $size): array|false|null
{
    if ($range === null
        || preg_match('/^bytes=(?:([0-9]{1,18})-([0-9]{0,18})|-([0-9]{1,18}))$/D', trim($range), $m) !== 1) {
        return null;
    }
    $first = $m[1];
    $last = $m[2] ?? '';
    $suffix = $m[3] ?? '';
    if ($suffix !== '') {
        if ((int) $suffix === 0 || $size === 0) {
            return false;
        }
        return [max(0, $size - (int) $suffix), $size - 1];
    }
    if ($last !== '' && (int) $last < (int) $first) {
        return null;
    }
    if ((int) $first >= $size) {
        return false;
    }
    return [(int) $first, $last === '' ? $size - 1 : min((int) $last, $size - 1)];
}

/**
 * The answer to a GET or HEAD of the download: text/plain in UTF-8, with
 * Content-Length, Last-Modified and ETag (the download's validator). A single
 * byte range is answered with 206 and those bytes, or 416 when it begins
 * beyond the end; other or several ranges, or an If-Range that is not the
 * ETag, get the whole file. If-None-Match with the ETag answers 304.
 */
function korvex_download_response(KorvexDownload $download, KorvexRequest $request): KorvexResponse
{
    $size = $download->length;
    $etag = $download->validator;
    $headers = [
        'Content-Type' => 'text/plain; charset=utf-8',
        'X-Content-Type-Options' => 'nosniff',
        // Personal data: kept by nobody between the server and the teacher.
        'Cache-Control' => 'private, no-cache',
        'ETag' => $etag,
        'Last-Modified' => gmdate('D, d M Y H:i:s', $download->changed) . ' GMT',
        'Accept-Ranges' => 'bytes',
    ];

    $noneMatch = $request->header('if-none-match');
    if ($noneMatch !== null && in_array($etag, array_map('trim', explode(',', $noneMatch)), true)) {
        return new KorvexResponse(304, $headers);
    }

    $status = 200;
    [$offset, $length] = [0, $size];
    $ifRange = $request->header('if-range');
    $range = $ifRange === null || $ifRange === $etag ? korvex_parse_range($request->header('range'), $size) : null;
    if ($range !== null && $noneMatch !== null) {
        $continued = false;
        foreach (explode(',', $noneMatch) as $tag) {
            $continued = $continued || $download->continues($tag);
        }
        if (!$continued) {
            // The copy is not the beginning of this file: the program replaces it whole, and
            // its backup too.
            $range = null;
            $headers['Korvex-Refresh'] = 'whole';
        }
    }
    if ($range === false) {
        return new KorvexResponse(416, [
            'Content-Range' => 'bytes */' . $size,
            'Content-Length' => '0',
        ] + $headers);
    }
    if ($range !== null) {
        [$offset, $end] = $range;
        $length = $end - $offset + 1;
        $status = 206;
        $headers['Content-Range'] = sprintf('bytes %d-%d/%d', $offset, $end, $size);
    }
    $headers['Content-Length'] = (string) $length;
    if ($request->method === 'HEAD' || $length === 0) {
        return new KorvexResponse($status, $headers);
    }
    return new KorvexResponse($status, $headers, fn() => $download->bytes($offset, $length));
}
