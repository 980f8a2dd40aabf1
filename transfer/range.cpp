/*
 * Works out from which byte a refresh asks and judges whether the answer fits. RangeStart picks
 * the offset from the copy's tail, ParseContentRange turns the answer's header into numbers, and
 * AnswersRefresh compares those with that same offset. The functions keep no state; comparing the
 * overlap's bytes is left to the caller.
 */
#include "transfer/range.h"


#include <algorithm>
#include <limits>

namespace korvex::transfer {

std::optional<qint64> RangeStart(QByteArrayView tail, qint64 copySize)
{
    if (tail.isEmpty() || tail.size() > copySize)
        return std::nullopt;
    const bool wholeCopy = tail.size() == copySize;
    // The last line end, and the one before it: the last whole line lies between them.
    const qsizetype lastEnd = tail.lastIndexOf('\n');
    if (lastEnd < 0)
        return std::nullopt;
    const qsizetype previousEnd = lastEnd > 0 ? tail.first(lastEnd).lastIndexOf('\n') : -1;
    // Without an earlier line end the line may begin before the tail, unless the tail is the whole
    // copy; then -1 makes lineStart 0.
    if (previousEnd < 0 && !wholeCopy)
        return std::nullopt;
    const qsizetype lineStart = previousEnd + 1;
    // The smaller offset gives the longer overlap: with a 65536-byte tail, a 200-byte last line
    // and copySize 100000, min(65336, 61440) returns 95904.
    const qsizetype overlapStart = std::min<qsizetype>(lineStart, std::max<qsizetype>(0, tail.size() - kMinOverlap));
    return copySize - tail.size() + overlapStart;
}

std::optional<ContentRange> ParseContentRange(QByteArrayView value)
{
    const QByteArray text = value.toByteArray().trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArray range = text.mid(6).trimmed();
    const qsizetype dash = range.indexOf('-');
    const qsizetype slash = range.indexOf('/');
    if (dash <= 0 || slash <= dash + 1 || slash == range.size() - 1)
        return std::nullopt;
    auto number = [](const QByteArray& digits) -> std::optional<qint64> {
        // Eighteen digits always fit a qint64, so the conversion cannot overflow.
        if (digits.isEmpty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        return digits.toLongLong();
    };
    const auto first = number(range.left(dash));
    const auto last = number(range.mid(dash + 1, slash - dash - 1));
    const auto total = number(range.mid(slash + 1));
    if (!first || !last || !total || *last < *first || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

bool AnswersRefresh(const ContentRange& range, qint64 start, qint64 copySize)
{
    return range.first == start && range.last == range.total - 1 && range.total >= copySize;
}

}  // namespace korvex::transfer
