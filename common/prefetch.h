#pragma once
// Telling the processor that memory is needed soon, so that it is on its way when it is read.

namespace korvex {

// Always inlined, and so must be every function that does nothing but call it: such a function
// counts as free of effects to the compiler, which then drops the calls to it.
#if defined(__GNUC__)
[[gnu::always_inline]] inline void Prefetch(const void* memory)
{
    __builtin_prefetch(memory);
}
#define KORVEX_ALWAYS_INLINE [[gnu::always_inline]]
#else
inline void Prefetch(const void*) {}
#define KORVEX_ALWAYS_INLINE
#endif

}  // namespace korvex
