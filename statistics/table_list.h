#pragma once
// A list of the database table: made in memory of its own while a load builds it, or a view of
// the table kept between openings in its mapped file, which the list keeps mapped for as long as
// it lives.

#include "common/system_allocator.h"

#include <cstddef>
#include <memory>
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
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_kept = std::move(other.m_kept);
        other.m_own.clear();
        return *this;
    }
    TableList(const TableList&) = delete;
    TableList& operator=(const TableList&) = delete;

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T& operator[](size_t i) const { return m_data[i]; }
    const T* data() const { return m_data; }
    size_t capacity() const { return m_kept ? m_size : m_own.capacity(); }

    void push_back(const T& value)
    {
        own();
        m_own.push_back(value);
        m_data = m_own.data();
        m_size = m_own.size();
    }
    void reserve(size_t count)
    {
        own();
        m_own.reserve(count);
        m_data = m_own.data();
    }
    // The list becomes the `count` values at `data`, which `kept` keeps in memory.
    void view(const T* data, size_t count, std::shared_ptr<const void> kept)
    {
        m_own = {};
        m_data = data;
        m_size = count;
        m_kept = std::move(kept);
    }

private:
    // A view is copied into memory of its own before it changes.
    void own()
    {
        if (!m_kept)
            return;
        m_own.assign(m_data, m_data + m_size);
        m_kept.reset();
        m_data = m_own.data();
    }

    std::vector<T, SystemAllocator<T>> m_own;
    const T* m_data = nullptr;
    size_t m_size = 0;
    std::shared_ptr<const void> m_kept;
};

}  // namespace korvex
