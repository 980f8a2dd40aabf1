#pragma once
// The printed page: the diagram picture enlarged by whole factors, from a fixed offset.

#include <QImage>
#include <QRect>
#include <QSize>

class QPainter;

namespace korvex {

// Where the picture goes on the printable area (device pixels, origin at its top left corner).
struct PrintLayout {
    int sx = 0;   // printable width div picture width
    int sy = 0;   // printable height div picture height
    QRect target; // (320, 160) to (320 + width * sx, 160 + height * sy); empty when a factor is 0
};

PrintLayout PrintGeometry(QSize printableArea, QSize pictureSize);

// Paints the picture into the layout's rectangle so that each picture pixel is a block of sx x sy
// device pixels, without smoothing. With an empty rectangle nothing is painted (a blank page).
// The printable area's top left corner is the painter's origin.
void PrintPicture(QPainter& painter, const QImage& picture, QSize printableArea);

}  // namespace korvex
