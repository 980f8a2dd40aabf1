#include "diagrams/canvas.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QStringList>
#include <cstdlib>

namespace korvex {

namespace {

// The standard 8 x 8 diagonal cross hatch; pattern brushes start at the picture's origin.
QBrush HatchBrush()
{
    return QBrush(Qt::black, Qt::DiagCrossPattern);
}

}  // namespace

QFont DiagramFont()
{
    // Fontconfig puts DejaVu Sans in place of the dialog font "MS Shell Dlg 2" (and of Tahoma) on
    // Debian; it is named here so that the picture does not depend on the machine's settings.
    // An 8-point font at 96 dpi has an em of 11 pixels. No antialiasing: the picture is black and white.
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

DiagramCanvas::DiagramCanvas(QImage& picture) : m_painter(&picture)
{
    m_painter.setRenderHint(QPainter::Antialiasing, false);
    m_painter.setRenderHint(QPainter::TextAntialiasing, false);
    m_painter.setBrushOrigin(0, 0);
    m_painter.setFont(DiagramFont());
    m_painter.setPen(Qt::black);
}

void DiagramCanvas::fillWhite(int x1, int y1, int x2, int y2)
{
    m_painter.fillRect(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)), Qt::white);
}

void DiagramCanvas::pixel(int x, int y)
{
    m_painter.fillRect(QRect(x, y, 1, 1), Qt::black);
}

void DiagramCanvas::setPenWidth(int width)
{
    m_penWidth = width;
}

void DiagramCanvas::line(int x1, int y1, int x2, int y2)
{
    // Bresenham's walk from the first point, stopping before the last. A wider pen paints a square
    // of its width at each point, reaching up and left of it.
    const int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
    const int stepX = x1 < x2 ? 1 : -1, stepY = y1 < y2 ? 1 : -1;
    const int reach = m_penWidth - 1;
    int error = dx + dy;
    int x = x1, y = y1;
    while (x != x2 || y != y2) {
        m_painter.fillRect(QRect(x - reach, y - reach, m_penWidth, m_penWidth), Qt::black);
        const int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x += stepX;
        }
        if (twice <= dx) {
            error += dx;
            y += stepY;
        }
    }
}

void DiagramCanvas::frame(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    m_painter.fillRect(QRect(x1, y1, x2 - x1, 1), Qt::black);
    m_painter.fillRect(QRect(x1, y2 - 1, x2 - x1, 1), Qt::black);
    m_painter.fillRect(QRect(x1, y1, 1, y2 - y1), Qt::black);
    m_painter.fillRect(QRect(x2 - 1, y1, 1, y2 - y1), Qt::black);
}

void DiagramCanvas::hatch(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    m_painter.fillRect(QRect(x1, y1, x2 - x1, y2 - y1), HatchBrush());
}

void DiagramCanvas::roundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    // Shapes are filled where pixel centres lie inside, so the box's edges are the outer border of
    // its outermost pixels; the outline is the band of pen width inside that border.
    const QRectF box(x1, y1, x2 - x1, y2 - y1);
    const qreal w = m_penWidth;
    QPainterPath outer, inner;
    outer.addRoundedRect(box, cornerWidth / 2.0, cornerHeight / 2.0);
    inner.addRoundedRect(box.adjusted(w, w, -w, -w), std::max(0.0, cornerWidth / 2.0 - w),
                         std::max(0.0, cornerHeight / 2.0 - w));
    outlinedShape(outer, inner);
}

void DiagramCanvas::ellipse(int x1, int y1, int x2, int y2)
{
    if (x2 <= x1 || y2 <= y1)
        return;
    const QRectF box(x1, y1, x2 - x1, y2 - y1);
    const qreal w = m_penWidth;
    QPainterPath outer, inner;
    outer.addEllipse(box);
    inner.addEllipse(box.adjusted(w, w, -w, -w));
    outlinedShape(outer, inner);
}

void DiagramCanvas::outlinedShape(const QPainterPath& outer, const QPainterPath& inner)
{
    m_painter.fillPath(inner, HatchBrush());
    m_painter.fillPath(outer.subtracted(inner), Qt::black);
}

void DiagramCanvas::text(int x, int y, const QString& text)
{
    const QFontMetrics metrics(m_painter.font());
    const QPoint baseline(x, y + metrics.ascent());
    m_painter.drawText(baseline, text);
    const QRect advance(x, y, metrics.horizontalAdvance(text), metrics.height());
    m_texts.append({QPoint(x, y), text, advance.united(metrics.boundingRect(text).translated(baseline))});
}

}  // namespace korvex
