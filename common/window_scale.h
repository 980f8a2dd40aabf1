#pragma once
// The display scale at which the window fits the screen.

#include <QMargins>
#include <QSize>

namespace korvex {

// The window's client area in pixels of a 96-dpi screen.
inline constexpr QSize kClientSize(800, 600);

// The steps of a scale that is made smaller: at a multiple of 1/40 the client area of 800 x 600
// is a whole number of display pixels both ways (20 and 15 for each step).
inline constexpr int kScaleSteps = 40;

// The scale for the window: `scale` (display pixels per pixel of the layout, 1.25 at 125 %) when
// the client area at that scale and the frame fit the available area (the screen less the task
// bar, both in display pixels); otherwise the largest multiple of 1 / kScaleSteps at which they
// fit, and no less than one step. The frame's margins are display pixels, as the window system
// draws them at the screen's own scale.
double FittingScale(QSize available, QMargins frame, double scale, QSize client = kClientSize);

}  // namespace korvex
