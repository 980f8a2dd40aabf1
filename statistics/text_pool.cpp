#include "statistics/text_pool.h"

#include "common/at_once.h"
#include "common/platform.h"

#include <QByteArray>
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace korvex {

// True for UTF-8 that Qt reads back to the same bytes: well-formed sequences, no overlong forms,
// no surrogates, nothing above U+10FFFF. Sequences led by 0xEF (the byte order mark, U+FFFE,
// U+FFFF and their neighbours) take the slow way as well, so that this never has to guess.
bool ReadsBackTheSame(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        // Eight bytes at a time to the next byte of a letter beyond ASCII.
        if (end - p >= 8) {
            quint64 eight;
            std::memcpy(&eight, p, 8);
            const quint64 high = eight & 0x8080808080808080ull;
            if (high == 0) {
                p += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little)
                p += std::countr_zero(high) / 8;
        }
        const unsigned lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        const auto follows = [&](int count) {
            if (end - p <= count)
                return false;
            for (int i = 1; i <= count; ++i) {
                if ((p[i] & 0xc0) != 0x80)
                    return false;
            }
            return true;
        };
        if (lead >= 0xc2 && lead <= 0xdf) {
            if (!follows(1))
                return false;
            p += 2;
        } else if (lead >= 0xe0 && lead <= 0xee) {
            if (!follows(2) || (lead == 0xe0 && p[1] < 0xa0) || (lead == 0xed && p[1] >= 0xa0))
                return false;
            p += 3;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            if (!follows(3) || (lead == 0xf0 && p[1] < 0x90) || (lead == 0xf4 && p[1] >= 0x90))
                return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

namespace {

// The code point of the character that starts at `p` (valid UTF-8).
char32_t DecodeAt(const unsigned char* p)
{
    if (p[0] < 0x80)
        return p[0];
    if (p[0] < 0xe0)
        return char32_t(p[0] & 0x1f) << 6 | (p[1] & 0x3f);
    if (p[0] < 0xf0)
        return char32_t(p[0] & 0x0f) << 12 | char32_t(p[1] & 0x3f) << 6 | (p[2] & 0x3f);
    return char32_t(p[0] & 0x07) << 18 | char32_t(p[1] & 0x3f) << 12 | char32_t(p[2] & 0x3f) << 6 | (p[3] & 0x3f);
}

// Characters in the order of their first UTF-16 code unit: the characters from U+E000 to U+FFFF
// come after those written with surrogates.
quint32 Utf16Rank(char32_t c)
{
    return c >= 0xe000 && c <= 0xffff ? c + 0x200000 : c;
}

}  // namespace

std::string_view NormalText(std::string_view bytes, std::string& scratch)
{
    if (ReadsBackTheSame(bytes))
        return bytes;
    const QByteArray normal = QString::fromUtf8(bytes.data(), qsizetype(bytes.size())).toUtf8();
    scratch.assign(normal.constData(), size_t(normal.size()));
    return scratch;
}

bool Utf16Less(std::string_view a, std::string_view b)
{
    const size_t common = std::min(a.size(), b.size());
    size_t i = std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin();
    if (i == common)
        return a.size() < b.size();
    // The two differ inside one character: back to its first byte, the same in both.
    while (i > 0 && (static_cast<unsigned char>(a[i]) & 0xc0) == 0x80)
        --i;
    return Utf16Rank(DecodeAt(reinterpret_cast<const unsigned char*>(a.data()) + i)) <
           Utf16Rank(DecodeAt(reinterpret_cast<const unsigned char*>(b.data()) + i));
}

namespace {

// A kept text with its first bytes, for sorting. UTF-8 in byte order is in the order of the
// characters, which is the order of their UTF-16 code units but for the characters from U+E000 to
// U+FFFF (led by 0xEE or 0xEF), which come after those beyond U+FFFF (led by 0xF0 to 0xF4) in
// UTF-16. So where two texts differ in their first bytes and no such byte leads there, the bytes
// decide; otherwise the texts are compared unit by unit.
template <size_t Words>
struct Keyed {
    std::array<quint64, Words> first;  // the first bytes, the first in the highest bits, zeros after
    quint32 id;
    bool plain;  // no byte of 0xEE or more among the first
};

template <size_t Words>
Keyed<Words> KeyOf(const TextPool& pool, quint32 id)
{
    const std::string_view bytes = pool.bytes(id);
    unsigned char head[8 * Words] = {};
    std::memcpy(head, bytes.data(), std::min(bytes.size(), sizeof head));
    Keyed<Words> keyed{{}, id, true};
    for (size_t i = 0; i < sizeof head; ++i) {
        keyed.first[i / 8] = keyed.first[i / 8] << 8 | head[i];
        keyed.plain = keyed.plain && head[i] < 0xee;
    }
    return keyed;
}

// The first 32 bytes decide the order of almost all names; with fewer the sort reads the texts
// far more often, with more each key is larger than it pays for (a country has millions).
constexpr size_t kKeyWords = 4;

}  // namespace

std::vector<quint32> InOrdinalOrder(const TextPool& pool, std::vector<quint32> ids)
{
    using Key = Keyed<kKeyWords>;
    const auto less = [&pool](const Key& a, const Key& b) {
        if (a.plain && b.plain) {
            for (size_t i = 0; i < a.first.size(); ++i) {
                if (a.first[i] != b.first[i])
                    return a.first[i] < b.first[i];
            }
        }
        return Utf16Less(pool.bytes(a.id), pool.bytes(b.id));
    };
    // The texts in the pool's order, so that their bytes are read one after the other.
    std::sort(ids.begin(), ids.end());
    std::vector<Key> keyed(ids.size());
    const auto sort = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i)
            keyed[i] = KeyOf<kKeyWords>(pool, ids[i]);
        std::sort(keyed.begin() + std::ptrdiff_t(from), keyed.begin() + std::ptrdiff_t(to), less);
    };
    const size_t half = keyed.size() / 2;
    if (keyed.size() < 100000 || platform::ProcessorCount() < 2) {
        sort(0, keyed.size());
        for (size_t i = 0; i < keyed.size(); ++i)
            ids[i] = keyed[i].id;
        return ids;
    }
    AtOnce([&] { sort(half, keyed.size()); }, [&] { sort(0, half); });
    // The two halves merged straight into the numbers (the texts are distinct: no two are equal).
    size_t a = 0, b = half, out = 0;
    while (a < half && b < keyed.size())
        ids[out++] = less(keyed[b], keyed[a]) ? keyed[b++].id : keyed[a++].id;
    while (a < half)
        ids[out++] = keyed[a++].id;
    while (b < keyed.size())
        ids[out++] = keyed[b++].id;
    return ids;
}

quint32 TextPool::append(std::string_view normal)
{
    char prefix[10];
    size_t prefixLength = 0;
    for (size_t length = normal.size();;) {
        const auto low = char(length & 0x7f);
        length >>= 7;
        prefix[prefixLength++] = char(low | (length ? 0x80 : 0));
        if (!length)
            break;
    }
    const quint64 need = prefixLength + normal.size();
    const quint64 blocksEnd = quint64(m_blocks.size()) << kBlockBits;
    quint64 at;
    if (need > kBlockSize) {
        // Blocks of its own, one allocation; the next text starts in a new block.
        m_owned.push_back(std::make_unique_for_overwrite<char[]>(size_t(need)));
        at = blocksEnd;
        for (quint64 offset = 0; offset < need; offset += kBlockSize)
            m_blocks.push_back(m_owned.back().get() + offset);
        m_end = quint64(m_blocks.size()) << kBlockBits;
    } else {
        if (m_end + need > blocksEnd) {
            m_owned.push_back(std::make_unique_for_overwrite<char[]>(size_t(kBlockSize)));
            m_blocks.push_back(m_owned.back().get());
            m_end = blocksEnd;
        }
        at = m_end;
        m_end += need;
    }
    char* out = m_blocks[size_t(at >> kBlockBits)] + (at & (kBlockSize - 1));
    std::memcpy(out, prefix, prefixLength);
    if (!normal.empty())
        std::memcpy(out + prefixLength, normal.data(), normal.size());
    const auto id = quint32(m_starts.size());
    while (m_wraps.size() < (at >> 32))
        m_wraps.push_back(id);
    m_starts.push_back(quint32(at));
    return id;
}

quint32 TextPool::add(std::string_view utf8)
{
    std::string scratch;
    const std::string_view normal = NormalText(utf8, scratch);
    const int found = findBytes(normal);
    return found >= 0 ? quint32(found) : append(normal);
}

QString TextPool::text(quint32 id) const
{
    const std::string_view kept = bytes(id);
    return QString::fromUtf8(kept.data(), qsizetype(kept.size()));
}

int TextPool::findBytes(std::string_view normal) const
{
    for (int id = 0; id < size(); ++id) {
        if (bytes(quint32(id)) == normal)
            return id;
    }
    return -1;
}

int TextPool::find(const QString& text) const
{
    // A lone surrogate never comes from reading UTF-8: no kept text equals such a text.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return -1;
    }
    const QByteArray utf8 = text.toUtf8();
    return findBytes(std::string_view(utf8.constData(), size_t(utf8.size())));
}

}  // namespace korvex
