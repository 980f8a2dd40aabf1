#pragma once
// Message boxes of the program. Texts separate their lines by "\r", as the program writes them.

#include "common/error.h"

#include <QString>
#include <QStringList>

class QWidget;

namespace korvex {

// A modal message box with the text; "\r" starts a new line. With `about`, the control the
// message is about, the box stands beside that control instead of over it.
void ShowMessage(QWidget* parent, const QString& text, const QWidget* about = nullptr);

// The box, when it shows, stands beside `about` (a visible control of another window): below it
// where the screen has room, else above, in the middle of the control's window; it never covers
// the control. A hidden or missing control leaves the box where it would stand.
void PlaceBeside(QWidget* box, const QWidget* about);
// The same at once, for a box that is shown and sized already.
void PlaceNow(QWidget* box, const QWidget* about);

// Where no window manager draws the frames of windows (the exam session), every box of the
// program gets a frame and a title bar with its title, drawn by the program. Once on, it stays on.
void DrawOwnBoxFrames();
bool DrawsOwnBoxFrames();

// Why nothing was printed when the system has no default printer: no printer at all, or printers
// installed (named in the text) of which none is the default.
QString NoDefaultPrinterMessage(const QStringList& installedPrinters);

}  // namespace korvex
