#include "bench/memory.h"

#include <windows.h>
#include <psapi.h>

namespace {

PROCESS_MEMORY_COUNTERS Counters()
{
    PROCESS_MEMORY_COUNTERS counters{};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters;
}

}  // namespace

long ResidentKilobytes()
{
    return long(Counters().WorkingSetSize / 1024);
}

long PeakKilobytes()
{
    return long(Counters().PeakWorkingSetSize / 1024);
}

double ProcessorSeconds()
{
    // The process's processor times advance in ticks of 10 to 16 ms on Windows (and under Wine),
    // too coarse for a diagram of a few milliseconds: the high-resolution clock instead, which
    // equals processor time for this single-threaded program on an otherwise idle machine.
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return double(now.QuadPart) / double(frequency.QuadPart);
}
