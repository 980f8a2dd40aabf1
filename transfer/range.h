#pragma once
// The refresh of a file that only grows at its end: the program asks the server only for the
// bytes past its copy, with the copy's last bytes again, and joins the answer to the copy only
// when those bytes are the same. These are the rules of that question and of its answer.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace korvex::transfer {

// The bytes asked for again at the end of a copy: at least its last whole line and at least
// this many bytes (or the whole copy when it is shorter).
inline constexpr qint64 kMinOverlap = 4096;
// How much of a copy's end is read to find its last whole line. A copy whose last whole line
// does not fit is fetched whole.
inline constexpr qint64 kMaxTail = 64 * 1024;

// Where a refresh of a copy of `copySize` bytes asks the server to start, given `tail`, the
// copy's last bytes (the whole copy when shorter than kMaxTail). Nothing when the tail holds no
// whole line (no line end at all, or a last line longer than the tail): then the copy is fetched
// whole.
std::optional<qint64> RangeStart(QByteArrayView tail, qint64 copySize);

// A Content-Range header of one range: "bytes FIRST-LAST/TOTAL". Nothing for anything else
// (another unit, "*" for the total, several ranges, a last before the first or past the total).
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
};
std::optional<ContentRange> ParseContentRange(QByteArrayView value);

// A 206 answers the refresh that asked from `start` for a copy of `copySize` bytes when it
// starts there, runs to the end of the file, and the file is not shorter than the copy.
bool AnswersRefresh(const ContentRange& range, qint64 start, qint64 copySize);

}  // namespace korvex::transfer
