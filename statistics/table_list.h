#pragma once
// A list of the database table: made in memory of its own while a load builds it, or a view of
// the table kept between openings in its mapped file, which the list keeps mapped for as long as
// it lives, followed by values of its own that were added after it (the records of a refresh).

#include "common/system_allocator.h"

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace korvex {

template <class T>
class TableList {
public:
    TableList() = default;
    TableList(TableList&& other) noexcept { *this = std::move(other); }
    TableList& operator=(TableList&& other) noexcept
    {
        m_own = std::move(other.m_own);
        m_viewed = std::exchange(other.m_viewed, nullptr);
        m_viewedSize = std::exchange(other.m_viewedSize, 0);
        m_kept = std::move(other.m_kept);
        other.m_own.clear();
        return *this;
    }
    TableList(const TableList&) = delete;
    TableList& operator=(const TableList&) = delete;

    size_t size() const { return m_viewedSize + m_own.size(); }
    bool empty() const { return size() == 0; }
    // A list that views no file has no viewed part: the branch goes the same way every time.
    const T& operator[](size_t i) const { return i < m_viewedSize ? m_viewed[i] : m_own[i - m_viewedSize]; }
    size_t capacity() const { return m_viewedSize + m_own.capacity(); }

    // The values as two runs one after the other: the viewed part, then those of its own.
    std::span<const T> viewedPart() const { return {m_viewed, m_viewedSize}; }
    std::span<const T> ownPart() const { return {m_own.data(), m_own.size()}; }

    void push_back(const T& value) { m_own.push_back(value); }
    // Room for this many values in all before the list's own part moves.
    void reserve(size_t count)
    {
        if (count > m_viewedSize)
            m_own.reserve(count - m_viewedSize);
    }
    // The list becomes the `count` values at `data`, which `kept` keeps in memory.
    void view(const T* data, size_t count, std::shared_ptr<const void> kept)
    {
        m_own = {};
        m_viewed = data;
        m_viewedSize = count;
        m_kept = std::move(kept);
    }

private:
    const T* m_viewed = nullptr;
    size_t m_viewedSize = 0;
    std::vector<T, SystemAllocator<T>> m_own;
    std::shared_ptr<const void> m_kept;
};

}  // namespace korvex
