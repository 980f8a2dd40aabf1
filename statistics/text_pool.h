#pragma once
// The distinct texts of the database table: each kept once as UTF-8, named by a small number, in
// large blocks; their ordinal order.

#include "common/prefetch.h"
#include "common/system_allocator.h"
#include "statistics/table_list.h"

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// Distinct texts, each kept once and named by a small number, in order of first appearance. They
// are kept as UTF-8 bytes in large blocks; the string a view shows is made when it asks for it.
// Equal texts get the same number even when their bytes differ: bytes that are not UTF-8 read as
// U+FFFD, and a text is kept as the UTF-8 of what it reads as.
class TextPool {
public:
    TextPool() = default;
    TextPool(TextPool&&) noexcept = default;
    TextPool& operator=(TextPool&&) noexcept = default;

    // The number of the text of these bytes, added if the pool does not hold it yet. Looks the
    // pool through: for the few texts of a pool that is being built by hand.
    quint32 add(std::string_view utf8);
    QString text(quint32 id) const;
    // The kept bytes: UTF-8 that reads back as text(id).
    std::string_view bytes(quint32 id) const
    {
        const char* at = placeOf(start(id));
        size_t length = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(*at++);
            length |= size_t(byte & 0x7f) << shift;
            if (byte < 0x80)
                break;
        }
        return {at, length};
    }
    // Tell the processor that the start, or the bytes, of a text are needed soon.
    KORVEX_ALWAYS_INLINE void expectStart(quint32 id) const { Prefetch(&m_starts[id]); }
    KORVEX_ALWAYS_INLINE void expectText(quint32 id) const { Prefetch(placeOf(start(id))); }
    int size() const { return int(m_starts.size()); }
    // The number of a text, or -1 when the pool does not hold it.
    int find(const QString& text) const;
    int findBytes(std::string_view normal) const;

    // Appends a text known not to be in the pool, in its kept form (see NormalText).
    quint32 append(std::string_view normal);
    // Room for this many texts before the pool's list of them moves.
    size_t capacity() const { return m_starts.capacity(); }
    void reserve(size_t texts) { m_starts.reserve(texts); }

private:
    friend struct KeptTableFile;
    static constexpr int kBlockBits = 20;
    static constexpr quint64 kBlockSize = quint64(1) << kBlockBits;

    // Where a text's length and bytes begin, counted over the blocks as if they were one range,
    // and where that is in memory.
    quint64 start(quint32 id) const
    {
        const auto high = quint64(std::upper_bound(m_wraps.begin(), m_wraps.end(), id) - m_wraps.begin());
        return (high << 32) | m_starts[id];
    }
    const char* placeOf(quint64 start) const
    {
        return m_blocks[size_t(start >> kBlockBits)] + (start & (kBlockSize - 1));
    }

    // Texts do not cross blocks; a text longer than a block has blocks of its own, one allocation.
    std::vector<std::unique_ptr<char[]>> m_owned;
    std::vector<char*> m_blocks;       // the block at every kBlockSize of the range
    quint64 m_end = 0;                 // where the next text goes in the range
    TableList<quint32> m_starts;       // the low 32 bits of each text's start
    std::vector<quint32> m_wraps;      // the first text of each further 4 GB of the range
};

// The form a text is kept in: its bytes when they are UTF-8 that reads back the same, else the
// UTF-8 of what they read as (into `scratch`).
std::string_view NormalText(std::string_view bytes, std::string& scratch);

// True when `a` comes before `b` comparing their UTF-16 code units one by one (the order the
// filters sort names in), for kept texts (valid UTF-8).
bool Utf16Less(std::string_view a, std::string_view b);

// The texts of `ids` (numbers of different texts of `pool`) in that order, a proper beginning
// before the longer text. Many of them are sorted on two threads at once.
std::vector<quint32> InOrdinalOrder(const TextPool& pool, std::vector<quint32> ids);

// True for UTF-8 that Qt reads back to the same bytes (a text that is kept as it stands).
bool ReadsBackTheSame(std::string_view bytes);

}  // namespace korvex
