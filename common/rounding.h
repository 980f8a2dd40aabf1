#pragma once
// The program's one rounding rule, for percentages, averages and drawing positions alike: to the
// nearest integer, an exact half to the even neighbour (12.5 gives 12, 37.5 gives 38).

#include <cmath>

namespace korvex {

inline int RoundHalfEven(double value)
{
    // The default rounding mode goes to the nearest integer and an exact half to the even one.
    return static_cast<int>(std::nearbyint(value));
}

}  // namespace korvex
