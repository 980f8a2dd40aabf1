#pragma once
// Telling the processor that memory is needed soon, so that it is on its way when it is read;
// and the size of the lines it reads memory in.

namespace korvex {

// Data that threads write at the same time is kept on lines of its own: a line written by one
// core is taken out of the others' caches, and between two chips of a virtual machine's host
// each such move costs a few hundred nanoseconds.
inline constexpr int kCacheLine = 64;

// Always inlined, and so must be every function that does nothing but call it: such a function
// counts as free of effects to the compiler, which then drops the calls to it.
#if defined(__GNUC__)
[[gnu::always_inline]] inline void Prefetch(const void* memory)
{
    __builtin_prefetch(memory);
}
// The same for memory that is written soon.
[[gnu::always_inline]] inline void PrefetchForWriting(const void* memory)
{
    __builtin_prefetch(memory, 1);
}
#define KORVEX_ALWAYS_INLINE [[gnu::always_inline]]
#else
inline void Prefetch(const void*) {}
inline void PrefetchForWriting(const void*) {}
#define KORVEX_ALWAYS_INLINE
#endif

}  // namespace korvex
