#pragma once
// Memory for large tables straight from the system.

#include "common/platform.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace korvex {

// An allocator for the large tables of the program (a database's rows, the lists and tables a
// load builds): blocks of a megabyte or more come straight from the system, where pages that are
// never written take no memory, so that room reserved ahead costs nothing until it is used.
// Smaller blocks come from the heap. Either kind reads as zeros.
template <typename T>
struct SystemAllocator {
    using value_type = T;
    static constexpr std::size_t kFromTheSystem = std::size_t(1) << 20;

    SystemAllocator() = default;
    template <typename U>
    SystemAllocator(const SystemAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t count)
    {
        const std::size_t bytes = count * sizeof(T);
        void* memory;
        if (bytes >= kFromTheSystem) {
            memory = platform::AllocateZeroedBlock(bytes);
            if (!memory)
                throw std::bad_alloc();
        } else {
            memory = ::operator new(bytes, std::align_val_t(alignof(T)));
            std::memset(memory, 0, bytes);
        }
        return static_cast<T*>(memory);
    }
    void deallocate(T* memory, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= kFromTheSystem)
            platform::FreeZeroedBlock(memory, bytes);
        else
            ::operator delete(memory, std::align_val_t(alignof(T)));
    }
    bool operator==(const SystemAllocator&) const = default;
};

}  // namespace korvex
