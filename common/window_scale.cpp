#include "common/window_scale.h"

#include <algorithm>
#include <cmath>

namespace korvex {

double FittingScale(QSize available, QMargins frame, double scale, QSize client)
{
    const double width = double(available.width() - frame.left() - frame.right()) / client.width();
    const double height = double(available.height() - frame.top() - frame.bottom()) / client.height();
    const double largest = std::min(width, height);
    // Sizes are rounded to display pixels: a scale that fits up to a rounding fits.
    if (scale <= largest + 1e-9)
        return scale;
    return std::max(1.0, std::floor(largest * kScaleSteps + 1e-9)) / kScaleSteps;
}

}  // namespace korvex
