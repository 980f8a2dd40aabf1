#pragma once
// Two pieces of work at the same time: one on a thread of its own, one on the calling thread.

#include <exception>
#include <thread>

namespace korvex {

// Runs `second` on a thread of its own while this one runs `first`; a failure of either (such as
// memory that runs out) is thrown here once both have ended.
template <class Second, class First>
void AtOnce(Second second, First first)
{
    std::exception_ptr failed;
    std::thread thread([&] {
        try {
            second();
        } catch (...) {
            failed = std::current_exception();
        }
    });
    try {
        first();
    } catch (...) {
        thread.join();
        throw;
    }
    thread.join();
    if (failed)
        std::rethrow_exception(failed);
}

}  // namespace korvex
