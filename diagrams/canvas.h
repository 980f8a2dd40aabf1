#pragma once
// The drawing primitives of the diagram picture, with the pixel rules of the program: no
// antialiasing; a line paints its first point and not its last; a box (x1, y1)-(x2, y2) covers
// x1 <= x < x2 and y1 <= y < y2; outlines lie on the outermost pixels of their box; the hatch is
// aligned to the picture's origin.

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QString>

namespace korvex {

// A text as drawn: its top left corner, the string, and the pixels its glyphs may cover.
struct DrawnText {
    QPoint position;
    QString text;
    QRect bounds;
};

// The text font of the picture: the font shipped inside the program, at 8 points on a 96-dpi
// screen (an 11-pixel character height), black pixels only. Needs the application object.
QFont DiagramFont();

// Draws in black on a picture; every drawing call of the diagram goes through it. The picture must
// outlive the canvas; what is drawn stays when the canvas goes, also after an error.
class DiagramCanvas {
public:
    explicit DiagramCanvas(QImage& picture);

    void fillWhite(int x1, int y1, int x2, int y2);  // solid white box
    void pixel(int x, int y);
    void setPenWidth(int width);                     // 1 or 2 pixels, for lines and outlines
    int penWidth() const { return m_penWidth; }
    void line(int x1, int y1, int x2, int y2);
    void frame(int x1, int y1, int x2, int y2);      // outline of a box, 1 pixel, inside untouched
    void hatch(int x1, int y1, int x2, int y2);      // hatched box, no outline
    // Outline in the pen width and hatched inside; corners are ellipses of cornerWidth x cornerHeight.
    void roundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight);
    // The ellipse inscribed in the box, outline in the pen width, hatched inside.
    void ellipse(int x1, int y1, int x2, int y2);
    // A text with its top left corner at (x, y), no background.
    void text(int x, int y, const QString& text);

    // The texts drawn so far, in drawing order. Their bounds are measured when asked for, so that
    // drawing a text costs one layout.
    const QList<DrawnText>& texts() const;

private:
    void outlinedShape(const QPainterPath& outer, const QPainterPath& inner);

    QPainter m_painter;
    QFontMetrics m_metrics;
    int m_penWidth = 1;
    mutable QList<DrawnText> m_texts;
    mutable qsizetype m_measured = 0;  // the texts whose bounds are known
};

}  // namespace korvex
