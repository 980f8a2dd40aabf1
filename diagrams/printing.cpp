#include "diagrams/printing.h"

#include <QPainter>
#include <algorithm>

namespace korvex {

namespace {

// The picture goes this far from the printable area's corner, in device pixels at any resolution.
constexpr int kLeft = 320;
constexpr int kTop = 160;
// The picture is enlarged in bands of rows, so that a printer's resolution never needs a copy of
// the whole enlarged page in memory.
constexpr int kBandRows = 25;

}  // namespace

PrintLayout PrintGeometry(QSize printableArea, QSize pictureSize)
{
    PrintLayout layout;
    if (pictureSize.isEmpty())
        return layout;
    layout.sx = std::max(0, printableArea.width()) / pictureSize.width();
    layout.sy = std::max(0, printableArea.height()) / pictureSize.height();
    layout.target = QRect(kLeft, kTop, pictureSize.width() * layout.sx, pictureSize.height() * layout.sy);
    return layout;
}

void PrintPicture(QPainter& painter, const QImage& picture, QSize printableArea)
{
    const PrintLayout layout = PrintGeometry(printableArea, picture.size());
    if (layout.target.isEmpty())
        return;
    // Each band is enlarged here by repeating pixels and drawn one to one, so no device or viewer
    // smooths the picture; a PDF gets it without lossy compression.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    for (int top = 0; top < picture.height(); top += kBandRows) {
        const int rows = std::min(kBandRows, picture.height() - top);
        const QImage band = picture.copy(0, top, picture.width(), rows)
                                .scaled(layout.target.width(), rows * layout.sy, Qt::IgnoreAspectRatio,
                                        Qt::FastTransformation);
        painter.drawImage(QPoint(layout.target.left(), layout.target.top() + top * layout.sy), band);
    }
    painter.restore();
}

}  // namespace korvex
