#pragma once
// The window on a screen too small for it at the display's scale (1366 x 768 at 125 %, 1024 x 768
// at 150 %): the program takes the largest scale at which it fits, with the same layout.

#include <QMargins>

namespace korvex {

// Runs after the application object is made and before any window is: where the window with its
// frame would not fit the primary screen's available area (the whole screen for the kiosk, which
// has no frame), every pixel of the layout is made the fewer display pixels of FittingScale. The
// texts are drawn at that scale, not shrunk from a picture; the diagram keeps each of its pixels
// whole where the scale allows. Gives the scale in use (display pixels per pixel of the layout).
double FitScaleToScreen(bool kiosk);

// The margins of the window's frame in display pixels, as the window system gives them for a
// window with the main window's flags; a caption's and a border's room where it tells them only
// once the window is shown.
QMargins WindowFrameMargins();

}  // namespace korvex
