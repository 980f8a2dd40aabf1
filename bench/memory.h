#pragma once
// What the benchmarks read of the process, one file per system (memory_posix.cpp,
// memory_windows.cpp).

// Memory the process holds now (resident set; working set on Windows), in kilobytes; 0 unknown.
long ResidentKilobytes();
// The most it held so far, in kilobytes.
long PeakKilobytes();
// Processor time of the process so far, in seconds (on Windows the high-resolution clock).
double ProcessorSeconds();
