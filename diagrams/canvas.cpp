#include "diagrams/canvas.h"

#include <QFontDatabase>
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

// The hatch's black pixels over a whole picture, transparent between them. Copying a part of it
// fills a box exactly as the pattern brush does, about ten times faster than the brush: a class of
// 641 bars stays well within a frame.
const QImage& HatchLayer()
{
    static const QImage layer = [] {
        QImage image(790, 500, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setBrushOrigin(0, 0);
        painter.fillRect(image.rect(), HatchBrush());
        return image;
    }();
    return layer;
}

}  // namespace

QFont DiagramFont()
{
    // The picture's font travels inside the program, so that the picture and its print are the
    // same pixels on every machine and system: Noto Sans, which keeps the double acute of "Ő Ű"
    // apart from the diaeresis of "Ö Ü" at 11 pixels, and the acute of "Á É Í Ó Ú" two pixels
    // high. Hinted along the vertical only: full hinting squeezes those accents to a pixel.
    // An 8-point font at 96 dpi has an em of 11 pixels. No antialiasing: the picture is black and white.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/korvex/fonts/NotoSans-Regular.ttf"));
        return QFontDatabase::applicationFontFamilies(id).value(0, QStringLiteral("Noto Sans"));
    }();
    QFont font(family);
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias | QFont::NoFontMerging));
    font.setHintingPreference(QFont::PreferVerticalHinting);
    return font;
}

DiagramCanvas::DiagramCanvas(QImage& picture) : m_painter(&picture), m_metrics(DiagramFont(), &picture)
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
    const QRect box(x1, y1, x2 - x1, y2 - y1);
    if (HatchLayer().rect().contains(box))
        m_painter.drawImage(box.topLeft(), HatchLayer(), box);
    else
        m_painter.fillRect(box, HatchBrush());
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
    m_painter.drawText(QPoint(x, y + m_metrics.ascent()), text);
    m_texts.append({QPoint(x, y), text, QRect()});
}

const QList<DrawnText>& DiagramCanvas::texts() const
{
    for (; m_measured < m_texts.size(); ++m_measured) {
        DrawnText& drawn = m_texts[m_measured];
        const QPoint baseline(drawn.position.x(), drawn.position.y() + m_metrics.ascent());
        const QRect advance(drawn.position, QSize(m_metrics.horizontalAdvance(drawn.text), m_metrics.height()));
        drawn.bounds = advance.united(m_metrics.boundingRect(drawn.text).translated(baseline));
    }
    return m_texts;
}

}  // namespace korvex
