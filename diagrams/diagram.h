#pragma once
// The diagram picture: frame, axes and grid, the series as bars or markers, labels and titles.

#include "diagrams/canvas.h"
#include "diagrams/series.h"

#include <QImage>

namespace korvex {

// Size of the picture the window owns and shows.
inline constexpr int kPictureWidth = 790;
inline constexpr int kPictureHeight = 500;

// A new white picture of the diagram's size.
QImage NewDiagramPicture();

// The whole repaint when the Diagram tab is chosen: resets the series, draws the ground, frame,
// axes, ticks, grid and texts, gathers the series from the filter result and draws them, then the
// dotted 100% line when the scale goes above 100. A number that does not convert throws
// korvex::Error; what was drawn before it stays.
void RepaintDiagram(DiagramCanvas& canvas, DiagramSeries& series, const DiagramRows& rows,
                       const DiagramChoices& choices);

// The name of every print job of a diagram, which print queues, print servers and their logs list
// and PDF printers take for the document's title: the program's name, "KORVEX", and nothing of
// the diagram. A diagram's titles name pupils, and a print server keeps its queue's names for
// anyone who manages it to read.
QString PrintJobName();

// The series of one diagram kind with their value texts, slot labels and the two titles.
void DrawDiagram(DiagramCanvas& canvas, DiagramKind kind, const DiagramSeries& series, const DiagramRows& rows,
                 const DiagramChoices& choices);

// The initials of a name as slot labels: "Kiss Péter" gives "K.P.". Empty words (from leading,
// trailing or doubled spaces) add nothing.
QString NameInitials(const QString& name);

// Left edge of slot i when the time axis holds slotCount slots (at least 1).
int SlotLeft(int slot, int slotCount);
// Height above the time axis of a value on a scale whose top is maximum.
int ValueHeight(int value, int maximum);

}  // namespace korvex
